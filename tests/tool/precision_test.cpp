// precision_test.cpp - the tool on 12-bit, 16-bit and float files: the full-width forms by
// default (a 16-bit picture inverted is 65535 - v bit for bit, despeckle at its largest threshold
// changes nothing, float pictures in [0, 1] stay there with their values where the definitions
// put them), --legacy-precision giving exactly what the library's 8-bit calls give, and a PNG
// whose sBIT chunk says 12 significant bits read as 12-bit
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>

#include "tavenh32.h"
#include "tool_files.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

constexpr uint32_t kWidth = 41, kHeight = 29;

// Samples 0..maximum in a reproducible order, with 0 and the maximum among them; specks of the
// extremes in runs of one value, so that despeckle has something to replace.
Image Samples(uint32_t channels, double maximum, bool whole, uint32_t seed)
{
    Image image(kWidth, kHeight, channels);
    uint32_t state = seed;
    for (size_t i = 0; i < image.samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double unit = (state >> 8) / double(1u << 24);
        image.samples[i] = whole ? std::floor(unit * (maximum + 1)) : static_cast<float>(unit * maximum);
    }
    image.samples[0] = 0;
    image.samples[1] = maximum;
    for (uint32_t y = 10; y < 20; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            for (uint32_t c = 0; c < channels; ++c)
                image.at(x, y, c) = (x + y) % 7 == 0 ? maximum
                                    : whole          ? std::floor(maximum / 2)
                                                     : maximum / 2;
    if (!whole)  // as a float file holds them
        for (double& v : image.samples) v = static_cast<float>(v);
    return image;
}

TiffFile Tiff(const Image& image, uint16_t bits, bool isFloat)
{
    TiffFile f;
    f.image = image;
    f.bits = bits;
    f.sampleFormat = isFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
    if (image.channels == 3) f.photometric = PHOTOMETRIC_RGB;
    return f;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

RunResult RunOperation(const std::string& operation, const std::vector<std::string>& options,
                       const std::string& in, const std::string& out)
{
    std::vector<std::string> args = Words(operation);
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"--force", in, out});
    return RunTool(args);
}

// --- Full width by default ------------------------------------------------------------------------

struct InvertCase {
    const char* name;
    uint16_t bits;
    bool png;
    std::vector<std::string> options;
};

std::ostream& operator<<(std::ostream& out, const InvertCase& c)
{
    return out << c.name;
}

class FullWidthInvert : public ::testing::TestWithParam<InvertCase> {};

