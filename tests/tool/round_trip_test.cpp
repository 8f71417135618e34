// round_trip_test.cpp - the tool on every pixel type through every format that carries it:
// inside --roi each sample is inverted as the operation defines it, outside it and in the alpha
// channel every sample comes back bit for bit, and the file keeps its kind, compression, ICC
// profile and resolution
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <array>
#include <cmath>
#include <functional>

#include "tool_files.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

// --- The inversion as the library defines it, per sample kind -------------------------------
// Each takes the sample and the float range of the picture (the smallest and largest of its
// colour samples), which only the float forms read.

double InvertBit(double v, double, double)
{
    // One-bit samples are 0 or 1. The same formula serves the min-is-white case, because swapping
    // the two stored values gives an inverted picture whichever of them means white.
    return 1 - v;
}
double Invert8(double v, double, double)
{
    // Also the expected form for 8-bit samples under --legacy-precision, since they are already at
    // the precision that option reduces to.
    return 255 - v;
}
// The full-width forms, which the tool runs on 12-bit, 16-bit and float samples.
double Invert12(double v, double, double)
{
    // Chosen by sample range, not by storage: the --gray12 cases hold their samples in 16-bit
    // files but still expect this form, so 100 becomes 3995 and not 65435.
    return 4095 - v;
}
double Invert16(double v, double, double)
{
    return 65535 - v;
}
// Reflects a sample within the picture's own range, so the smallest colour value becomes the
// largest and the reverse. With lo -100 and hi 500, a sample of 150 becomes 250. The range has to
// come from the whole picture, not from the region, or every expected value in the region shifts.
double InvertFloat(double v, double lo, double hi)
{
    return static_cast<float>((lo + hi) - v);  // computed in double, rounded once to a float
}
// The 8-bit forms, which --legacy-precision runs: the 8 high bits inverted, a float's integer
// part mod 256.
double Invert12Legacy(double v, double, double)
{
    // v / 16 leaves the 8 high bits of a 12-bit sample, and the final factor puts them back with
    // the low four bits zero. For 1000: floor(62.5) = 62, 255 - 62 = 193, and 193 * 16 = 3088,
    // where the full-width form gives 3095.
    return (255 - std::floor(v / 16)) * 16;
}
double Invert16Legacy(double v, double, double)
{
    // Same steps with 8 low bits dropped: 1000 gives floor(3.9) = 3, then 252, then 64512. Samples
    // 768 to 1023 share that result.
    return (255 - std::floor(v / 256)) * 256;
}
double InvertFloatLegacy(double v, double, double)
{
    // Truncation goes toward zero and the mask wraps negatives in two's complement: -0.5 gives 0
    // and so 255, -1.0 gives 255 and so 0, 300.5 gives 300 & 0xFF = 44 and so 211. No clamping
    // takes place, which is why 256.0 behaves like 0. The picture's range plays no part here,
    // unlike in the full-width float form.
    return (static_cast<int32_t>(std::trunc(v)) & 0xFF) ^ 0xFF;
}

// What --legacy-precision says, once, when it reduces samples.
constexpr const char* kLegacyNote =
    "tavenh: --legacy-precision: 12-bit, 16-bit and float samples are reduced to 8-bit precision by the "
    "8-bit forms of the operations\n";

// Decides, together with the bit depth, whether a run is expected to print the note above.
bool Legacy(const std::vector<std::string>& options)
{
    return std::find(options.begin(), options.end(), "--legacy-precision") != options.end();
}

// A reproducible sequence of sample values.
class Sequence {
public:
    // Equal seeds give equal sequences. The tests depend on this when they rebuild a colour map or
    // palette to compare with the output instead of passing it around.
    explicit Sequence(uint32_t seed) : state_(seed) {}
    uint32_t Next()
    {
        // Unsigned arithmetic wraps modulo 2^32 by definition, so the values are the same on every
        // platform.
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are dropped. The 24
        // bits left cover the largest modulus used below, 70000.
        return state_ >> 8;
    }

private:
    uint32_t state_;
};

enum class Format { Tiff, Png };

// One pixel type in one format, with what the tool is expected to do to it. The cases are
// aggregates filled by position, so a field inserted in the middle shifts the values after it, and
// many of those convert silently between integer types. New fields belong at the end, with a
// default.
struct KindCase {
    const char* name;
    Format format;
    uint16_t bits;
    // Alpha, where present, is the sample right after these, so its index within a pixel equals
    // this number.
    uint32_t colour;       // colour samples per pixel
    bool alpha;            // one more sample, kept as it is
    // Has a meaning only together with format, as the TIFF and PNG constants share small numbers.
    uint16_t kind;         // TIFF photometric, or PNG colour type
    uint16_t compression;  // TIFF only
    std::vector<std::string> options;
    double (*inverse)(double, double, double);  // null for palettes: indices stay, the palette is inverted
    bool isFloat = false;
    // Set to 4095 for 16-bit files run with --gray12, because the tool refuses such a file when a
    // sample is above 4095.
    double maximum = 0;  // largest sample value written; 0: the depth's maximum
    // Written and checked only where alpha is true; elsewhere the cases may pass 0 just to reach a
    // later field.
    uint16_t extraSample = EXTRASAMPLE_UNASSALPHA;
    int interlace = PNG_INTERLACE_NONE;
    // The cases use 16, which divides neither 37 nor 23, so the tiles at the right and bottom
    // edges are partly outside the picture.
    uint32_t tileSize = 0;  // TIFF: tiles instead of strips
    bool separatePlanes = false;
};

std::ostream& operator<<(std::ostream& out, const KindCase& c)
{
    return out << c.name;
}

