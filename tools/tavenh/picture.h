// picture.h - an image file held in memory: the pixels in an image of the image-object library,
// the alpha plane beside them, and what the file said about itself that the output keeps
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavimg32.h"
#include "tiff_tags.h"

namespace tavenh {

enum class FileFormat { Tiff, Png, Jpeg, Pnm, Bmp, Webp, Gif };

const char* FormatName(FileFormat format);

// Owns one image of the image-object library.
class LibraryImage {
public:
    LibraryImage() = default;
    explicit LibraryImage(TavImage image) : image_(image) {}
    LibraryImage(LibraryImage&& other) noexcept : image_(other.image_) { other.image_ = nullptr; }
    LibraryImage& operator=(LibraryImage&& other) noexcept;
    LibraryImage(const LibraryImage&) = delete;
    LibraryImage& operator=(const LibraryImage&) = delete;
    ~LibraryImage() { TavImgDestroy(image_); }

    TavImage get() const { return image_; }
    explicit operator bool() const { return image_ != nullptr; }

private:
    TavImage image_ = nullptr;
};

// What an extra TIFF sample means; PNG alpha is always unassociated.
enum class AlphaMeaning { Unassociated, Associated, Unspecified };

// The alpha samples, one per pixel, kept apart from the pixels the operations see. A sample is
// stored as the colour samples are: a byte (8 bits), a native 16-bit word (12 or 16 bits, 12-bit
// values in the low bits) or a float.
struct AlphaPlane {
    std::unique_ptr<uint8_t[]> samples;  // width x height x sampleBytes
    uint32_t sampleBytes = 0;            // 0: no alpha
    AlphaMeaning meaning = AlphaMeaning::Unassociated;

