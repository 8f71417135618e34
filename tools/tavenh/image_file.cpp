// image_file.cpp - format by content for input and by extension for output; what each format holds
#include "image_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bmp_file.h"
#include "gif_file.h"
#include "jpeg_file.h"
#include "memory_budget.h"
#include "png_file.h"
#include "pnm_file.h"
#include "stop.h"
#include "tiff_common.h"
#include "tiff_file.h"
#include "webp_file.h"

namespace tavenh {
namespace {

// Closes a descriptor on every path.
struct Descriptor {
    // -1 stands for none. An owner that hands the descriptor on sets it to -1 so that the
    // destructor leaves it open.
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
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal, and O_CLOEXEC keeps
    // the descriptor out of programs started later.
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0) {
        why = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the answer is about the very file that will be
    // read. If fstat fails, the zeroed status is no folder and the second message is given.
    if (fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = S_ISDIR(status.st_mode) ? "is a folder, not an image file" : "not a regular file";
        return false;
    }
    fcntl(file.fd, F_SETFL, fcntl(file.fd, F_GETFL) & ~O_NONBLOCK);
    return true;
}

// Standard input, copied whole into a file without a name (libtiff and the other readers seek),
// in $TMPDIR or /tmp; a stop is seen between reads.
bool SpoolStandardInput(Descriptor& file, std::string& why)
{
    // Refused at once, as a read would otherwise sit waiting for someone to type an image.
    if (isatty(STDIN_FILENO)) {
        why = "standard input is a terminal, not an image file";
        return false;
    }
    const char* folder = std::getenv("TMPDIR");
    // O_TMPFILE makes a file with no directory entry, which vanishes when its descriptor is
    // closed, also after a crash. O_RDWR is needed because the same descriptor is written here and
    // read later.
    file.fd = open(folder && *folder ? folder : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Not every file system supports O_TMPFILE; the copy is then held in memory instead.
    if (file.fd < 0) file.fd = memfd_create("tavenh-stdin", MFD_CLOEXEC);
    if (file.fd < 0) {
        why = std::string("no room to hold standard input: ") + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        // The length of standard input is not known beforehand, hence 0 of 0.
        if (StopRequestedWhile(Phase::Reading, 0, 0)) {
            why = "interrupted";
            return false;
        }
        const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
        // Goes back through the stop check above, so a signal that interrupted the read is
        // followed by a look at whether the run should end.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            why = std::string("cannot read standard input: ") + std::strerror(errno);
            return false;
        }
        if (got == 0) break;
        // A write may take only part of the buffer; the inner loop goes on from `done` until
        // everything read has been stored.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(file.fd, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                why = std::string("no room to hold standard input: ") + std::strerror(errno);
                return false;
            }
            done += put;
        }
    }
    // Back to the start, since the copying left the position at the end.
    return lseek(file.fd, 0, SEEK_SET) == 0;
}

}  // namespace

