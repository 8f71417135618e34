// picture.cpp - the in-memory image file: pixel-type facts, rows, palette
#include "picture.h"

#include <cstring>
#include <limits>
#include <new>

namespace tavenh {

LibraryImage& LibraryImage::operator=(LibraryImage&& other) noexcept
{
    if (this != &other) {
        TavImgDestroy(image_);
        image_ = other.image_;
        other.image_ = nullptr;
    }
    return *this;
}

const char* FormatName(FileFormat format)
{
    switch (format) {
    case FileFormat::Tiff: return "TIFF";
    case FileFormat::Png: return "PNG";
    case FileFormat::Jpeg: return "JPEG";
    }
    return "?";
}

namespace {

struct PixelTypeFacts {
    const char* name;
    const char* words;
    uint32_t sampleBytes;
    uint32_t colourSamples;
};

// Indexed by pixel type.
constexpr PixelTypeFacts kPixelTypes[] = {
    {"TAV_PIX_BILEVEL", "bilevel", 1, 1},    {"TAV_PIX_GRAY8", "8-bit grey", 1, 1},
    {"TAV_PIX_PAL8", "8-bit palette", 1, 1}, {"TAV_PIX_RGB24", "24-bit colour", 1, 3},
    {"TAV_PIX_GRAY12", "12-bit grey", 2, 1}, {"TAV_PIX_FLOAT", "32-bit float grey", 4, 1},
    {"TAV_PIX_GRAY16", "16-bit grey", 2, 1},
};

const PixelTypeFacts& FactsOf(int32_t pixelType)
{
    static constexpr PixelTypeFacts kUnknown{"?", "?", 1, 1};
    return pixelType >= 0 && pixelType < static_cast<int32_t>(std::size(kPixelTypes)) ? kPixelTypes[pixelType]
                                                                                      : kUnknown;
}

}  // namespace

uint32_t SampleBytes(int32_t pixelType)
{
    return FactsOf(pixelType).sampleBytes;
}
uint32_t ColourSamples(int32_t pixelType)
{
    return FactsOf(pixelType).colourSamples;
}
const char* PixelTypeName(int32_t pixelType)
{
    return FactsOf(pixelType).name;
}
const char* PixelTypeWords(int32_t pixelType)
{
    return FactsOf(pixelType).words;
}

uint32_t PixelRowBytes(int32_t pixelType, uint32_t width)
{
    if (pixelType == TAV_PIX_BILEVEL) return (width + 7) / 8;
    return width * SampleBytes(pixelType) * ColourSamples(pixelType);
}

std::unique_ptr<uint8_t[]> TryAllocate(uint64_t bytes)
{
    if (bytes > std::numeric_limits<size_t>::max()) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
}

std::unique_ptr<uint8_t[]> TryAllocateZeroed(uint64_t bytes)
{
    if (bytes > std::numeric_limits<size_t>::max()) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
}

bool CreateImage(Picture& picture, int32_t pixelType, uint32_t width, uint32_t height)
{
    picture.image =
        LibraryImage(TavImgCreate(pixelType, static_cast<int32_t>(width), static_cast<int32_t>(height)));
    picture.pixelType = pixelType;
    picture.width = width;
    picture.height = height;
    return static_cast<bool>(picture.image);
}

bool CopyPixels(const Picture& from, Picture& to)
{
    if (!CreateImage(to, from.pixelType, from.width, from.height)) return false;
    const uint32_t bytes = PixelRowBytes(from.pixelType, from.width);
    for (uint32_t y = 0; y < from.height; ++y) std::memcpy(PixelRow(to, y), PixelRow(from, y), bytes);
    return true;
}

uint8_t* PixelRow(const Picture& picture, uint32_t y)
{
    return static_cast<uint8_t*>(TavImgPixelRow(picture.image.get(), static_cast<int32_t>(y)));
}

uint8_t* AlphaRow(Picture& picture, uint32_t y)
{
    return picture.alpha.samples.get() + size_t{y} * picture.width * picture.alpha.sampleBytes;
}

const uint8_t* AlphaRow(const Picture& picture, uint32_t y)
{
    return picture.alpha.samples.get() + size_t{y} * picture.width * picture.alpha.sampleBytes;
}

bool ExpandPalette(Picture& picture)
{
    const std::array<uint8_t, 768> palette = ReadPalette(picture);
    auto* png = std::get_if<PngDetails>(&picture.details);
    const bool alpha = png && !png->paletteAlpha.empty();
    Picture colour;
    if (!CreateImage(colour, TAV_PIX_RGB24, picture.width, picture.height)) return false;
    std::unique_ptr<uint8_t[]> alphaSamples;
    if (alpha && !(alphaSamples = TryAllocate(uint64_t{picture.width} * picture.height))) return false;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* indices = PixelRow(picture, y);
        uint8_t* rgb = PixelRow(colour, y);
        for (uint32_t x = 0; x < picture.width; ++x) std::memcpy(rgb + 3 * x, &palette[3 * indices[x]], 3);
        if (alpha)
            for (uint32_t x = 0; x < picture.width; ++x)
                alphaSamples[size_t{y} * picture.width + x] =
                    indices[x] < png->paletteAlpha.size() ? png->paletteAlpha[indices[x]] : 255;
    }
    picture.image = std::move(colour.image);
    picture.pixelType = TAV_PIX_RGB24;
    picture.sampleBits = 8;
    picture.paletteEntries = 0;
    if (alpha) {
        picture.alpha.samples = std::move(alphaSamples);
        picture.alpha.sampleBytes = 1;
        picture.alpha.meaning = AlphaMeaning::Unassociated;
    }
    if (png) {
        png->paletteAlpha.clear();
        if (png->background) {
            auto& b = *png->background;
            const uint16_t entry = b[0];
            b = {0, palette[3 * entry], palette[3 * entry + 1], palette[3 * entry + 2], 0};
        }
        png->significantBits.reset();
    }
    if (auto* tiff = std::get_if<TiffDetails>(&picture.details)) tiff->colormap.clear();
    return true;
}

std::array<uint8_t, 768> ReadPalette(const Picture& picture)
{
    std::array<uint8_t, 768> palette{};
    TavImgAttribute(picture.image.get(), TAV_ATTR_GET_PALETTE, 0, 0, palette.data());
    return palette;
}

void WritePalette(Picture& picture, const std::array<uint8_t, 768>& palette)
{
    std::array<uint8_t, 768> copy = palette;  // the attribute takes a non-const pointer
    TavImgAttribute(picture.image.get(), TAV_ATTR_SET_PALETTE, 0, 0, copy.data());
}

}  // namespace tavenh
