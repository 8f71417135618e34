// tool_files.h - image files for the tool's tests, written and read directly with libtiff, libpng
// and libjpeg (none of the tool's own code), and plain file helpers
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tooltest {

// Samples of a picture, interleaved, one number per sample (alpha included): 0/1 for 1-bit,
// indices for palettes, levels for integers, the value for floats.
struct Image {
    uint32_t width = 0, height = 0, channels = 1;
    std::vector<double> samples;

    Image() = default;
    Image(uint32_t w, uint32_t h, uint32_t c) : width(w), height(h), channels(c), samples(size_t{w} * h * c)
    {
    }
    double& at(uint32_t x, uint32_t y, uint32_t c = 0)
    {
        return samples[(size_t{y} * width + x) * channels + c];
    }
    double at(uint32_t x, uint32_t y, uint32_t c = 0) const
    {
        return samples[(size_t{y} * width + x) * channels + c];
    }
};

using Rgb = std::array<uint8_t, 3>;

struct TiffFile {
    Image image;
    uint16_t bits = 8;
    uint16_t photometric = 1;             // PHOTOMETRIC_MINISBLACK
    uint16_t compression = 1;             // COMPRESSION_NONE
    uint16_t sampleFormat = 1;            // SAMPLEFORMAT_UINT
    std::optional<uint16_t> extraSample;  // EXTRASAMPLE_* of the last sample
    std::vector<uint16_t> colormap;       // red, green, blue, 2^bits entries each
    std::vector<uint8_t> icc;
    std::optional<std::array<float, 2>> resolution;
    uint16_t resolutionUnit = 2;     // RESUNIT_INCH
    uint32_t pages = 1;              // further pages copy the first
    uint32_t rowsPerStrip = 0;       // 0: libtiff's default
    uint32_t tileSize = 0;           // square tiles of this size (a multiple of 16); 0: strips
    bool separatePlanes = false;     // one plane per sample instead of interleaved samples
    bool jpegColourModeRgb = false;  // YCbCr JPEG: libtiff converts from and to RGB
};

struct PngFile {
    Image image;
    int bitDepth = 8;
    int colourType = 0;  // PNG_COLOR_TYPE_*
    int interlace = 0;
    std::vector<Rgb> palette;
    std::vector<uint8_t> paletteAlpha;
    std::vector<uint8_t> icc;
    std::optional<std::array<uint32_t, 2>> pixelsPerMetre;
};

struct JpegFile {
    Image image;  // 1 or 3 channels
    int quality = 95;
    std::vector<uint8_t> icc;
    int densityUnit = 0;  // 0 aspect ratio, 1 per inch, 2 per cm
    uint16_t xDensity = 1, yDensity = 1;
    std::vector<std::array<uint16_t, 64>> quantTables;  // as read
};

// Writers fail the test (ADD_FAILURE) when the library refuses; readers also return an empty
// image then.
void WriteTiff(const std::string& path, const TiffFile& file);
TiffFile ReadTiff(const std::string& path);
void WritePng(const std::string& path, const PngFile& file);
PngFile ReadPng(const std::string& path);
void WriteJpeg(const std::string& path, const JpegFile& file);
JpegFile ReadJpeg(const std::string& path);

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// A small but well-formed ICC profile header (libpng checks the header of what it stores) for
// a device of the given colour space ("RGB " or "GRAY"), with a few distinctive bytes.
std::vector<uint8_t> MakeIccProfile(const char colourSpace[4]);

}  // namespace tooltest