// Checks the rows from `top` up to but not including `bottom`, and stops at the first sample over
// 4095, the largest 12-bit value. The picture must hold 16-bit samples, as its rows are read as
// such. The position in the message counts from 0.
bool CheckGray12(const Picture& picture, uint32_t top, uint32_t bottom, std::string& why)
{
    for (uint32_t y = top; y < bottom; ++y) {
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

namespace {

// False as well for pictures whose details belong to another format, since get_if then gives null.
bool HasPngTransparency(const Picture& picture)
{
    const auto* details = std::get_if<PngDetails>(&picture.details);
    return details && !details->paletteAlpha.empty();
}

}  // namespace

// Returns the reason for a refusal, empty when the size is fine. The 64-bit parameters let a
// reader pass what a header says without cutting it first, which could make an oversized value
// look small. Within the limit, width times height stays below 2^32.
std::string WhySizeRefused(uint64_t width, uint64_t height)
{
    if (width == 0 || height == 0) return "the image has no pixels";
    if (width > 65535 || height > 65535)
        return "the image is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels; at most 65535 x 65535 are supported";
    return {};
}

// The size of a picture's pixels with each row rounded up to a multiple of 64 bytes. A bilevel row
// of 100 pixels takes 13 bytes, as 8 pixels share a byte, and so counts as 64.
uint64_t ImageBytes(int32_t pixelType, uint64_t width, uint64_t height)
{
    const uint64_t rowBytes = pixelType == TAV_PIX_BILEVEL
                                  ? (width + 7) / 8
                                  : width * SampleBytes(pixelType) * ColourSamples(pixelType);
    return (rowBytes + 63) / 64 * 64 * height;
}

// Adds up what a picture will need and claims it from the run's budget before anything is
// allocated. `planes` multiplies the colour image alone; alpha, the decoder's own memory and the
// caller's further needs are added once. An alphaSampleBytes of 0 means no alpha.
bool ClaimPictureMemory(const ReadOptions& options, FileFormat input, int32_t pixelType, uint64_t width,
                        uint64_t height, uint32_t alphaSampleBytes, uint64_t decoderBytes, std::string& why,
                        uint32_t planes)
{
    uint64_t bytes = ImageBytes(pixelType, width, height) * planes + width * height * alphaSampleBytes +
                     decoderBytes + options.alsoNeeded;
    // The JPEG encoder keeps every coefficient of the picture to optimise its codes: two bytes a
    // sample, with colour at the usual half resolution in both directions (1.5 samples a pixel).
    if (options.output.value_or(input) == FileFormat::Jpeg)
        bytes += width * height * (ColourSamples(pixelType) == 3 ? 3 : 2);
    const std::string what = "the " + std::to_string(width) + " x " + std::to_string(height) + " image";
    // Without a budget every claim succeeds; with one, Claim decides.
    return options.memory == nullptr || options.memory->Claim(bytes, what, why);
}

namespace {

// What each format holds; empty when it can hold the picture.
std::string TiffCannotHold(const Picture&)
{
    // No pixel type is refused for TIFF. Limits that come from a chosen compression are tested in
    // WhyOptionsDoNotFit.
    return {};
}

std::string PngCannotHold(const Picture& p)
{
    if (p.pixelType == TAV_PIX_FLOAT) return "PNG cannot hold float samples (TIFF can)";
    if (p.components == Components::Cmyk) return "PNG cannot hold CMYK (TIFF and JPEG can)";
    return {};
}

std::string JpegCannotHold(const Picture& p)
{
    // A CMYK picture can carry the grey pixel type, so the type alone does not tell the two apart
    // and both fields are tested.
    const bool cmyk = p.components == Components::Cmyk && p.pixelType == TAV_PIX_GRAY8;
    if (!cmyk && (p.components != Components::Native ||
                  (p.pixelType != TAV_PIX_GRAY8 && p.pixelType != TAV_PIX_RGB24)))
        return "JPEG cannot hold " + PictureWords(p) + " images";
    if (p.alpha.present()) return "JPEG cannot hold an alpha channel";
    return {};
}

std::string PnmCannotHold(const Picture& p)
{
    if (p.components == Components::Cmyk || p.pixelType == TAV_PIX_FLOAT || p.pixelType == TAV_PIX_PAL8)
        return "PNM cannot hold " + PictureWords(p) + " images";
    // Of the pixel types PNM takes, bilevel is the one refused with alpha.
    if (p.alpha.present() && p.pixelType == TAV_PIX_BILEVEL)
        return "PNM cannot hold bilevel pixels with alpha";
    return {};
}

std::string BmpCannotHold(const Picture& p)
{
    const bool takes = p.components == Components::Native &&
                       (p.pixelType == TAV_PIX_BILEVEL || p.pixelType == TAV_PIX_GRAY8 ||
                        p.pixelType == TAV_PIX_PAL8 || p.pixelType == TAV_PIX_RGB24);
    if (!takes) return "BMP cannot hold " + PictureWords(p) + " images";
    // The alpha must be 8-bit and stand beside RGB24; the other types BMP takes are refused as
    // soon as they have alpha.
    if (p.alpha.present() && (p.pixelType != TAV_PIX_RGB24 || p.alpha.sampleBytes != 1))
        return "BMP holds alpha only beside 24-bit colour";
    return {};
}

std::string WebpCannotHold(const Picture& p)
{
    // Eight-bit grey and RGB pass; palette, bilevel and deeper pictures have to be converted
    // before they can be written.
    const bool takes =
        p.components == Components::Native && (p.pixelType == TAV_PIX_GRAY8 || p.pixelType == TAV_PIX_RGB24);
    if (!takes) return "WebP cannot hold " + PictureWords(p) + " images";
    if (p.alpha.present() && p.alpha.sampleBytes != 1) return "WebP holds 8-bit alpha only";
    return {};
}

std::string GifCannotHold(const Picture& p)
{
    if (p.components != Components::Native || p.pixelType != TAV_PIX_PAL8)
        return "GIF cannot hold " + PictureWords(p) + " images (palette pictures only)";
    // A transparent palette entry is kept in the frame's details, not as alpha, and does not lead
    // to this refusal.
    if (p.alpha.present()) return "GIF cannot hold an alpha channel (one transparent palette entry at most)";
    return {};
}

// Single-page formats read into the document's one page and write it.
template <bool (*Read)(int, const ReadOptions&, Picture&, std::string&)>
bool ReadOnePage(int fd, const std::string&, const ReadOptions& options, Document& document, std::string& why)
{
    // The page is added first and the reader fills it in place. Read is a template argument so
    // that each format gets a plain function with the signature the table needs.
    document.pages.emplace_back();
    return Read(fd, options, document.pages.back(), why);
}

bool ReadTiffFile(int fd, const std::string& path, const ReadOptions& o, Document& d, std::string& why)
{
    return ReadTiff(fd, path, o, d, why);
}
bool ReadGifFile(int fd, const std::string&, const ReadOptions& o, Document& d, std::string& why)
{
    return ReadGif(fd, o, d, why);
}

bool WriteTiffFile(int fd, const Document& d, const WriteOptions& o, std::string& why, std::string& note)
{
    return WriteTiff(fd, d, o, why, note);
}
// This and the other single-page writers take the first page and ignore the rest.
// WhyFormatCannotHold refuses longer documents for these formats, so it has to be asked before
// writing. An unset level becomes the default here.
bool WritePngFile(int fd, const Document& d, const WriteOptions& options, std::string& why, std::string&)
{
    return WritePng(fd, d.pages.front(), options.level.value_or(kDefaultPngLevel), why);
}
bool WriteJpegFile(int fd, const Document& d, const WriteOptions& o, std::string& why, std::string&)
{
    return WriteJpeg(fd, d.pages.front(), o.quality, why);
}
bool WritePnmFile(int fd, const Document& d, const WriteOptions&, std::string& why, std::string&)
{
    return WritePnm(fd, d.pages.front(), why);
}
bool WriteBmpFile(int fd, const Document& d, const WriteOptions&, std::string& why, std::string& note)
{
    return WriteBmp(fd, d.pages.front(), why, note);
}
bool WriteWebpFile(int fd, const Document& d, const WriteOptions& o, std::string& why, std::string& note)
{
    return WriteWebp(fd, d.pages.front(), o.quality, why, note);
}
bool WriteGifFile(int fd, const Document& d, const WriteOptions&, std::string& why, std::string&)
{
    return WriteGif(fd, d, why);
}

// Gathers what differs between formats, so detection, reading, writing and the name lookups work
// from one row. Row-wise access (OpenRowReader, StartRowWriter), the aliases in FormatOfWord and
// the option checks are decided outside the table and need their own change when a format is
// added.
struct FormatEntry {
    FileFormat format;
    const char* word;           // its --format name
    const char* extensions[4];  // of an output name, lower case, null-terminated
    bool lossy;                 // takes --quality
    bool pages;                 // holds more than one page (frame)
    bool (*looksLike)(const uint8_t* head, size_t size);
    bool (*read)(int fd, const std::string& path, const ReadOptions& options, Document& document,
                 std::string& why);
    bool (*write)(int fd, const Document& document, const WriteOptions& options, std::string& why,
                  std::string& note);
    std::string (*whyCannotHold)(const Picture& picture);
};

// One row per format, in the order a file's first bytes are tried.
constexpr FormatEntry kFormats[] = {
    {FileFormat::Tiff,
     "tiff",
     {".tif", ".tiff"},
     false,
     true,
     LooksLikeTiff,
     ReadTiffFile,
     WriteTiffFile,
     TiffCannotHold},
    {FileFormat::Png,
     "png",
     {".png"},
     false,
     false,
     LooksLikePng,
     ReadOnePage<ReadPng>,
     WritePngFile,
     PngCannotHold},
    {FileFormat::Jpeg,
     "jpeg",
     {".jpg", ".jpeg"},
     true,
     false,
     LooksLikeJpeg,
     ReadOnePage<ReadJpeg>,
     WriteJpegFile,
     JpegCannotHold},
    {FileFormat::Pnm,
     "pnm",
     {".pbm", ".pgm", ".ppm", ".pam"},
     false,
     false,
     LooksLikePnm,
     ReadOnePage<ReadPnm>,
     WritePnmFile,
     PnmCannotHold},
    {FileFormat::Bmp,
     "bmp",
     {".bmp", ".dib"},
     false,
     false,
     LooksLikeBmp,
     ReadOnePage<ReadBmp>,
     WriteBmpFile,
     BmpCannotHold},
    {FileFormat::Webp,
     "webp",
     {".webp"},
     true,
     false,
     LooksLikeWebp,
     ReadOnePage<ReadWebp>,
     WriteWebpFile,
     WebpCannotHold},
    {FileFormat::Gif, "gif", {".gif"}, false, true, LooksLikeGif, ReadGifFile, WriteGifFile, GifCannotHold},
};

// A format without a row gets the first one, TIFF, so the reference is valid in every case.
const FormatEntry& EntryOf(FileFormat format)
{
    for (const FormatEntry& e : kFormats)
        if (e.format == format) return e;
    return kFormats[0];
}

}  // namespace

ImageInput::~ImageInput()
{
    if (fd_ >= 0) close(fd_);
}

// Tells the format from the first bytes; the file's name plays no part. The path "-" stands for
// standard input, which is spooled to a file so that it can be read again and sought in like any
// other. Nothing is decoded yet.
bool ImageInput::Open(const std::string& path, std::string& why)
{
    path_ = path;
    Descriptor file{-1};
    if (!(path == "-" ? SpoolStandardInput(file, why) : OpenInput(path, file, why))) return false;
    uint8_t head[32] = {};
    // pread leaves the file position alone. A file shorter than 32 bytes gives a smaller count,
    // which goes to the looksLike functions so that they can tell real bytes from the zeros behind
    // them.
    const ssize_t got = pread(file.fd, head, sizeof head, 0);
    if (got < 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    const auto size = static_cast<size_t>(got);
    const FormatEntry* entry = nullptr;
    for (const FormatEntry& e : kFormats)
        if (!entry && e.looksLike(head, size)) entry = &e;
    if (entry == nullptr) {
        why = size == 0 ? "the file is empty"
                        : "not an image file the tool reads (TIFF, PNG, JPEG, PNM, BMP, WebP, GIF)";
        return false;
    }
    format_ = entry->format;
    // The descriptor passes to this object, whose destructor closes it. Setting the local one to
    // -1 keeps it from being closed when this function returns.
    fd_ = file.fd;
    file.fd = -1;
    return true;
}

bool ReadImageFile(const ImageInput& input, const ReadOptions& options, Document& document, std::string& why)
{
    // From the start, also when the file was read before (for what it says of itself).
    if (lseek(input.fd(), 0, SEEK_SET) != 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    // Starts from an empty document, so pages or a screen from an earlier read do not mix with the
    // new ones.
    document = Document{};
    document.format = input.format();
    if (!EntryOf(input.format()).read(input.fd(), input.path(), options, document, why)) return false;
    // The sample check below needs decoded pixels, which a header-only read does not ask for.
    if (options.headerOnly) return true;
    for (const Picture& page : document.pages)
        if (page.pixelType == TAV_PIX_GRAY12 && page.sampleBits == 16 &&
            !CheckGray12(page, 0, page.height, why))
            return false;
    return true;
}

bool ReadImageFile(const std::string& path, const ReadOptions& options, Document& document, std::string& why)
{
    ImageInput input;
    return input.Open(path, why) && ReadImageFile(input, options, document, why);
}

// Opens the input for reading a few rows at a time instead of whole, which TIFF and PNG support
// here. For the other formats it returns null with a reason, and ReadImageFile is the way to read
// them.
std::unique_ptr<RowReader> OpenRowReader(const ImageInput& input, const ReadOptions& options,
                                         Picture& picture, uint64_t& decoderBytes, std::string& why)
{
    // The descriptor is shared with earlier reads of the same input, which may have left it
    // anywhere in the file.
    if (lseek(input.fd(), 0, SEEK_SET) != 0) {
        why = std::string("cannot read: ") + std::strerror(errno);
        return nullptr;
    }
    switch (input.format()) {
    case FileFormat::Tiff: return OpenTiffRows(input.fd(), input.path(), options, picture, decoderBytes, why);
    case FileFormat::Png: return OpenPngRows(input.fd(), options, picture, decoderBytes, why);
    default: why = std::string(FormatName(input.format())) + " files are read whole"; return nullptr;
    }
}

// The writing side of OpenRowReader, with the same two formats. PNG takes the document's first
// page, so there must be one.
std::unique_ptr<RowWriter> StartRowWriter(int fd, FileFormat format, const Document& document,
                                          const WriteOptions& options, std::string& why, std::string& note)
{
    switch (format) {
    case FileFormat::Tiff: return StartTiffRows(fd, document, options, why, note);
    case FileFormat::Png:
        return StartPngRows(fd, document.pages.front(), options.level.value_or(kDefaultPngLevel), why);
    default: why = std::string(FormatName(format)) + " files are written whole"; return nullptr;
    }
}

// Matches the word exactly, in lower case. Besides the table's names it takes common short forms;
// the four PNM words all mean the one PNM format and do not choose among its variants.
std::optional<FileFormat> FormatOfWord(const std::string& word)
{
    for (const FormatEntry& e : kFormats)
        if (word == e.word) return e.format;
    if (word == "tif") return FileFormat::Tiff;
    if (word == "jpg") return FileFormat::Jpeg;
    if (word == "pbm" || word == "pgm" || word == "ppm" || word == "pam") return FileFormat::Pnm;
    return std::nullopt;
}

// Lists the extensions in table order with a space between them. Unused slots are null and are
// skipped one by one, as PNM fills all four and leaves no null to stop at.
std::string KnownExtensions()
{
    std::string known;
    for (const FormatEntry& e : kFormats)
        for (const char* extension : e.extensions)
            if (extension != nullptr) {
                if (!known.empty()) known += ' ';
                known += extension;
            }
    return known;
}

std::optional<FileFormat> FormatOfName(const std::string& path)
{
    // The last extension with its dot: "a.b.TIF" gives ".TIF". A name without one, or a bare
    // ".png", gives an empty string, which matches no row.
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        // Lowers ASCII letters by hand, so the result does not depend on the locale.
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    for (const FormatEntry& e : kFormats)
        for (const char* known : e.extensions)
            if (known != nullptr && extension == known) return e.format;
    return std::nullopt;
}

std::string WhyFormatCannotHold(FileFormat format, const Picture& picture)
{
    const std::string name = FormatName(format);
    // Asked before the format's own test, which looks at pixel type and alpha and would not notice
    // that the palette's transparency gets lost. PNG can hold it, and GIF is left to its own test.
    if (format != FileFormat::Png && format != FileFormat::Gif && HasPngTransparency(picture))
        return name + " cannot hold the PNG file's tRNS transparency";
    return EntryOf(format).whyCannotHold(picture);
}

std::string WhyFormatCannotHold(FileFormat format, const Document& document)
{
    // The page count comes first, since it rules out the format whatever the pages hold.
    if (document.pages.size() > 1 && !EntryOf(format).pages)
        return std::string(FormatName(format)) + " cannot hold the " + std::to_string(document.pages.size()) +
               " pages of this file (TIFF can)";
    for (size_t i = 0; i < document.pages.size(); ++i) {
        std::string why = WhyFormatCannotHold(format, document.pages[i]);
        if (!why.empty())
            return document.pages.size() > 1 ? "page " + std::to_string(i + 1) + ": " + why : why;
    }
    return {};
}

// Checks the options against the format and the picture, and returns the first conflict as a
// message or an empty string. Options that were not given are not objected to.
std::string WhyOptionsDoNotFit(FileFormat format, const Picture& picture, const WriteOptions& options)
{
    const auto* tiff = std::get_if<TiffDetails>(&picture.details);
    if (options.compression && format != FileFormat::Tiff)
        return std::string("--compression is for TIFF outputs, not ") + FormatName(format);
    // The compression that counts for the tests below: the option, else that of the TIFF the
    // picture came from, else LZW.
    const uint16_t compression =
        options.compression.value_or(tiff ? tiff->compression : static_cast<uint16_t>(COMPRESSION_LZW));
    // Only a compression asked for is held against the pixels. One carried over from the source
    // file is not refused here.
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
    // PNG takes a level in any case, TIFF only with Deflate (either of its two codes) or
    // Zstandard. A level for a TIFF that ends up as LZW is therefore refused, with LZW named in
    // the message.
    if (options.level && format != FileFormat::Png &&
        !(format == FileFormat::Tiff &&
          (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
           compression == COMPRESSION_ZSTD)))
        return format == FileFormat::Tiff
                   ? "--compression-level is for Deflate or Zstandard TIFF outputs; this one is " +
                         TiffCompressionName(compression) + "-compressed (--compression deflate or zstd)"
                   : std::string(
                         "--compression-level is for PNG and Deflate or Zstandard TIFF outputs, not ") +
                         FormatName(format);
    const auto* webp = std::get_if<WebpDetails>(&picture.details);
    // A WebP output counts as lossy unless the picture came from a lossless WebP; a picture from
    // another format has no WebP details and so accepts a quality. TIFF is lossy only with JPEG
    // compression, whether asked for or carried over from the source.
    const bool lossy = (EntryOf(format).lossy && !(format == FileFormat::Webp && webp && webp->lossless)) ||
                       (format == FileFormat::Tiff && compression == COMPRESSION_JPEG);
    if (options.quality && !lossy)
        return std::string("--quality is for lossy outputs (JPEG, JPEG-compressed TIFF, lossy WebP); this ") +
               FormatName(format) + " output is lossless";
    return {};
}

bool WriteImageFile(int fd, FileFormat format, const Document& document, const WriteOptions& options,
                    std::string& why, std::string& note)
{
    // Does no checks of its own: whether the format can hold the document and whether the options
    // fit are separate questions, to be asked beforehand.
    return EntryOf(format).write(fd, document, options, why, note);
}

}  // namespace tavenh