    bool present() const { return sampleBytes != 0; }
};

enum class ResolutionUnit { None, Inch, Centimetre };  // None: only the aspect ratio is known

struct Resolution {
    ResolutionUnit unit = ResolutionUnit::Inch;
    double x = 0, y = 0;  // pixels per unit
};

// --- What each format keeps of its own, for an output in the same format --------------------

struct TiffDetails {
    uint16_t compression = 1;
    uint16_t predictor = 1;
    uint16_t fillOrder = 1;
    uint32_t t4Options = 0;
    bool hasT4Options = false;
    uint32_t rowsPerStrip = 0;  // as the file says (it may exceed the height); 0: tiled, the writer picks
    uint32_t subfileType = 0;
    std::optional<std::array<uint16_t, 2>> pageNumber;
    std::optional<int> jpegQuality;  // JPEG-compressed: the quality its quantisation tables say
    bool minIsWhite = false;         // grey and bilevel samples were stored with 0 = white
    bool ycbcrJpeg = false;          // JPEG-compressed YCbCr, read and written as RGB
    uint16_t ycbcrSubsampling[2] = {2, 2};
    bool bigTiff = false;
    bool bigEndian = false;
    bool separatePlanes = false;               // each sample in a plane of its own (written interleaved)
    std::vector<uint16_t> colormap;            // 3 x 2^bits entries as read (red, then green, then blue)
    std::optional<double> largestSampleValue;  // SMaxSampleValue, as the file says (info reports it)
    TiffTags tags;                             // the rest of the directory, and its EXIF and GPS directories
};

struct PngDetails {
    struct Text {         // a tEXt, zTXt or iTXt chunk
        int compression;  // libpng's PNG_TEXT_COMPRESSION_NONE, _zTXt, PNG_ITXT_COMPRESSION_NONE, _zTXt
        std::string key, text, language, translatedKey;
        bool afterPixels;  // it followed the image data
    };
    struct Chunk {  // a chunk libpng does not know that is safe to copy, as it was
        std::array<char, 5> name;
        std::vector<uint8_t> data;
        uint8_t location;  // libpng's PNG_HAVE_IHDR, PNG_HAVE_PLTE or PNG_AFTER_IDAT
    };
    int interlace = 0;
    int paletteBitDepth = 8;
    std::vector<uint8_t> paletteAlpha;  // tRNS of a palette image
    // A grey or RGB image's tRNS colour key, which the reader turns into an alpha channel so that
    // what is transparent stays transparent whatever the operation does to the values.
    bool keyBecameAlpha = false;
    std::vector<Text> texts;
    std::optional<std::array<uint16_t, 5>> background;  // bKGD: index, red, green, blue, grey
    bool hadTime = false;                               // tIME, written again with the time of writing
    std::vector<Chunk> chunks;
    std::optional<int> srgbIntent;
    std::optional<int32_t> gamma;                           // fixed point, 100000 = 1.0
    std::optional<std::array<int32_t, 8>> chromaticities;   // white x, y, red x, y, green x, y, blue x, y
    std::optional<std::array<uint8_t, 5>> significantBits;  // red, green, blue, grey, alpha
    std::string iccName = "ICC profile";
};

struct JpegDetails {
    struct Component {
        int horizontalSampling, verticalSampling, quantTable;
    };
    struct Marker {
        int code;
        std::vector<uint8_t> data;
    };
    std::array<std::optional<std::array<uint16_t, 64>>, 4> quantTables;
    std::vector<Component> components;
    bool rgbCoded = false;  // three components stored as RGB, not YCbCr
    bool ycck = false;      // four components stored as YCCK, not CMYK
    bool progressive = false;
    bool arithmetic = false;
    bool jfif = true;
    std::vector<Marker> markers;  // APP1 (Exif, XMP) and comments, written back as they were
};

struct PnmDetails {
    char kind = '6';  // the magic number's digit: 1-3 ASCII PBM, PGM, PPM; 4-6 their binary forms; 7 PAM
    uint32_t maxval = 255;              // the largest sample value the file declared
    std::vector<std::string> comments;  // header comments, without their '#'
};

struct BmpDetails {
    uint16_t bitsPerPixel = 24;
    bool topDown = false;
    uint32_t headerSize = 40;  // 12 (OS/2), 40, 108 or 124
    uint32_t compression = 0;  // BI_RGB 0, BI_RLE8 1, BI_RLE4 2, BI_BITFIELDS 3
    bool whiteFirst = false;   // a bilevel file's palette: white, then black
};

struct WebpDetails {
    bool lossless = false;
    std::optional<int> quality;  // lossy: the quality its quantiser says
    std::vector<uint8_t> xmp;
};

// What the components of a pixel are. Native: as the pixel type says (RGB24 interleaved, grey,
// palette, bilevel, float). Rgb and Cmyk: colour of 16-bit samples (48-bit RGB) and ink (CMYK,
// 8 or 16 bits) held as planes, one grey image per component, which the operations work on one
// by one.
enum class Components { Native, Rgb, Cmyk };

// A GIF frame's place on the screen and in the animation.
struct GifFrame {
    uint16_t left = 0, top = 0;
    uint16_t delay = 0;  // hundredths of a second
    uint8_t disposal = 0;
    std::optional<uint8_t> transparent;  // the palette entry that is not drawn
    bool interlaced = false;
    bool localPalette = false;
};

struct Picture {
    LibraryImage image;                // the pixels, or the first plane
    std::vector<LibraryImage> planes;  // the further planes (Rgb: green, blue; Cmyk: M, Y, K)
    Components components = Components::Native;
    // How the picture is to be shown (TIFF and EXIF orientation 1..8; 1: rows top to bottom and
    // columns left to right), and the EXIF block of a JPEG's APP1 or a PNG's eXIf (TIFF-structured,
    // from its byte-order mark), which cross formats.
    uint16_t orientation = 1;
    std::vector<uint8_t> exif;
    int32_t pixelType = TAV_PIX_GRAY8;
    uint32_t width = 0, height = 0;
    // A picture too large to hold goes through in bands: its images (and alpha samples) then hold
    // the rows from this one on, which the row accessors below take into account.
    uint32_t firstRow = 0;
    uint32_t sampleBits = 8;      // bits of one sample in the file: 1, 8, 12, 16 or 32
    uint32_t paletteEntries = 0;  // entries the file's palette defines (TAV_PIX_PAL8)
    AlphaPlane alpha;
    std::optional<Resolution> resolution;
    std::vector<uint8_t> iccProfile;
    FileFormat format = FileFormat::Tiff;  // of the file it came from
    std::variant<std::monostate, TiffDetails, PngDetails, JpegDetails, PnmDetails, BmpDetails, WebpDetails,
                 GifFrame>
        details;
};

// A GIF's logical screen, which its frames share, and how the animation repeats.
struct GifScreen {
    uint16_t width = 0, height = 0;
    uint8_t background = 0;
    uint8_t colourResolution = 8;
    bool globalPalette = false;
    std::array<uint8_t, 768> palette{};  // the global palette
    uint32_t paletteEntries = 0;
    std::optional<uint16_t> loops;  // the Netscape extension's count (0: for ever)
    std::vector<std::string> comments;
};

// An image file: its pages (a multi-page TIFF's directories, a GIF's frames; one for the other
// formats) and what the file says beside them.
struct Document {
    FileFormat format = FileFormat::Tiff;
    std::vector<Picture> pages;
    std::optional<GifScreen> screen;
};

// Bytes of one row of the image's pixels (bilevel: packed 8 to a byte).
uint32_t PixelRowBytes(int32_t pixelType, uint32_t width);

// Bytes of one colour or grey sample (1 for bilevel, palette and 8-bit samples).
uint32_t SampleBytes(int32_t pixelType);

// Colour or grey samples of one pixel: 3 for TAV_PIX_RGB24, else 1.
uint32_t ColourSamples(int32_t pixelType);

const char* PixelTypeName(int32_t pixelType);
const char* PixelTypeWords(int32_t pixelType);  // "16-bit grey"

// `bytes` uninitialised bytes for pixel data, or null when memory cannot be had. A few bytes of a
// file can declare an image of gigabytes: the readers refuse it with a message instead of
// throwing.
std::unique_ptr<uint8_t[]> TryAllocate(uint64_t bytes);
// The same, zero-filled.
std::unique_ptr<uint8_t[]> TryAllocateZeroed(uint64_t bytes);

// Makes the picture's image; false when the image library has no memory for it.
bool CreateImage(Picture& picture, int32_t pixelType, uint32_t width, uint32_t height);

// Makes the picture's planes: one grey image of `planeType` (TAV_PIX_GRAY8 or TAV_PIX_GRAY16) per
// component of `components` (Rgb: 3, Cmyk: 4); false when the image library has no memory for them.
bool CreatePlanes(Picture& picture, Components components, int32_t planeType, uint32_t width,
                  uint32_t height);

// Makes the picture's images (or planes, as its components say) and its alpha samples, if it has
// alpha, for `rows` of its rows from row `firstRow`; false when there is no memory for them.
bool CreateRows(Picture& picture, uint32_t firstRow, uint32_t rows);

// A picture of `like`'s size, kind and metadata, without pixels: for a band of its rows.
Picture PictureLike(const Picture& like);

// `view` made a picture over the first `rows` rows of `picture`'s images (the pixels shared, no
// alpha), which a library call sees as the whole image; false when the image library has no
// memory for it.
bool RowsView(const Picture& picture, uint32_t rows, Picture& view);

// Planes of the picture (1 for Native) and colour components of a pixel (alpha not counted).
uint32_t PlaneCount(const Picture& picture);
uint32_t ComponentCount(const Picture& picture);
TavImage PlaneImage(const Picture& picture, uint32_t plane);
uint8_t* PlaneRow(const Picture& picture, uint32_t plane, uint32_t y);

// `columns` pixels of interleaved samples (each component, then alpha if `alpha` is not null) to
// row y of the planes from column x and to the alpha row (whose start `alpha` is), and back.
void SplitToPlanes(const uint8_t* interleaved, const Picture& picture, uint32_t y, uint32_t x,
                   uint32_t columns, uint8_t* alpha);
void JoinFromPlanes(uint8_t* interleaved, const Picture& picture, uint32_t y, const uint8_t* alpha);

// "48-bit colour", "CMYK", or the pixel type's words.
std::string PictureWords(const Picture& picture);

// Makes `to` an image (or planes) of `from`'s pixel type, components, size and pixels (nothing
// else: no alpha, palette or file details); false when the image library has no memory for it.
bool CopyPixels(const Picture& from, Picture& to);

// Row y of the picture (y counted from the picture's top, whatever rows its images hold).
uint8_t* PixelRow(const Picture& picture, uint32_t y);
uint8_t* AlphaRow(Picture& picture, uint32_t y);
const uint8_t* AlphaRow(const Picture& picture, uint32_t y);

// Makes a palette picture one of 24-bit colour with the same colours (a PNG's palette
// transparency becoming its alpha channel, its background colour an RGB one); false when the
// image library has no memory for it.
bool ExpandPalette(Picture& picture);

// The 768-byte palette of a TAV_PIX_PAL8 image.
std::array<uint8_t, 768> ReadPalette(const Picture& picture);
void WritePalette(Picture& picture, const std::array<uint8_t, 768>& palette);
// The palette a file gave, of picture.paletteEntries entries: the image library's 256 are filled
// up with copies of its last entry, so that an operation looking for the entry nearest a colour
// (pixelize) finds one of the file's own, never a colour the file does not have.
void SetFilePalette(Picture& picture, std::array<uint8_t, 768> palette);

}  // namespace tavenh
