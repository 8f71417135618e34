// picture.cpp - the in-memory image file: pixel-type facts, rows, palette
#include "picture.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace tavenh {

// Keeps a picture as library images: a Native one in a single image, an Rgb or Cmyk one as a grey
// image per component, the first in image and the others in planes. The Create functions set the
// shape fields and make the images together, and PlaneCount and PlaneImage then let the other code
// walk the planes in the same way for every kind. Row accessors take y from the top of the picture
// and subtract firstRow, so code that reads or writes rows works on a band as on a whole picture.
// A palette lives inside the library image, so it has to be read out before that image is
// replaced.
LibraryImage& LibraryImage::operator=(LibraryImage&& other) noexcept
{
    // Assigning an image to itself would otherwise destroy the very handle it goes on holding.
    if (this != &other) {
        TavImgDestroy(image_);
        image_ = other.image_;
        // The source gives up the handle, so that just one destructor destroys the image.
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
    case FileFormat::Pnm: return "PNM";
    case FileFormat::Bmp: return "BMP";
    case FileFormat::Webp: return "WebP";
    case FileFormat::Gif: return "GIF";
    }
    return "?";
}

namespace {

// Sizes are those in memory, not in the file: a 12-bit sample takes 2 bytes. Bilevel's 1 is
// nominal, as its rows are packed and PixelRowBytes works them out apart.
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
    // Stands in for a negative type or one past the table, so the lookups below never index
    // outside it.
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

// The bytes the pixels fill, which can be less than the image's row stride. At width 10, bilevel
// takes (10 + 7) / 8 = 2 bytes, GRAY16 10 * 2 * 1 = 20 and RGB24 10 * 1 * 3 = 30.
uint32_t PixelRowBytes(int32_t pixelType, uint32_t width)
{
    if (pixelType == TAV_PIX_BILEVEL) return (width + 7) / 8;
    return width * SampleBytes(pixelType) * ColourSamples(pixelType);
}

std::unique_ptr<uint8_t[]> TryAllocate(uint64_t bytes)
{
    // Where size_t has 32 bits, the cast below would cut 2^32 + 16 down to 16 and return a buffer
    // far too small.
    if (bytes > std::numeric_limits<size_t>::max()) return nullptr;
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
}

std::unique_ptr<uint8_t[]> TryAllocateZeroed(uint64_t bytes)
{
    if (bytes > std::numeric_limits<size_t>::max()) return nullptr;
    // The empty parentheses are what zero the bytes; without them the array is left uninitialised.
    return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
}

bool CreateImage(Picture& picture, int32_t pixelType, uint32_t width, uint32_t height)
{
    // The move assignment destroys the image held before. When creation fails the picture is left
    // without an image, though the fields below still take the new size and type.
    picture.image =
        LibraryImage(TavImgCreate(pixelType, static_cast<int32_t>(width), static_cast<int32_t>(height)));
    picture.planes.clear();
    picture.components = Components::Native;
    picture.pixelType = pixelType;
    picture.width = width;
    picture.height = height;
    return static_cast<bool>(picture.image);
}

bool CreatePlanes(Picture& picture, Components components, int32_t planeType, uint32_t width, uint32_t height)
{
    const uint32_t count = components == Components::Cmyk ? 4 : 3;
    if (!CreateImage(picture, planeType, width, height)) return false;
    // Set only now because CreateImage has just put it back to Native.
    picture.components = components;
    picture.planes.clear();
    // Starts at 1 because the first component is already in picture.image.
    for (uint32_t k = 1; k < count; ++k) {
        LibraryImage plane(
            TavImgCreate(planeType, static_cast<int32_t>(width), static_cast<int32_t>(height)));
        // PlaneCount goes by the components and would still say 3 or 4 here, so after a false
        // return the planes must not be used.
        if (!plane) return false;
        picture.planes.push_back(std::move(plane));
    }
    return true;
}

// For a 1000-row picture, firstRow 200 and rows 50 make images of 50 rows while height stays 1000;
// PlaneRow then finds row 200 at image row 0 and row 249 at image row 49.
bool CreateRows(Picture& picture, uint32_t firstRow, uint32_t rows)
{
    // Saved because CreateImage overwrites picture.height with the number of rows it is given.
    const uint32_t height = picture.height;
    const bool made = picture.components == Components::Native
                          ? CreateImage(picture, picture.pixelType, picture.width, rows)
                          : CreatePlanes(picture, picture.components, picture.pixelType, picture.width, rows);
    picture.height = height;  // the picture's, not its images'
    picture.firstRow = firstRow;
    if (!made) return false;
    // Goes by sampleBytes, not by the buffer, so a picture from PictureLike, which has the size
    // but no samples, gets its buffer here.
    if (picture.alpha.present()) {
        picture.alpha.samples = TryAllocate(uint64_t{picture.width} * rows * picture.alpha.sampleBytes);
        if (!picture.alpha.samples) return false;
    }
    return true;
}

// The alpha's sampleBytes is copied but not its samples, so alpha.present() can be true while the
// buffer is null. CreateRows has to run before any row is read or written.
Picture PictureLike(const Picture& like)
{
    Picture picture;
    picture.components = like.components;
    picture.orientation = like.orientation;
    picture.exif = like.exif;
    picture.pixelType = like.pixelType;
    picture.width = like.width;
    picture.height = like.height;
    picture.sampleBits = like.sampleBits;
    picture.paletteEntries = like.paletteEntries;
    picture.alpha.sampleBytes = like.alpha.sampleBytes;
    picture.alpha.meaning = like.alpha.meaning;
    picture.resolution = like.resolution;
    picture.iccProfile = like.iccProfile;
    picture.format = like.format;
    picture.details = like.details;
    return picture;
}

// The view points into the picture's pixel memory, so it must not be used after the picture's
// images are gone, and rows must not exceed what those images hold. Its height stays the whole
// picture's; only the wrapped images are rows high.
bool RowsView(const Picture& picture, uint32_t rows, Picture& view)
{
    view.components = picture.components;
    view.pixelType = picture.pixelType;
    view.width = picture.width;
    view.height = picture.height;
    view.firstRow = picture.firstRow;
    view.planes.clear();
    for (uint32_t k = 0; k < PlaneCount(picture); ++k) {
        const TavImage image = PlaneImage(picture, k);
        // The wrapper must step by the original image's stride, or its second and later rows would
        // start in the wrong place.
        intptr_t stride = 0;
        TavImgAttribute(image, TAV_ATTR_ROW_STRIDE, 0, 0, &stride);
        // Row 0 here is the image's own first row, whichever picture row that is, so firstRow is
        // not subtracted.
        LibraryImage wrap(TavImgWrap(picture.pixelType, static_cast<int32_t>(picture.width),
                                     static_cast<int32_t>(rows), TavImgPixelRow(image, 0), stride));
        if (!wrap) return false;
        if (k == 0)
            view.image = std::move(wrap);
        else
            view.planes.push_back(std::move(wrap));
    }
    return true;
}

uint32_t PlaneCount(const Picture& picture)
{
    // From what the components are, so that a picture described without its pixels says it too.
    switch (picture.components) {
    case Components::Rgb: return 3;
    case Components::Cmyk: return 4;
    case Components::Native: return 1;
    }
    return 1;
}

uint32_t ComponentCount(const Picture& picture)
{
    // Planes are grey images whose pixel type would say 1, so their number is counted instead.
    // RGB24 is the reverse: one plane, three components.
    return picture.components == Components::Native ? ColourSamples(picture.pixelType) : PlaneCount(picture);
}

TavImage PlaneImage(const Picture& picture, uint32_t plane)
{
    return plane == 0 ? picture.image.get() : picture.planes[plane - 1].get();
}

// y must be at least firstRow, since the subtraction is unsigned, and must lie within the rows the
// images hold.
uint8_t* PlaneRow(const Picture& picture, uint32_t plane, uint32_t y)
{
    return static_cast<uint8_t*>(
        TavImgPixelRow(PlaneImage(picture, plane), static_cast<int32_t>(y - picture.firstRow)));
}

void SplitToPlanes(const uint8_t* interleaved, const Picture& picture, uint32_t y, uint32_t x,
                   uint32_t columns, uint8_t* alpha)
{
    const uint32_t planes = PlaneCount(picture), bytes = SampleBytes(picture.pixelType);
    // Bytes from one interleaved pixel to the next. 16-bit Rgb with alpha gives (3 + 1) * 2 = 8,
    // so green of the third pixel is read at 2 * 8 + 1 * 2 = 18.
    const size_t pixel = (planes + (alpha ? 1 : 0)) * bytes;
    for (uint32_t k = 0; k < planes; ++k) {
        // Only the destination is moved by x: interleaved starts at the first of the columns to
        // store, while the plane row starts at column 0.
        uint8_t* row = PlaneRow(picture, k, y) + size_t{x} * bytes;
        for (uint32_t c = 0; c < columns; ++c)
            std::memcpy(row + c * bytes, interleaved + c * pixel + k * bytes, bytes);
    }
    if (alpha)
        for (uint32_t c = 0; c < columns; ++c)
            std::memcpy(alpha + (size_t{x} + c) * bytes, interleaved + c * pixel + planes * bytes, bytes);
}

// Always joins a whole row, so interleaved needs room for width pixels, each one sample larger
// when alpha is given. Alpha samples are taken to be as wide as the colour samples.
void JoinFromPlanes(uint8_t* interleaved, const Picture& picture, uint32_t y, const uint8_t* alpha)
{
    const uint32_t planes = PlaneCount(picture), bytes = SampleBytes(picture.pixelType);
    const uint32_t pixel = (planes + (alpha ? 1 : 0)) * bytes;
    for (uint32_t k = 0; k < planes; ++k) {
        const uint8_t* row = PlaneRow(picture, k, y);
        for (uint32_t x = 0; x < picture.width; ++x)
            std::memcpy(interleaved + x * pixel + k * bytes, row + x * bytes, bytes);
    }
    if (alpha)
        for (uint32_t x = 0; x < picture.width; ++x)
            std::memcpy(interleaved + x * pixel + planes * bytes, alpha + x * bytes, bytes);
}

std::string PictureWords(const Picture& picture)
{
    const bool wide = picture.pixelType == TAV_PIX_GRAY16;
    switch (picture.components) {
    case Components::Rgb: return "48-bit colour";
    case Components::Cmyk: return wide ? "64-bit CMYK" : "CMYK";
    default: return PixelTypeWords(picture.pixelType);
    }
}

bool CopyPixels(const Picture& from, Picture& to)
{
    if (from.components != Components::Native) {
        if (!CreatePlanes(to, from.components, from.pixelType, from.width, from.height)) return false;
    } else if (!CreateImage(to, from.pixelType, from.width, from.height)) {
        return false;
    }
    const uint32_t bytes = PixelRowBytes(from.pixelType, from.width);
    // Rows are counted from 0 to the full height, so both pictures must hold all their rows, with
    // firstRow 0.
    for (uint32_t k = 0; k < PlaneCount(from); ++k)
        for (uint32_t y = 0; y < from.height; ++y)
            std::memcpy(PlaneRow(to, k, y), PlaneRow(from, k, y), bytes);
    return true;
}

uint8_t* PixelRow(const Picture& picture, uint32_t y)
{
    return static_cast<uint8_t*>(
        TavImgPixelRow(picture.image.get(), static_cast<int32_t>(y - picture.firstRow)));
}

// Alpha rows follow each other without padding, from firstRow on. With width 100, 2-byte samples
// and firstRow 200, row 203 starts at 3 * 100 * 2 = 600.
uint8_t* AlphaRow(Picture& picture, uint32_t y)
{
    return picture.alpha.samples.get() +
           size_t{y - picture.firstRow} * picture.width * picture.alpha.sampleBytes;
}

const uint8_t* AlphaRow(const Picture& picture, uint32_t y)
{
    return picture.alpha.samples.get() +
           size_t{y - picture.firstRow} * picture.width * picture.alpha.sampleBytes;
}

bool ExpandPalette(Picture& picture)
{
    const std::array<uint8_t, 768> palette = ReadPalette(picture);
    auto* png = std::get_if<PngDetails>(&picture.details);
    const bool alpha = png && !png->paletteAlpha.empty();
    // The new pixels and alpha are built apart, so a failed allocation returns with the picture
    // still unchanged.
    Picture colour;
    if (!CreateImage(colour, TAV_PIX_RGB24, picture.width, picture.height)) return false;
    std::unique_ptr<uint8_t[]> alphaSamples;
    if (alpha && !(alphaSamples = TryAllocate(uint64_t{picture.width} * picture.height))) return false;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* indices = PixelRow(picture, y);
        uint8_t* rgb = PixelRow(colour, y);
        for (uint32_t x = 0; x < picture.width; ++x) std::memcpy(rgb + 3 * x, &palette[3 * indices[x]], 3);
        // The alpha list may be shorter than the palette, and entries beyond it are opaque: with
        // the list {0, 128}, index 1 gives 128 and index 5 gives 255.
        if (alpha)
            for (uint32_t x = 0; x < picture.width; ++x)
                alphaSamples[size_t{y} * picture.width + x] =
                    indices[x] < png->paletteAlpha.size() ? png->paletteAlpha[indices[x]] : 255;
    }
    // Replaces the palette image and its palette with it; the colours needed further down come
    // from the copy read at the start.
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
            // The background's index becomes the colour it pointed to: entry 2 takes bytes 6, 7
            // and 8 of the palette as red, green and blue.
            const uint16_t entry = b[0];
            b = {0, palette[3 * entry], palette[3 * entry + 1], palette[3 * entry + 2], 0};
        }
        png->significantBits.reset();
    }
    if (auto* tiff = std::get_if<TiffDetails>(&picture.details)) tiff->colormap.clear();
    return true;
}

// paletteEntries must be set and the image made before this call.
void SetFilePalette(Picture& picture, std::array<uint8_t, 768> palette)
{
    const uint32_t entries = picture.paletteEntries;
    // With 4 entries, entries 4 to 255 become copies of entry 3, bytes 9 to 11. With none there is
    // no last entry to copy, and entries - 1 would wrap round.
    if (entries > 0)
        for (uint32_t i = entries; i < 256; ++i) std::copy_n(&palette[3 * (entries - 1)], 3, &palette[3 * i]);
    WritePalette(picture, palette);
}

std::array<uint8_t, 768> ReadPalette(const Picture& picture)
{
    // Zeroed first, so the result is defined even if the library writes nothing.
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