// Neither size is a multiple of 8. A bilevel row of 37 pixels fills 4 bytes and 5 bits of a fifth,
// and a 12-bit row ends in half a byte, so padding at the end of rows is exercised too.
constexpr uint32_t kWidth = 37, kHeight = 23;
// Left edge 5 and width 20 cut bilevel and packed rows inside bytes on both sides.
constexpr uint32_t kLeft = 5, kTop = 3, kRoiWidth = 20, kRoiHeight = 11;
// The text form of the four constants above. Both must change together, since the tool gets this
// string while InRoi computes the expectation from the constants.
const std::vector<std::string> kRoi = {"--roi", "5,3,20,11"};

// Half-open on both axes: columns 5 to 24 and rows 3 to 13 are inside, column 25 and row 14 are
// not.
bool InRoi(uint32_t x, uint32_t y)
{
    return x >= kLeft && x < kLeft + kRoiWidth && y >= kTop && y < kTop + kRoiHeight;
}

// Samples over the whole range, the extremes first; floats with fractions and negatives.
Image Pattern(const KindCase& c, uint32_t seed)
{
    // Alpha gets pattern values like the colour samples, so a change to it would show up.
    const uint32_t channels = c.colour + (c.alpha ? 1 : 0);
    Image image(kWidth, kHeight, channels);
    Sequence sequence(seed);
    // The largest value the depth can hold, for example 2^12 - 1 = 4095, unless the case sets a
    // lower one.
    const double maximum = c.maximum != 0 ? c.maximum : std::pow(2.0, c.bits) - 1;
    // Values around the edges of the 8-bit range, with fractions and negatives. They fill the
    // first samples of row 0, which lies above the region, so in the RoundTrip cases they have to
    // come back exactly as written.
    const double fixedFloats[] = {0.0, 100.7, 255.0, -0.5, -1.0, 256.0, 300.5, 1e-3};
    for (size_t i = 0; i < image.samples.size(); ++i) {
        // Whole-number samples are taken modulo maximum + 1 so that the maximum itself can occur;
        // at one bit that is modulo 2. Random floats run from -100.00 to 599.99: a remainder of
        // 12345 gives 123.45 - 100 = 23.45. The cast to float matters, because the expected values
        // are computed from this image and compared exactly with what is read from a
        // single-precision file.
        double v;
        if (c.isFloat)  // as the file stores them: single precision
            v = static_cast<float>(i < std::size(fixedFloats) ? fixedFloats[i]
                                                              : (sequence.Next() % 70000) / 100.0 - 100.0);
        else
            v = i == 0 ? 0 : i == 1 ? maximum : sequence.Next() % static_cast<uint32_t>(maximum + 1);
        image.samples[i] = v;
    }
    return image;
}

// Laid out as TIFF stores it: all reds, then all greens, then all blues, so 8 bits give 3 * 256 =
// 768 entries. WriteInput and the test each call this and rely on getting the same map.
std::vector<uint16_t> TiffColormap(uint16_t bits)
{
    // Values that are not of the v x 257 form, so that entries kept unchanged must keep them exactly.
    std::vector<uint16_t> map(3 * (size_t{1} << bits));
    Sequence sequence(99);
    for (uint16_t& v : map) v = static_cast<uint16_t>(sequence.Next());
    return map;
}

// Holds an entry for each index the depth can express, 4 at two bits, so no pixel of the pattern
// points past the end of the palette.
std::vector<Rgb> PngPalette(uint16_t bits)
{
    std::vector<Rgb> palette(size_t{1} << bits);
    Sequence sequence(77);
    for (Rgb& e : palette)
        for (uint8_t& k : e) k = static_cast<uint8_t>(sequence.Next());
    return palette;
}

// The tests pass no option that names a format, so the output's extension is the only thing in the
// command that asks for TIFF or PNG.
std::string Extension(Format f)
{
    return f == Format::Tiff ? ".tif" : ".png";
}

// Turns a case into a file. Fields that belong to the other format are ignored, and the colour map
// or palette comes from the fixed sequences above.
void WriteInput(const KindCase& c, const std::string& path, const Image& image)
{
    if (c.format == Format::Tiff) {
        TiffFile f;
        f.image = image;
        f.bits = c.bits;
        f.photometric = c.kind;
        f.compression = c.compression;
        f.sampleFormat = c.isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
        // Without alpha the file description keeps its own default, so a stray value in a case has
        // no effect.
        if (c.alpha) f.extraSample = c.extraSample;
        if (c.kind == PHOTOMETRIC_PALETTE) f.colormap = TiffColormap(c.bits);
        // 23 rows make strips of 8, 8 and 7, so the region, rows 3 to 13, crosses a strip boundary
        // and the last strip is short.
        f.rowsPerStrip = 8;
        f.tileSize = c.tileSize;
        f.separatePlanes = c.separatePlanes;
        WriteTiff(path, f);
    } else {
        PngFile f;
        f.image = image;
        f.bitDepth = c.bits;
        f.colourType = c.kind;
        f.interlace = c.interlace;
        if (c.kind == PNG_COLOR_TYPE_PALETTE) f.palette = PngPalette(c.bits);
        WritePng(path, f);
    }
}

// The smallest and largest colour sample, alpha left out.
std::pair<double, double> ColourRange(const Image& image, uint32_t colour)
{
    // Starting from the infinities lets the first colour sample replace both ends. A picture
    // without samples would return them reversed.
    double lo = INFINITY, hi = -INFINITY;
    // Samples are interleaved, so the remainder is the position within the pixel: for grey with
    // alpha, even indices are grey and odd ones are skipped. Counting alpha would widen the range
    // and give wrong expectations for float pictures.
    for (size_t i = 0; i < image.samples.size(); ++i)
        if (i % image.channels < colour) {
            lo = std::min(lo, image.samples[i]);
            hi = std::max(hi, image.samples[i]);
        }
    return {lo, hi};
}