// v becomes 2^bits - 1 - v, bit for bit, also with threads (bands of rows: workflow_test).
TEST_P(FullWidthInvert, IsTheComplementBitForBit)
{
    const InvertCase& c = GetParam();
    ScratchFolder folder;
    const double top = std::pow(2.0, c.bits) - 1;
    const Image image = Samples(1, top, true, 3);
    const std::string in = folder / (c.png ? "in.png" : "in.tif"),
                      out = folder / (c.png ? "out.png" : "out.tif");
    if (c.png) {
        PngFile f;
        f.image = image;
        f.bitDepth = 16;
        WritePng(in, f);
    } else {
        WriteTiff(in, Tiff(image, c.bits, false));
    }
    const RunResult run = RunOperation("invert", c.options, in, out);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const Image got = c.png ? ReadPng(out).image : ReadTiff(out).image;
    ASSERT_EQ(got.samples.size(), image.samples.size());
    for (size_t i = 0; i < image.samples.size(); ++i)
        ASSERT_EQ(got.samples[i], top - image.samples[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullWidthInvert,
                         ::testing::Values(InvertCase{"Tiff16", 16, false, {}},
                                           InvertCase{"Tiff12", 12, false, {}},
                                           InvertCase{"Png16", 16, true, {}},
                                           InvertCase{"Tiff16ThreeThreads", 16, false, {"--threads", "3"}}),
                         [](const ::testing::TestParamInfo<InvertCase>& info) {
                             return std::string(info.param.name);
                         });

struct KindCase {
    const char* name;
    uint16_t bits;
    uint32_t channels;
    bool isFloat;
    double maximum;         // largest sample
    const char* threshold;  // the largest: at or above every difference of two samples
};

std::ostream& operator<<(std::ostream& out, const KindCase& c)
{
    return out << c.name;
}

class LargestThreshold : public ::testing::TestWithParam<KindCase> {};

// "replaces nothing": every sample comes back as it was, in every window, on every kind.
TEST_P(LargestThreshold, DespeckleChangesNoPixel)
{
    const KindCase& c = GetParam();
    ScratchFolder folder;
    const Image image = Samples(c.channels, c.maximum, !c.isFloat, 5);
    WriteTiff(folder / "in.tif", Tiff(image, c.bits, c.isFloat));
    for (const char* window : {"3", "5", "7"}) {
        const RunResult run =
            RunOperation(std::string("despeckle --window ") + window + " --threshold " + c.threshold, {},
                         folder / "in.tif", folder / "out.tif");
        ASSERT_EQ(run.status, 0) << run.err;
        const Image got = ReadTiff(folder / "out.tif").image;
        ASSERT_EQ(got.samples.size(), image.samples.size());
        for (size_t i = 0; i < image.samples.size(); ++i)
            ASSERT_EQ(got.samples[i], image.samples[i]) << "window " << window << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, LargestThreshold,
                         ::testing::Values(KindCase{"Bilevel", 1, 1, false, 1, "255"},
                                           KindCase{"Grey8", 8, 1, false, 255, "255"},
                                           KindCase{"Rgb24", 8, 3, false, 255, "255"},
                                           KindCase{"Grey12", 12, 1, false, 4095, "4095"},
                                           KindCase{"Grey16", 16, 1, false, 65535, "65535"},
                                           KindCase{"Rgb48", 16, 3, false, 65535, "65535"},
                                           KindCase{"Float", 32, 1, true, 1000.5, "1000.5"},
                                           KindCase{"FloatInfinite", 32, 1, true, 3e38, "inf"}),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

// Float pictures in [0, 1]: what comes out stays in [0, 1], and where the definitions say.
TEST(FullWidthFloat, ZeroToOneStaysThereWithTheDefinitionsValues)
{
    ScratchFolder folder;
    const Image image = Samples(1, 1.0, false, 9);
    WriteTiff(folder / "in.tif", Tiff(image, 32, true));
    const std::string in = folder / "in.tif", out = folder / "out.tif";
    const auto each = [&](const std::string& operation, const std::function<double(double)>& definition) {
        const RunResult run = RunOperation(operation, {}, in, out);
        ASSERT_EQ(run.status, 0) << operation << ": " << run.err;
        const Image got = ReadTiff(out).image;
        ASSERT_EQ(got.samples.size(), image.samples.size());
        for (size_t i = 0; i < got.samples.size(); ++i) {
            ASSERT_GE(got.samples[i], 0) << operation << ", sample " << i;
            ASSERT_LE(got.samples[i], 1) << operation << ", sample " << i;
            if (definition) {
                ASSERT_EQ(got.samples[i], definition(image.samples[i])) << operation << ", sample " << i;
            }
        }
    };
    // The range is [0, 1]: (0 + 1) - v, computed in double and rounded to a float.
    each("invert", [](double v) { return double(static_cast<float>(1.0 - v)); });
    // Four levels 0, 1/3, 2/3, 1, each for a quarter of the range.
    each("posterize --bits 2", [](double v) {
        const double q = std::min(3.0, std::floor(v * 4));
        return double(static_cast<float>(q / 3));
    });
    each("pixelize --block 3x2", nullptr);
    each("filter --kind sobel", nullptr);
    each("filter --kind lines", nullptr);
    each("despeckle --window 5 --threshold 0.25", nullptr);
    each("despeckle", nullptr);
}

// --- The 8-bit forms --------------------------------------------------------------------------------

// The library's pixels of `image` after `call` on an image of `type` holding them.
std::vector<double> AfterCall(const Image& image, int32_t type, const std::function<int32_t(TavImage)>& call)
{
    TavImage handle =
        TavImgCreate(type, static_cast<int32_t>(image.width), static_cast<int32_t>(image.height));
    EXPECT_NE(handle, nullptr);
    if (handle == nullptr) return {};
    for (uint32_t y = 0; y < image.height; ++y) {
        void* row = TavImgPixelRow(handle, static_cast<int32_t>(y));
        for (uint32_t x = 0; x < image.width; ++x) {
            if (type == TAV_PIX_FLOAT)
                static_cast<float*>(row)[x] = static_cast<float>(image.at(x, y));
            else
                static_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(image.at(x, y));
        }
    }
    EXPECT_EQ(call(handle), TAV_OK);
    std::vector<double> samples;
    for (uint32_t y = 0; y < image.height; ++y) {
        const void* row = TavImgPixelRow(handle, static_cast<int32_t>(y));
        for (uint32_t x = 0; x < image.width; ++x)
            samples.push_back(type == TAV_PIX_FLOAT ? double(static_cast<const float*>(row)[x])
                                                    : double(static_cast<const uint16_t*>(row)[x]));
    }
    TavImgDestroy(handle);
    return samples;
}

struct LegacyCase {
    const char* operation;
    std::function<int32_t(TavImage)> ten;
};

constexpr const char* kLegacyNote =
    "tavenh: --legacy-precision: 12-bit, 16-bit and float samples are reduced to 8-bit precision by the "
    "8-bit forms of the operations\n";

// Each operation with a full-width form, on 12-bit, 16-bit and float pictures: the bytes the
// library's 8-bit call gives on the same pixels, and the one line that says so.
TEST(LegacyPrecision, GivesExactlyTheEightBitCallsResults)
{
    const LegacyCase cases[] = {
        {"invert", [](TavImage i) { return TavInvert(i, 1, 1, 1, nullptr); }},
        {"posterize --bits 3", [](TavImage i) { return TavPosterize(i, 1, 1, 1, 3, nullptr); }},
        {"despeckle --window 5 --threshold 20", [](TavImage i) { return TavDespeckle(i, 5, 20, nullptr); }},
        {"despeckle", [](TavImage i) { return TavDespeckle(i, 3, 32, nullptr); }},
        {"pixelize --block 3x4", [](TavImage i) { return TavPixelize(i, 1, 1, 1, 3, 4, nullptr); }},
        {"filter --kind sobel", [](TavImage i) { return TavFilter(i, TAV_FILTER_SOBEL, nullptr); }},
        {"filter --kind direction", [](TavImage i) { return TavFilter(i, TAV_FILTER_DIRECTION, nullptr); }},
    };
    const struct {
        const char* name;
        int32_t type;
        uint16_t bits;
        double maximum;
    } kinds[] = {{"12-bit", TAV_PIX_GRAY12, 12, 4095},
                 {"16-bit", TAV_PIX_GRAY16, 16, 65535},
                 {"float", TAV_PIX_FLOAT, 32, 700.75}};
    ScratchFolder folder;
    for (const auto& kind : kinds) {
        const bool isFloat = kind.type == TAV_PIX_FLOAT;
        Image image = Samples(1, kind.maximum, !isFloat, 21);
        if (isFloat)
            for (double& v : image.samples) v = static_cast<float>(v - 150.25);  // negatives too
        WriteTiff(folder / "in.tif", Tiff(image, kind.bits, isFloat));
        for (const LegacyCase& c : cases) {
            const RunResult run =
                RunOperation(c.operation, {"--legacy-precision"}, folder / "in.tif", folder / "out.tif");
            ASSERT_EQ(run.status, 0) << kind.name << ", " << c.operation << ": " << run.err;
            EXPECT_EQ(run.err, kLegacyNote) << kind.name << ", " << c.operation;
            const std::vector<double> expected = AfterCall(image, kind.type, c.ten);
            EXPECT_TRUE(ReadTiff(folder / "out.tif").image.samples == expected)
                << kind.name << ", " << c.operation;
        }
    }
}

// One line for the whole run: a chain's steps and a batch's files say it once.
TEST(LegacyPrecision, SaysSoOnceARun)
{
    ScratchFolder folder;
    WriteTiff(folder / "a.tif", Tiff(Samples(1, 65535, true, 1), 16, false));
    WriteTiff(folder / "b.tif", Tiff(Samples(1, 65535, true, 2), 16, false));
    RunResult run = RunTool({"chain", "--legacy-precision", "invert", "despeckle", "posterize --bits 2",
                             folder / "a.tif", folder / "c.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, kLegacyNote);
    std::filesystem::create_directory(folder / "out");
    run = RunTool(
        {"invert", "--legacy-precision", "--output-dir", folder / "out", folder / "a.tif", folder / "b.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, std::string(kLegacyNote) + "tavenh: 2 written, 0 failed\n");
    // 8-bit samples lose nothing: nothing to say.
    WriteTiff(folder / "g.tif", Tiff(Samples(1, 255, true, 3), 8, false));
    run = RunTool({"invert", "--legacy-precision", folder / "g.tif", folder / "h.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

// --- 12 significant bits in a 16-bit PNG ----------------------------------------------------------

// A 16-bit PNG of `image`'s samples (grey or RGB) with an sBIT chunk of `bits`; with `scale12`
// the samples are 12-bit values scaled up as the PNG rules suggest (the high bits repeated below).
void WriteSixteenBitPng(const std::string& path, const Image& image, png_color_8 bits, bool scale12)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng failed";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, image.width, image.height, 16,
                 image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sBIT(png, info, &bits);
    png_write_info(png, info);
    std::vector<png_byte> row(2 * size_t{image.width} * image.channels);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t i = 0; i < image.width * image.channels; ++i) {
            const auto v = static_cast<uint32_t>(image.samples[size_t{y} * image.width * image.channels + i]);
            const uint32_t stored = scale12 ? v << 4 | v >> 8 : v;
            row[2 * i] = static_cast<png_byte>(stored >> 8);
            row[2 * i + 1] = static_cast<png_byte>(stored & 0xFF);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void WriteScaledGray12Png(const std::string& path, const Image& image)
{
    WriteSixteenBitPng(path, image, png_color_8{0, 0, 0, 12, 0}, true);
}

// The grey significant bits of a PNG's sBIT chunk, or 0 without one.
int SignificantGreyBits(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    int bits = -1;
    if (!setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_color_8p sbit = nullptr;
        bits = png_get_sBIT(png, info, &sbit) & PNG_INFO_sBIT ? sbit->gray : 0;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return bits;
}

TEST(SignificantBits, APngOfTwelveIsReadAsTwelveBit)
{
    ScratchFolder folder;
    const Image image = Samples(1, 4095, true, 13);
    WriteScaledGray12Png(folder / "in.png", image);

    RunResult run = RunTool({"info", folder / "in.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("grey, 16 bits per sample (12 significant, read as 12-bit grey)"),
              std::string::npos)
        << run.out;

    // As 12-bit: inverted to 4095 - v; a TIFF holds them as 12-bit samples.
    run = RunTool({"invert", folder / "in.png", folder / "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TiffFile tiff = ReadTiff(folder / "out.tif");
    EXPECT_EQ(tiff.bits, 12);
    for (size_t i = 0; i < image.samples.size(); ++i)
        ASSERT_EQ(tiff.image.samples[i], 4095 - image.samples[i]) << "sample " << i;

    // A PNG again: 16-bit samples scaled the same way, with the sBIT chunk, read back as they were.
    run = RunTool({"invert", folder / "in.png", folder / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(SignificantGreyBits(folder / "out.png"), 12);
    const Image png = ReadPng(folder / "out.png").image;
    for (size_t i = 0; i < image.samples.size(); ++i) {
        const auto v = static_cast<uint32_t>(4095 - image.samples[i]);
        ASSERT_EQ(png.samples[i], double(v << 4 | v >> 8)) << "sample " << i;
    }
    run = RunTool({"invert", folder / "out.png", folder / "back.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadTiff(folder / "back.tif").image.samples == image.samples);

    // --gray12 takes the samples as they stand instead: scaled ones are above 4095.
    run = RunTool({"invert", "--gray12", folder / "in.png", folder / "g.png"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("is above 4095"), std::string::npos) << run.err;
}

// 16-bit colour, which the tool holds as three planes of grey, reports its colour bits.
TEST(SignificantBits, InfoReportsTheColourBitsOfSixteenBitRgb)
{
    ScratchFolder folder;
    WriteSixteenBitPng(folder / "in.png", Samples(3, 65535, true, 17), png_color_8{10, 11, 10, 0, 0}, false);
    const RunResult run = RunTool({"info", folder / "in.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("RGB colour, 16 bits per sample (11 significant)"), std::string::npos) << run.out;
}

// A TIFF's SMaxSampleValue below the top of its samples' bits is what it has for significant bits:
// info says so, and the samples are read at their stored width as before.
TEST(SignificantBits, InfoReportsATiffsLargestSampleValue)
{
    ScratchFolder folder;
    const std::string path = folder / "in.tif";
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, 4095.0);
    uint16_t row[4] = {0, 100, 4000, 4095};
    for (uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(tiff, row, y, 0);
    TIFFClose(tiff);
    RunResult run = RunTool({"info", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("grey, 16 bits per sample (12 significant by SMaxSampleValue 4095)"),
              std::string::npos)
        << run.out;
    run = RunTool({"info", "--json", path});
    EXPECT_NE(run.out.find("\"bitsPerSample\": 16, \"significantBits\": 12, \"readAs\": null"),
              std::string::npos)
        << run.out;
    run = RunTool({"invert", path, folder / "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadTiff(folder / "out.tif").image.samples,
              (std::vector<double>{65535, 65435, 61535, 61440, 65535, 65435, 61535, 61440}));
}

}  // namespace
}  // namespace tooltest
