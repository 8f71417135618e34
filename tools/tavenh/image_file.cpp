// image_file.cpp - format by content for input and by extension for output; what each format holds
#include "image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "jpeg_file.h"
#include "memory_budget.h"
#include "png_file.h"
#include "tiff_common.h"
#include "tiff_file.h"

namespace tavenh {
namespace {

// Closes a descriptor on every path.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) close(fd);
    }
};

// A regular file open for reading. O_NONBLOCK keeps a FIFO from hanging the open; it is cleared
// again once the file is known to be regular.
bool OpenInput(const std::string& path, Descriptor& file, std::string& why)
{
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = S_ISDIR(status.st_mode) ? "is a folder, not an image file" : "not a regular file";
        return false;
    }
    fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    return true;
}

// With --gray12 the 16-bit samples must be 12-bit values.
bool CheckGray12(const Picture& picture, std::string& why)
{
    for (uint32_t y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(PixelRow(picture, y));
        for (uint32_t x = 0; x < picture.width; ++x) {
            if (row[x] > 4095) {
                why = "sample " + std::to_string(row[x]) + " at " + std::to_string(x) + "," +
                      std::to_string(y) + " is above 4095: not 12-bit grey (--gray12)";
                return false;
            }
        }
    }
    return true;
}

bool HasPngTransparency(const Picture& picture)
{
    const auto* details = std::get_if<PngDetails>(&picture.details);
    return details && !details->paletteAlpha.empty();
}

}  // namespace

std::string WhySizeRefused(uint64_t width, uint64_t height)
{
    if (width == 0 || height == 0) return "the image has no pixels";
    if (width > 65535 || height > 65535)
        return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels; at most 65535 x 65535 are supported";
    return {};
}

uint64_t ImageBytes(int32_t pixelType, uint64_t width, uint64_t height)
{
    const uint64_t rowBytes = pixelType == TAV_PIX_BILEVEL
                                  ? (width + 7) / 8
                                  : width * SampleBytes(pixelType) * ColourSamples(pixelType);
    return (rowBytes + 63) / 64 * 64 * height;
}

bool ClaimPictureMemory(const ReadOptions& options, FileFormat input, int32_t pixelType, uint64_t width,
                        uint64_t height, uint32_t alphaSampleBytes, uint64_t decoderBytes, std::string& why)
{
    uint64_t bytes = ImageBytes(pixelType, width, height) + width * height * alphaSampleBytes + decoderBytes +
                     options.alsoNeeded;
    // The JPEG encoder keeps every coefficient of the picture to optimise its codes: two bytes a
    // sample, with colour at the usual half resolution in both directions (1.5 samples a pixel).
    if (options.output.value_or(input) == FileFormat::Jpeg)
        bytes += width * height * (ColourSamples(pixelType) == 3 ? 3 : 2);
    const std::string what = "the " + std::to_string(width) + " x " + std::to_string(height) + " image";
    return options.memory == nullptr || options.memory->Claim(bytes, what, why);
}

bool ReadImageFile(const std::string& path, const ReadOptions& options, Picture& picture, std::string& why)
{
    Descriptor file{-1};
    if (!OpenInput(path, file, why)) return false;
    uint8_t head[8] = {};
    const ssize_t got = pread(file.fd, head, sizeof head, 0);
    if (got < 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    const auto size = static_cast<size_t>(got);
    bool read = false;
    if (LooksLikeTiff(head, size))
        read = ReadTiff(file.fd, path, options, picture, why);
    else if (LooksLikePng(head, size))
        read = ReadPng(file.fd, options, picture, why);
    else if (LooksLikeJpeg(head, size))
        read = ReadJpeg(file.fd, options, picture, why);
    else
        why = size == 0 ? "the file is empty" : "not a TIFF, PNG or JPEG file";
    if (!read) return false;
    if (options.headerOnly) return true;
    if (picture.pixelType == TAV_PIX_GRAY12 && picture.sampleBits == 16) return CheckGray12(picture, why);
    return true;
}

std::optional<FileFormat> FormatOfName(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    if (extension == ".tif" || extension == ".tiff") return FileFormat::Tiff;
    if (extension == ".png") return FileFormat::Png;
    if (extension == ".jpg" || extension == ".jpeg") return FileFormat::Jpeg;
    return std::nullopt;
}

std::string WhyFormatCannotHold(FileFormat format, const Picture& picture)
{
    const std::string name = FormatName(format);
    if (format != FileFormat::Png && HasPngTransparency(picture))
        return name + " cannot hold the PNG file's tRNS transparency";
    switch (format) {
    case FileFormat::Tiff: return {};
    case FileFormat::Png:
        if (picture.pixelType == TAV_PIX_FLOAT) return "PNG cannot hold float samples (TIFF can)";
        return {};
    case FileFormat::Jpeg:
        if (picture.pixelType != TAV_PIX_GRAY8 && picture.pixelType != TAV_PIX_RGB24)
            return std::string("JPEG cannot hold ") + PixelTypeWords(picture.pixelType) + " images";
        if (picture.alpha.present()) return "JPEG cannot hold an alpha channel";
        return {};
    }
    return "unknown format";
}

std::string WhyOptionsDoNotFit(FileFormat format, const Picture& picture, const WriteOptions& options)
{
    const auto* tiff = std::get_if<TiffDetails>(&picture.details);
    if (options.compression && format != FileFormat::Tiff)
        return std::string("--compression is for TIFF outputs, not ") + FormatName(format);
    const uint16_t compression =
        options.compression.value_or(tiff ? tiff->compression : static_cast<uint16_t>(COMPRESSION_LZW));
    if (format == FileFormat::Tiff && options.compression) {
        const bool fax = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
        if (fax && picture.pixelType != TAV_PIX_BILEVEL)
            return "fax compression (g3, g4) is for bilevel pictures";
        if (compression == COMPRESSION_JPEG && picture.pixelType != TAV_PIX_GRAY8 &&
            picture.pixelType != TAV_PIX_RGB24)
            return std::string("JPEG compression cannot hold ") + PixelTypeWords(picture.pixelType) +
                   " images";
        if (compression == COMPRESSION_JPEG && picture.alpha.present())
            return "JPEG compression cannot hold an alpha channel";
    }
    const bool lossy =
        format == FileFormat::Jpeg || (format == FileFormat::Tiff && compression == COMPRESSION_JPEG);
    if (options.quality && !lossy)
        return std::string("--quality is for lossy outputs (JPEG, JPEG-compressed TIFF); this ") +
               FormatName(format) + " output is lossless";
    return {};
}

bool WriteImageFile(int fd, FileFormat format, const Picture& picture, const WriteOptions& options,
                    std::string& why, std::string& note)
{
    switch (format) {
    case FileFormat::Tiff: return WriteTiff(fd, picture, options, why, note);
    case FileFormat::Png: return WritePng(fd, picture, why);
    case FileFormat::Jpeg: return WriteJpeg(fd, picture, options.quality, why);
    }
    why = "unknown format";
    return false;
}

}  // namespace tavenh