class RoundTrip : public ::testing::TestWithParam<KindCase> {};

// Writes the pattern, runs the tool and checks three things in turn: the run itself, the kind of
// file that came out, and then each sample against a value computed here. The pattern kept in
// memory is the reference, which works because these formats and compressions are lossless.
TEST_P(RoundTrip, InvertsInsideTheRegionAndKeepsEverythingElse)
{
    const KindCase& c = GetParam();
    ScratchFolder folder;
    const std::string in = folder / ("in" + Extension(c.format)),
                      out = folder / ("out" + Extension(c.format));
    const Image image = Pattern(c, 1234);
    WriteInput(c, in, image);

    // A palette is the whole picture's: it is inverted without a region (with one, the picture
    // becomes 24-bit colour, which the fidelity tests hold).
    const bool palette =
        c.kind == PHOTOMETRIC_PALETTE || (c.format == Format::Png && c.kind == PNG_COLOR_TYPE_PALETTE);
    // The arguments are the command, then the options, then input and output.
    std::vector<std::string> args = {"invert"};
    if (!palette) args.insert(args.end(), kRoi.begin(), kRoi.end());
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in, out});
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // Compares the whole of stderr, so a run without the note must be silent. With
    // --legacy-precision the note is due for 12, 16 and 32 bits but not for 8, where nothing is
    // reduced.
    EXPECT_EQ(run.err, Legacy(c.options) && c.bits > 8 ? kLegacyNote : "");
    // Taken over the entire picture, including pixels outside the region, which is the range the
    // float inversion is expected to use.
    const auto [lo, hi] = ColourRange(image, c.colour);

    // Both branches below check their format's own properties and then fill this, so the sample
    // comparison at the end is shared.
    Image got;
    if (c.format == Format::Tiff) {
        const TiffFile t = ReadTiff(out);
        EXPECT_EQ(t.bits, c.bits);
        EXPECT_EQ(t.photometric, c.kind);
        EXPECT_EQ(t.compression, c.compression);
        EXPECT_EQ(t.sampleFormat, c.isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        if (c.alpha) {
            EXPECT_EQ(t.extraSample, c.extraSample);
        }
        if (c.kind == PHOTOMETRIC_PALETTE) {
            // --channels r: red entries inverted (an 8-bit value widened by 257), green and blue as they
            // were.
            const std::vector<uint16_t> before = TiffColormap(c.bits);
            // Entries per colour: red i is at i, green at n + i, blue at 2n + i.
            const size_t n = before.size() / 3;
            ASSERT_EQ(t.colormap.size(), before.size());
            for (size_t i = 0; i < n; ++i) {
                // Only the high byte of the old entry counts. For 0x1234 that is 18, so the new
                // entry is 237 * 257 = 60909, which is 0xEDED.
                EXPECT_EQ(t.colormap[i], (255 - (before[i] >> 8)) * 257) << "red " << i;
                EXPECT_EQ(t.colormap[n + i], before[n + i]) << "green " << i;
                EXPECT_EQ(t.colormap[2 * n + i], before[2 * n + i]) << "blue " << i;
            }
        }
        got = t.image;
    } else {
        const PngFile p = ReadPng(out);
        EXPECT_EQ(p.bitDepth, c.bits);
        EXPECT_EQ(p.colourType, c.kind);
        EXPECT_EQ(p.interlace, c.interlace);
        if (c.kind == PNG_COLOR_TYPE_PALETTE) {
            const std::vector<Rgb> before = PngPalette(c.bits);
            // The palette must keep its length even if some entries are not used by a pixel; the
            // loop below also indexes both by the same i.
            ASSERT_EQ(p.palette.size(), before.size());
            for (size_t i = 0; i < before.size(); ++i)
                EXPECT_EQ(p.palette[i],
                          (Rgb{static_cast<uint8_t>(255 - before[i][0]), before[i][1], before[i][2]}))
                    << "entry " << i;
        }
        got = p.image;
    }
    // These three are assertions because the loop below reads the result at the input's
    // coordinates, which a smaller picture would not have.
    ASSERT_EQ(got.width, kWidth);
    ASSERT_EQ(got.height, kHeight);
    ASSERT_EQ(got.channels, image.channels);
    // Counts all mismatches but describes the first five, so a wholly wrong picture does not print
    // thousands of lines.
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            for (uint32_t k = 0; k < image.channels; ++k) {
                const double v = image.at(x, y, k);
                // For a palette picture the null inverse makes this false everywhere, so each
                // index is expected unchanged and the null pointer is not called. In a grey
                // picture with alpha, k = 1 is not below colour = 1 and is expected back as it
                // was.
                const bool changes = c.inverse != nullptr && k < c.colour && InRoi(x, y);
                const double expected = changes ? c.inverse(v, lo, hi) : v;
                // An exact comparison is right here: the integers and single-precision floats
                // involved are all represented exactly in a double. The counter goes up only on a
                // mismatch, because && stops at the first false operand.
                if (got.at(x, y, k) != expected && ++wrong <= 5)
                    ADD_FAILURE() << "sample " << k << " at " << x << "," << y << ": " << v << " became "
                                  << got.at(x, y, k) << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

const std::vector<std::string> kNoOptions;
const std::vector<std::string> kGray12 = {"--gray12"};
const std::vector<std::string> kLegacy = {"--legacy-precision"};
const std::vector<std::string> kGray12Legacy = {"--gray12", "--legacy-precision"};
// Naming one component lets the palette cases show both that red entries change and that green and
// blue entries do not.
const std::vector<std::string> kRed = {"--channels", "r"};

// Long entries are read by field order: in "false, 0, 0, 0, 16" these are isFloat, maximum,
// extraSample, interlace and tileSize. The name doubles as the test's name, so it must be unique
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    PixelTypesAndFormats, RoundTrip,
    ::testing::Values(
        // TIFF
        KindCase{"TiffBilevel", Format::Tiff, 1, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                 kNoOptions, InvertBit},
        KindCase{"TiffBilevelMinIsWhiteG4", Format::Tiff, 1, 1, false, PHOTOMETRIC_MINISWHITE,
                 COMPRESSION_CCITTFAX4, kNoOptions, InvertBit},
        KindCase{"TiffGray8Lzw", Format::Tiff, 8, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW,
                 kNoOptions, Invert8},
        KindCase{"TiffGray8MinIsWhitePackBits", Format::Tiff, 8, 1, false, PHOTOMETRIC_MINISWHITE,
                 COMPRESSION_PACKBITS, kNoOptions, Invert8},
        KindCase{"TiffPalette8", Format::Tiff, 8, 1, false, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, kRed,
                 nullptr},
        KindCase{"TiffPalette4Deflate", Format::Tiff, 4, 1, false, PHOTOMETRIC_PALETTE,
                 COMPRESSION_ADOBE_DEFLATE, kRed, nullptr},
        KindCase{"TiffRgb24Deflate", Format::Tiff, 8, 3, false, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE,
                 kNoOptions, Invert8},
        KindCase{"TiffGray12", Format::Tiff, 12, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW,
                 kNoOptions, Invert12},
        KindCase{"TiffGray16", Format::Tiff, 16, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW,
                 kNoOptions, Invert16},
        KindCase{"TiffGray16AsGray12", Format::Tiff, 16, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                 kGray12, Invert12, false, 4095},
        KindCase{"TiffFloat", Format::Tiff, 32, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                 kNoOptions, InvertFloat, true},
        // The 8-bit forms, as before the full-width ones
        KindCase{"TiffGray12Legacy", Format::Tiff, 12, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW,
                 kLegacy, Invert12Legacy},
        KindCase{"TiffGray16Legacy", Format::Tiff, 16, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW,
                 kLegacy, Invert16Legacy},
        KindCase{"TiffGray16AsGray12Legacy", Format::Tiff, 16, 1, false, PHOTOMETRIC_MINISBLACK,
                 COMPRESSION_NONE, kGray12Legacy, Invert12Legacy, false, 4095},
        KindCase{"TiffFloatLegacy", Format::Tiff, 32, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                 kLegacy, InvertFloatLegacy, true},
        KindCase{"TiffFloatAlphaLegacy", Format::Tiff, 32, 1, true, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                 kLegacy, InvertFloatLegacy, true},
        KindCase{"PngGray16Legacy", Format::Png, 16, 1, false, PNG_COLOR_TYPE_GRAY, 0, kLegacy,
                 Invert16Legacy},
        KindCase{"PngGrayAlpha16Legacy", Format::Png, 16, 1, true, PNG_COLOR_TYPE_GRAY_ALPHA, 0, kLegacy,
                 Invert16Legacy},
        // 8-bit samples: the same with and without it, and nothing said
        KindCase{"PngRgb24Legacy", Format::Png, 8, 3, false, PNG_COLOR_TYPE_RGB, 0, kLegacy, Invert8},
        // TIFF tiles and separate planes (written back as interleaved strips)
        KindCase{"TiffBilevelTiled", Format::Tiff, 1, 1, false, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                 kNoOptions, InvertBit, false, 0, 0, 0, 16},
        KindCase{"TiffPalette4Tiled", Format::Tiff, 4, 1, false, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, kRed,
                 nullptr, false, 0, 0, 0, 16},
        KindCase{"TiffRgbTiledLzw", Format::Tiff, 8, 3, false, PHOTOMETRIC_RGB, COMPRESSION_LZW, kNoOptions,
                 Invert8, false, 0, 0, 0, 16},
        KindCase{"TiffRgbaSeparatePlanes", Format::Tiff, 8, 3, true, PHOTOMETRIC_RGB, COMPRESSION_NONE,
                 kNoOptions, Invert8, false, 0, EXTRASAMPLE_UNASSALPHA, 0, 0, true},
        KindCase{"TiffGrayAlpha16TiledSeparate", Format::Tiff, 16, 1, true, PHOTOMETRIC_MINISBLACK,
                 COMPRESSION_NONE, kNoOptions, Invert16, false, 0, EXTRASAMPLE_UNASSALPHA, 0, 16, true},
        // TIFF with alpha
        KindCase{"TiffGrayAlpha8", Format::Tiff, 8, 1, true, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW,
                 kNoOptions, Invert8},
        KindCase{"TiffGray12Alpha", Format::Tiff, 12, 1, true, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                 kNoOptions, Invert12},
        KindCase{"TiffGrayAlpha16", Format::Tiff, 16, 1, true, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                 kNoOptions, Invert16},
        KindCase{"TiffFloatAlpha", Format::Tiff, 32, 1, true, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE,
                 kNoOptions, InvertFloat, true},
        // PNG
        KindCase{"PngBilevel", Format::Png, 1, 1, false, PNG_COLOR_TYPE_GRAY, 0, kNoOptions, InvertBit},
        KindCase{"PngGray8", Format::Png, 8, 1, false, PNG_COLOR_TYPE_GRAY, 0, kNoOptions, Invert8},
        KindCase{"PngGray8Interlaced", Format::Png, 8, 1, false, PNG_COLOR_TYPE_GRAY, 0, kNoOptions, Invert8,
                 false, 0, 0, PNG_INTERLACE_ADAM7},
        KindCase{"PngPalette8", Format::Png, 8, 1, false, PNG_COLOR_TYPE_PALETTE, 0, kRed, nullptr},
        KindCase{"PngPalette2", Format::Png, 2, 1, false, PNG_COLOR_TYPE_PALETTE, 0, kRed, nullptr},
        KindCase{"PngRgb24", Format::Png, 8, 3, false, PNG_COLOR_TYPE_RGB, 0, kNoOptions, Invert8},
        KindCase{"PngGray16", Format::Png, 16, 1, false, PNG_COLOR_TYPE_GRAY, 0, kNoOptions, Invert16},
        KindCase{"PngGray16AsGray12", Format::Png, 16, 1, false, PNG_COLOR_TYPE_GRAY, 0, kGray12, Invert12,
                 false, 4095},
        // PNG with alpha
        KindCase{"PngGrayAlpha8", Format::Png, 8, 1, true, PNG_COLOR_TYPE_GRAY_ALPHA, 0, kNoOptions, Invert8},
        KindCase{"PngGrayAlpha16", Format::Png, 16, 1, true, PNG_COLOR_TYPE_GRAY_ALPHA, 0, kNoOptions,
                 Invert16},
        KindCase{"PngRgba8", Format::Png, 8, 3, true, PNG_COLOR_TYPE_RGB_ALPHA, 0, kNoOptions, Invert8}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// --- --channels on colour pixels --------------------------------------------------------------

TEST(RoundTripChannels, OnlyTheNamedComponentsChange)
{
    ScratchFolder folder;
    // Used just to build and write the input. The test takes the expected values from the flags in
    // the list below, not from the case's inverse.
    KindCase c{"rgb", Format::Png, 8, 3, false, PNG_COLOR_TYPE_RGB, 0, kNoOptions, Invert8};
    const Image image = Pattern(c, 5);
    WriteInput(c, folder / "in.png", image);
    // Components may be given by letter or by index from 0, in any order: "0,2" and "b,r" both
    // stand for red and blue.
    for (const auto& [list, changed] :
         {std::pair<std::string, std::array<bool, 3>>{"g", {false, true, false}},
          {"0,2", {true, false, true}},
          {"b,r", {true, false, true}},
          {"r,g,b", {true, true, true}}}) {
        // The loop writes the same out.png on each pass, so from the second pass on the file is
        // already there; --force covers that.
        const RunResult run =
            RunTool({"invert", "--force", "--channels", list, folder / "in.png", folder / "out.png"});
        ASSERT_EQ(run.status, 0) << list << ": " << run.err;
        const Image got = ReadPng(folder / "out.png").image;
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x)
                for (uint32_t k = 0; k < 3; ++k)
                    ASSERT_EQ(got.at(x, y, k), changed[k] ? 255 - image.at(x, y, k) : image.at(x, y, k))
                        << "--channels " << list << " component " << k << " at " << x << "," << y;
    }
}

// --- From one format to another ------------------------------------------------------------------

struct CrossCase {
    // The pixel type and the format it is read from; only the output format is added, as the depth
    // is expected to stay the same.
    KindCase input;
    Format output;
};

std::ostream& operator<<(std::ostream& out, const CrossCase& c)
{
    return out << c.input.name;
}

class CrossFormat : public ::testing::TestWithParam<CrossCase> {};

// Runs without a region, so each colour sample is inverted, the extremes in the first row
// included. The case's options are not passed to the tool, so a case that needs one would have to
// change this test as well.
TEST_P(CrossFormat, SamplesKeepTheirValuesAndDepth)
{
    const CrossCase& c = GetParam();
    ScratchFolder folder;
    const std::string in = folder / ("in" + Extension(c.input.format)),
                      out = folder / ("out" + Extension(c.output));
    const Image image = Pattern(c.input, 42);
    WriteInput(c.input, in, image);
    const RunResult run = RunTool({"invert", in, out});
    ASSERT_EQ(run.status, 0) << run.err;
    Image got;
    if (c.output == Format::Tiff) {
        const TiffFile t = ReadTiff(out);
        EXPECT_EQ(t.bits, c.input.bits);
        got = t.image;
    } else {
        const PngFile p = ReadPng(out);
        EXPECT_EQ(p.bitDepth, c.input.bits);
        got = p.image;
    }
    // Equal sizes are needed for the flat loop below, which pairs samples by index and so relies
    // on both readers interleaving them the same way.
    ASSERT_EQ(got.samples.size(), image.samples.size());
    for (size_t i = 0; i < image.samples.size(); ++i) {
        // Within a pixel, alpha sits at the index equal to the number of colour samples: 3 for
        // RGBA, 1 for grey with alpha.
        const bool isAlpha = c.input.alpha && i % image.channels == c.input.colour;
        // The range is passed as 0, 0, which suits the integer forms because they ignore it. A
        // float case would need ColourRange here, and a palette case has no inverse to call.
        ASSERT_EQ(got.samples[i], isAlpha ? image.samples[i] : c.input.inverse(image.samples[i], 0, 0))
            << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    TiffAndPng, CrossFormat,
    ::testing::Values(CrossCase{{"TiffGray16ToPng", Format::Tiff, 16, 1, false, PHOTOMETRIC_MINISBLACK,
                                 COMPRESSION_LZW, kNoOptions, Invert16},
                                Format::Png},
                      CrossCase{{"TiffRgbaToPng", Format::Tiff, 8, 3, true, PHOTOMETRIC_RGB, COMPRESSION_NONE,
                                 kNoOptions, Invert8},
                                Format::Png},
                      CrossCase{{"PngBilevelToTiff", Format::Png, 1, 1, false, PNG_COLOR_TYPE_GRAY, 0,
                                 kNoOptions, InvertBit},
                                Format::Tiff},
                      CrossCase{{"PngGrayAlpha16ToTiff", Format::Png, 16, 1, true, PNG_COLOR_TYPE_GRAY_ALPHA,
                                 0, kNoOptions, Invert16},
                                Format::Tiff}),
    [](const ::testing::TestParamInfo<CrossCase>& info) { return std::string(info.param.input.name); });

// --- ICC profile and resolution, per format -------------------------------------------------

TEST(Metadata, TiffKeepsIccProfileAndResolution)
{
    ScratchFolder folder;
    TiffFile f;
    f.image = Image(16, 8, 1);
    f.icc = MakeIccProfile("GRAY");
    // Different values for the two directions reveal a swap, and the unit is set to centimetres so
    // that a result rewritten in inches would fail.
    f.resolution = std::array<float, 2>{300, 150};
    f.resolutionUnit = RESUNIT_CENTIMETER;
    WriteTiff(folder / "in.tif", f);
    ASSERT_EQ(RunTool({"invert", folder / "in.tif", folder / "out.tif"}).status, 0);
    const TiffFile got = ReadTiff(folder / "out.tif");
    EXPECT_EQ(got.icc, f.icc);
    EXPECT_EQ(got.resolution, f.resolution);
    EXPECT_EQ(got.resolutionUnit, RESUNIT_CENTIMETER);
}

TEST(Metadata, PngKeepsIccProfileAndResolution)
{
    ScratchFolder folder;
    PngFile f;
    f.image = Image(16, 8, 3);
    f.colourType = PNG_COLOR_TYPE_RGB;
    f.icc = MakeIccProfile("RGB ");
    // About 300 and 150 pixels per inch: 300 / 0.0254 rounds to 11811 and 150 / 0.0254 to 5906.
    // The values must come back as the same integers, so a trip through another unit must not lose
    // a step.
    f.pixelsPerMetre = std::array<uint32_t, 2>{11811, 5906};
    WritePng(folder / "in.png", f);
    ASSERT_EQ(RunTool({"invert", folder / "in.png", folder / "out.png"}).status, 0);
    const PngFile got = ReadPng(folder / "out.png");
    EXPECT_EQ(got.icc, f.icc);
    EXPECT_EQ(got.pixelsPerMetre, f.pixelsPerMetre);
}

TEST(Metadata, JpegKeepsIccProfileAndDensity)
{
    ScratchFolder folder;
    JpegFile f;
    f.image = Image(16, 16, 3);
    f.icc = MakeIccProfile("RGB ");
    // Unit 1 is dots per inch in a JFIF header. It is checked along with the densities, since 72
    // and 96 mean little without it.
    f.densityUnit = 1;
    f.xDensity = 72;
    f.yDensity = 96;
    WriteJpeg(folder / "in.jpg", f);
    ASSERT_EQ(RunTool({"invert", folder / "in.jpg", folder / "out.jpg"}).status, 0);
    const JpegFile got = ReadJpeg(folder / "out.jpg");
    EXPECT_EQ(got.icc, f.icc);
    EXPECT_EQ(got.densityUnit, 1);
    EXPECT_EQ(got.xDensity, 72);
    EXPECT_EQ(got.yDensity, 96);
}

// TIFF gives pixels per inch here and PNG stores whole pixels per metre, so the tool has to
// convert and round: 300 becomes 11811 and 600 becomes 23622.
TEST(Metadata, ResolutionIsConvertedBetweenFormats)
{
    ScratchFolder folder;
    TiffFile f;
    f.image = Image(8, 8, 1);
    f.resolution = std::array<float, 2>{300, 600};  // per inch
    WriteTiff(folder / "in.tif", f);
    ASSERT_EQ(RunTool({"invert", folder / "in.tif", folder / "out.png"}).status, 0);
    // 300 per inch = 300 / 0.0254 per metre.
    EXPECT_EQ(ReadPng(folder / "out.png").pixelsPerMetre,
              (std::array<uint32_t, 2>{static_cast<uint32_t>(std::lround(300 / 0.0254)),
                                       static_cast<uint32_t>(std::lround(600 / 0.0254))}));
}

// --- JPEG-compressed TIFF: lossy, so compared within what recompression costs ----------------

struct MeanErrors {
    double inside = 0, outside = 0;
};

// Mean distance of `got` from the inversion of `before` inside the region and from `before` outside.
MeanErrors ErrorsFromInversion(const Image& got, const Image& before, uint32_t left, uint32_t top,
                               uint32_t width, uint32_t height)
{
    // While the loop runs these fields hold sums; they become means in the two divisions at the
    // end.
    MeanErrors errors;
    size_t insideCount = 0, outsideCount = 0;
    for (uint32_t y = 0; y < before.height; ++y)
        for (uint32_t x = 0; x < before.width; ++x)
            for (uint32_t k = 0; k < before.channels; ++k) {
                // The edges are half-open, as in the --roi option: left 16 and width 32 cover
                // columns 16 to 47.
                const bool inside = x >= left && x < left + width && y >= top && y < top + height;
                const double expected = inside ? 255 - before.at(x, y, k) : before.at(x, y, k);
                (inside ? errors.inside : errors.outside) += std::abs(got.at(x, y, k) - expected);
                ++(inside ? insideCount : outsideCount);
            }
    // Both counts must be above zero, so the region may be neither empty nor the whole picture.
    // For 64 x 48 with 3 channels and a 32 x 16 region they are 1536 and 7680.
    errors.inside /= static_cast<double>(insideCount);
    errors.outside /= static_cast<double>(outsideCount);
    return errors;
}

// A smooth picture: what JPEG keeps well.
Image Smooth(uint32_t width, uint32_t height, uint32_t channels)
{
    Image image(width, height, channels);
    // Nothing clamps the values, so the size must keep them within 255. The largest picture used,
    // 64 x 48 with 3 channels, reaches 40 + 126 + 47 + 40 = 253.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t k = 0; k < channels; ++k) image.at(x, y, k) = 40 + 2 * x + y + 20 * k;
    return image;
}

TEST(TiffJpeg, YcbcrStaysYcbcrJpegAndIsInvertedWithinRecompressionError)
{
    ScratchFolder folder;
    TiffFile f;
    f.image = Smooth(64, 48, 3);
    f.photometric = PHOTOMETRIC_YCBCR;
    f.compression = COMPRESSION_JPEG;
    f.jpegColourModeRgb = true;
    // 48 rows make three strips, and the region's rows 16 to 31 are exactly the second one.
    f.rowsPerStrip = 16;
    WriteTiff(folder / "in.tif", f);
    // The reference is the decoded input, so the loss of the first compression does not count and
    // the errors below measure what the tool's run adds.
    const Image before = ReadTiff(folder / "in.tif").image;
    // The region's edges lie on multiples of 16, so they fall between JPEG blocks, even where
    // colour is stored at half resolution. An edge inside a block would put inverted and kept
    // pixels into the same block and raise both errors.
    const RunResult run = RunTool({"invert", "--roi", "16,16,32,16", folder / "in.tif", folder / "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TiffFile got = ReadTiff(folder / "out.tif");
    EXPECT_EQ(got.photometric, PHOTOMETRIC_YCBCR);
    EXPECT_EQ(got.compression, COMPRESSION_JPEG);
    // ErrorsFromInversion reads the result at the input's coordinates, so a size mismatch has to
    // stop the test first.
    ASSERT_EQ(got.image.samples.size(), before.samples.size());
    const MeanErrors errors = ErrorsFromInversion(got.image, before, 16, 16, 32, 16);
    EXPECT_LT(errors.inside, 2.0);
    EXPECT_LT(errors.outside, 2.0);
}

// --- JPEG: lossy, so compared within what recompression costs ------------------------------

class JpegRoundTrip : public ::testing::TestWithParam<uint32_t> {};

TEST_P(JpegRoundTrip, InvertsInsideTheRegionWithinRecompressionError)
{
    // 1 for grey and 3 for colour. The output must have the same number, so grey may not come back
    // as colour.
    const uint32_t channels = GetParam();
    ScratchFolder folder;
    JpegFile f;
    f.image = Smooth(64, 48, channels);
    WriteJpeg(folder / "in.jpg", f);
    // What the tool reads is the decoded input, not the samples written.
    const Image before = ReadJpeg(folder / "in.jpg").image;
    const RunResult run = RunTool({"invert", "--roi", "16,16,32,16", folder / "in.jpg", folder / "out.jpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    const JpegFile got = ReadJpeg(folder / "out.jpg");
    ASSERT_EQ(got.image.channels, channels);
    const MeanErrors errors = ErrorsFromInversion(got.image, before, 16, 16, 32, 16);
    EXPECT_LT(errors.inside, 2.0);
    EXPECT_LT(errors.outside, 2.0);
}

INSTANTIATE_TEST_SUITE_P(GreyAndColour, JpegRoundTrip, ::testing::Values(1u, 3u));

// libtiff reads tiles of a width that is not a multiple of 16 (with a warning). At one bit a
// pixel such a tile can start inside a byte; the reader copied it to the byte before, over its
// neighbour's pixels.
TEST(TiffInput, BilevelTilesThatStartInsideAByteKeepTheirPlace)
{
    // These hide the sizes used by the tests above. Tiles start at columns 0, 6, 12 and 18, so
    // three of the four start inside a byte, and the last has just 2 columns in the picture. Three
    // rows need two rows of tiles, the second half outside, which makes 8 tiles.
    constexpr uint32_t kWidth = 20, kHeight = 3, kTileWidth = 6, kTileHeight = 2;
    // Repeats every 7 columns while tiles are 6 wide, so neighbouring tiles differ and a tile in
    // the wrong place shows.
    auto pixel = [](uint32_t x, uint32_t y) { return (x * 3 + y * 5) % 7 < 3; };
    // Tiles, left to right and top to bottom, one byte a tile row; pixels past the image are 0.
    std::vector<uint8_t> tiles;
    for (uint32_t ty = 0; ty < kHeight; ty += kTileHeight)
        for (uint32_t tx = 0; tx < kWidth; tx += kTileWidth)
            for (uint32_t r = 0; r < kTileHeight; ++r) {
                // The leftmost pixel goes to the highest bit. The first tile row has pixels 0, 3
                // and 5 set, which gives 0x80 + 0x10 + 0x04 = 0x94; the two lowest bits are
                // padding.
                uint8_t byte = 0;
                for (uint32_t c = 0; c < kTileWidth; ++c)
                    if (tx + c < kWidth && ty + r < kHeight && pixel(tx + c, ty + r)) byte |= 0x80 >> c;
                tiles.push_back(byte);
            }
    // A tile row is one byte, so a tile takes kTileHeight bytes: 16 / 2 = 8 tiles.
    const auto count = static_cast<uint32_t>(tiles.size() / kTileHeight);
    // A little-endian TIFF: header, tile data, offsets and byte counts, then the directory.
    std::vector<uint8_t> file;
    // The last four bytes are the position of the directory, left at zero until it is known and
    // filled in below.
    for (uint8_t byte : {'I', 'I', '*', '\0', '\0', '\0', '\0', '\0'}) file.push_back(byte);
    auto put32 = [&](std::vector<uint8_t>& to, uint32_t v) {
        for (int i = 0; i < 4; ++i) to.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    for (uint8_t byte : tiles) file.push_back(byte);
    // The positions are noted just before each array is appended: 8 + 16 = 24 for the offsets, 24
    // + 32 = 56 for the byte counts and 88 for the directory. Moving an append without its
    // position breaks the file.
    const auto offsets = static_cast<uint32_t>(file.size());
    // Tile data begins right after the 8-byte header, so tile t is at 8 + 2t.
    for (uint32_t t = 0; t < count; ++t) put32(file, 8 + t * kTileHeight);
    const auto counts = static_cast<uint32_t>(file.size());
    for (uint32_t t = 0; t < count; ++t) put32(file, kTileHeight);
    const auto directory = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(directory >> (8 * i));
    // Tag, field type (3 for 16-bit, 4 for 32-bit), count, and value. TIFF wants the tags in
    // ascending order. The last two entries have 8 values of four bytes, too many for the value
    // field, so it holds the position of the array instead.
    const std::array<std::array<uint32_t, 4>, 11> entries = {{
        {256, 3, 1, kWidth},
        {257, 3, 1, kHeight},
        {258, 3, 1, 1},  // size, 1 bit
        {259, 3, 1, 1},
        {262, 3, 1, 1},
        {277, 3, 1, 1},  // none, min-is-black
        {284, 3, 1, 1},
        {322, 3, 1, kTileWidth},
        {323, 3, 1, kTileHeight},
        {324, 4, count, offsets},
        {325, 4, count, counts},
    }};
    // The entry count is a 16-bit number, low byte first; 11 fits in the low byte.
    file.push_back(static_cast<uint8_t>(entries.size()));
    file.push_back(0);
    for (const auto& [tag, type, n, value] : entries) {
        file.insert(file.end(), {static_cast<uint8_t>(tag), static_cast<uint8_t>(tag >> 8),
                                 static_cast<uint8_t>(type), 0});
        put32(file, n);
        put32(file, value);  // a short value in the low half, little-endian
    }
    // Zero ends the chain of directories.
    put32(file, 0);

    ScratchFolder folder;
    WriteBytes(folder / "in.tif", file);
    const RunResult run = RunTool({"invert", folder / "in.tif", folder / "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Image got = ReadTiff(folder / "out.tif").image;
    ASSERT_EQ(got.width, kWidth);
    ASSERT_EQ(got.height, kHeight);
    // A set pixel was stored as 1, so after the inversion it must read 0, and a clear one 1.
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) EXPECT_EQ(got.at(x, y), pixel(x, y) ? 0 : 1) << x << "," << y;
}

TEST(JpegOutput, KeepsTheQuantisationOfItsInput)
{
    ScratchFolder folder;
    JpegFile f;
    f.image = Smooth(32, 32, 3);
    // Away from libjpeg's default of 75, so an output written with default tables would not match
    // the input's.
    f.quality = 40;
    WriteJpeg(folder / "in.jpg", f);
    ASSERT_EQ(RunTool({"invert", folder / "in.jpg", folder / "out.jpg"}).status, 0);
    const std::vector<std::array<uint16_t, 64>> before = ReadJpeg(folder / "in.jpg").quantTables;
    // Also makes sure the comparison below is not between two empty lists.
    ASSERT_EQ(before.size(), 2u);  // luminance and chrominance
    EXPECT_EQ(ReadJpeg(folder / "out.jpg").quantTables, before);
}

// The decoder takes a zero quantisation step, which the encoder would divide by (the tool died
// of a floating-point exception): such a table is replaced by the default one.
TEST(JpegOutput, AZeroQuantisationStepInTheInputGivesTheDefaultTable)
{
    ScratchFolder folder;
    JpegFile f;
    f.image = Smooth(16, 16, 1);
    WriteJpeg(folder / "in.jpg", f);
    std::vector<uint8_t> bytes = ReadBytes(folder / "in.jpg");
    // Looks for the first quantisation table marker, 0xFF 0xDB. If there is none the search stops
    // at the last byte, and the assertion below then fails before anything is overwritten.
    size_t dqt = 0;
    while (dqt + 1 < bytes.size() && !(bytes[dqt] == 0xFF && bytes[dqt + 1] == 0xDB)) ++dqt;
    ASSERT_LT(dqt + 5 + 64, bytes.size()) << "no quantisation table";
    bytes[dqt + 5 + 63] = 0;  // after marker, length and precision/slot: the last 8-bit step
    WriteBytes(folder / "in.jpg", bytes);

    const RunResult run = RunTool({"invert", folder / "in.jpg", folder / "out.jpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    const JpegFile got = ReadJpeg(folder / "out.jpg");
    // A grey picture needs one table. The steps are then required to be nonzero, which is what the
    // encoder's division depends on.
    ASSERT_EQ(got.quantTables.size(), 1u);
    for (uint16_t step : got.quantTables[0]) EXPECT_NE(step, 0);
}

}  // namespace
}  // namespace tooltest
