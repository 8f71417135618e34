// workflow_test.cpp - real workflows end to end: a picture cut into bands for several threads
// gives the bytes of one call, for every operation and kind of pixels; chains of operations give
// what the operations run one after another give, with one decode and one encode; the progress
// bar over a chain and a batch
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tool_files.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

// Samples from `lowest` to `highest`, reproducible.
Image Noise(uint32_t width, uint32_t height, uint32_t channels, double lowest, double highest, uint32_t seed,
            bool whole = true)
{
    Image image(width, height, channels);
    uint32_t state = seed;
    for (double& v : image.samples) {
        state = state * 1664525u + 1013904223u;
        const double unit = (state >> 8) / double(1 << 24);
        v = whole ? lowest + std::floor(unit * (highest - lowest + 1)) : lowest + unit * (highest - lowest);
    }
    return image;
}

// Splits "a b c" at spaces.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t space = text.find(' ', start);
        if (space == std::string::npos) space = text.size();
        if (space > start) words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

// --- Bands -------------------------------------------------------------------------------------

// A kind of pixels as a TIFF file holds it, and the operations that take it.
struct Layout {
    const char* name;
    uint32_t channels;
    uint16_t bits, photometric, sampleFormat;
    double lowest, highest;
    bool filters, despeckle, equalize;
    uint32_t rowBytes;  // of a row of the decoded picture (rows start on 64-byte boundaries)
};

constexpr uint32_t kWidth = 61, kHeight = 1500;

constexpr Layout kLayouts[] = {
    {"Bilevel", 1, 1, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, 0, 1, false, true, false, 64},
    {"Grey8", 1, 8, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, 0, 255, true, true, true, 64},
    {"Palette", 1, 8, PHOTOMETRIC_PALETTE, SAMPLEFORMAT_UINT, 0, 255, false, false, true, 64},
    {"Rgb24", 3, 8, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, 0, 255, true, true, true, 192},
    {"Grey12", 1, 12, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, 0, 4095, true, true, true, 128},
    {"Grey16", 1, 16, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_UINT, 0, 65535, true, true, true, 128},
    {"Float", 1, 32, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP, -700.25, 900.5, true, true, true, 256},
    {"Rgb48", 3, 16, PHOTOMETRIC_RGB, SAMPLEFORMAT_UINT, 0, 65535, true, true, false, 3 * 128},
};

TiffFile Picture(const Layout& layout, uint32_t seed)
{
    TiffFile f;
    f.image = Noise(kWidth, kHeight, layout.channels, layout.lowest, layout.highest, seed,
                    layout.sampleFormat != SAMPLEFORMAT_IEEEFP);
    f.bits = layout.bits;
    f.photometric = layout.photometric;
    f.sampleFormat = layout.sampleFormat;
    if (layout.photometric == PHOTOMETRIC_PALETTE)
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 256; ++i)
                f.colormap.push_back(static_cast<uint16_t>(((i * (c + 3) * 37) & 0xFF) * 257));
    // Runs of one value, so that despeckle has specks to find and pixelize blocks of one value.
    for (uint32_t y = 100; y < 140; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            if ((x + y) % 9 != 0)
                for (uint32_t c = 0; c < layout.channels; ++c) f.image.at(x, y, c) = layout.lowest;
    return f;
}

class Bands : public ::testing::TestWithParam<Layout> {};

// Each operation with 2 and 7 threads, and in bands of rows from the file to the file (a memory
// limit of three fifths of the picture) with 1 and 7 threads, against one thread (the picture is
// far smaller than a band: one library call on all of it), on the whole picture and on a region
// that starts on an odd row and column: the same bytes. Palette pictures are read whole, equalize
// needs the whole picture's histogram and the filters on float samples the range of its values,
// as do invert and posterize at full width: they have no bands of rows.
TEST_P(Bands, GiveTheBytesOfOneCall)
{
    const Layout& layout = GetParam();
    ScratchFolder folder;
    WriteTiff(folder / "in.tif", Picture(layout, 7));
    // A SOURCE smaller than the picture, read whole beside the bands.
    TiffFile source = Picture(layout, 99);
    source.image.height = 150;
    source.image.samples.resize(size_t{kWidth} * 150 * layout.channels);
    WriteTiff(folder / "source.tif", source);
    const struct {
        const char* operation;
        bool applies;
    } operations[] = {
        {"invert", true},
        {"invert --legacy-precision", true},
        {"posterize --bits 3", true},
        {"posterize --bits 3 --legacy-precision", true},
        {"equalize", layout.equalize},
        {"equalize --mode auto", layout.equalize},
        {"sharpen --strength 7", layout.filters},
        {"blur --strength 10", layout.filters},
        {"filter --kind sobel", layout.filters},
        {"filter --kind direction", layout.filters},
        {"filter --kind compass-nw", layout.filters},
        {"despeckle --window 3 --threshold 10", layout.despeckle},
        {"despeckle --window 7 --threshold 0", layout.despeckle},
        {"pixelize --block 5x7", true},
        {"pixelize --block 3x40", true},
        {"merge --mode nor --source-roi 4,9,50,140", layout.sampleFormat != SAMPLEFORMAT_IEEEFP},
        {"merge --mode copy", true},
    };
    const std::string limit = std::to_string(uint64_t{kHeight} * layout.rowBytes * 3 / 5);
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool inBands;
    } ways[] = {
        {"one thread", {"--threads", "1"}, false},
        {"2 threads", {"--threads", "2"}, false},
        {"7 threads", {"--threads", "7"}, false},
        {"bands of rows", {"--threads", "1", "--memory-limit", limit}, true},
        {"bands of rows, 7 threads", {"--threads", "7", "--memory-limit", limit}, true},
    };
    for (const auto& [operation, applies] : operations) {
        if (!applies) continue;
        const std::string words = operation;
        const bool filter =
            words.starts_with("sharpen") || words.starts_with("blur") || words.starts_with("filter");
        // At full width, invert and posterize place float results by the whole picture's range.
        const bool byRange = (words.starts_with("invert") || words.starts_with("posterize")) &&
                             !words.ends_with("--legacy-precision");
        const bool whole = layout.photometric == PHOTOMETRIC_PALETTE || words.starts_with("equalize") ||
                           ((filter || byRange) && layout.sampleFormat == SAMPLEFORMAT_IEEEFP);
        for (const char* roi : {"", "3,37,50,1241"}) {
            std::string one;
            for (const auto& way : ways) {
                if (way.inBands && whole) continue;
                std::vector<std::string> args = Words(operation);
                if (args.front() == "merge") args.push_back(folder / "source.tif");
                if (*roi) args.insert(args.end(), {"--roi", roi});
                const std::string out = folder / "out.tif";
                args.insert(args.end(), way.options.begin(), way.options.end());
                args.insert(args.end(), {"--force", folder / "in.tif", out});
                const RunResult run = RunTool(args);
                ASSERT_EQ(run.status, 0)
                    << operation << " --roi '" << roi << "', " << way.name << ": " << run.err;
                const std::vector<uint8_t> bytes = ReadBytes(out);
                const std::string text(bytes.begin(), bytes.end());
                if (one.empty())
                    one = text;
                else
                    EXPECT_TRUE(text == one) << operation << " --roi '" << roi << "', " << way.name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Bands, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

// --- Bands of rows from file to file -------------------------------------------------------------

// Runs `args` then INPUT OUTPUT with and without a memory limit too small for the whole picture:
// the same bytes.
void SameInBands(std::vector<std::string> args, const std::string& in, const std::string& limit,
                 const ScratchFolder& folder, const std::string& outputName)
{
    const std::string whole = folder / ("whole-" + outputName), banded = folder / ("banded-" + outputName);
    std::vector<std::string> wholeArgs = args, bandedArgs = args;
    wholeArgs.insert(wholeArgs.end(), {"--force", in, whole});
    bandedArgs.insert(bandedArgs.end(), {"--memory-limit", limit, "--force", in, banded});
    RunResult run = RunTool(wholeArgs);
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunTool(bandedArgs);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadBytes(whole) == ReadBytes(banded)) << args.front() << " to " << outputName;
}

TEST(FileInBands, ChainsPngAlphaTilesAndPremultipliedAlphaGiveTheWholePicturesBytes)
{
    ScratchFolder folder;
    // A chain whose steps read different rows around them, on a region, with a SOURCE.
    TiffFile grey;
    grey.image = Noise(50, 900, 1, 0, 255, 3);
    grey.rowsPerStrip = 7;
    WriteTiff(folder / "grey.tif", grey);
    TiffFile logo;
    logo.image = Noise(20, 30, 1, 0, 255, 4);
    WriteTiff(folder / "logo.tif", logo);
    const std::vector<std::string> chain = {"chain",
                                            "despeckle --window 7 --threshold 10",
                                            "pixelize --block 5x7 --roi 1,33,40,800",
                                            "merge --mode or --roi 9,400,20,30 " + folder / "logo.tif",
                                            "sharpen --strength 9",
                                            "--threads",
                                            "3"};
    for (const char* out : {"chain.tif", "chain.png"})
        SameInBands(chain, folder / "grey.tif", "20K", folder, out);

    // 16-bit grey with alpha, and 8-bit colour with alpha, in PNG.
    PngFile greyAlpha;
    greyAlpha.image = Noise(40, 700, 2, 0, 65535, 5);
    greyAlpha.bitDepth = 16;
    greyAlpha.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    WritePng(folder / "ga.png", greyAlpha);
    PngFile rgba;
    rgba.image = Noise(40, 700, 4, 0, 255, 6);
    rgba.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    WritePng(folder / "rgba.png", rgba);
    for (const char* in : {"ga.png", "rgba.png"})
        for (const char* out : {"out.png", "out.tif"})
            SameInBands({"chain", "invert", "despeckle --window 5", "--threads", "2"}, folder / in, "40K",
                        folder, std::string(in) + out);

    // Tiles, whose rows come 16 at a time, and colour premultiplied by alpha.
    TiffFile tiled;
    tiled.image = Noise(70, 600, 3, 0, 255, 7);
    tiled.photometric = PHOTOMETRIC_RGB;
    tiled.tileSize = 16;
    WriteTiff(folder / "tiled.tif", tiled);
    SameInBands({"sharpen"}, folder / "tiled.tif", "60K", folder, "tiled.tif");
    TiffFile premultiplied;
    premultiplied.image = Noise(40, 600, 4, 0, 255, 8);
    for (uint32_t y = 0; y < 600; ++y)
        for (uint32_t x = 0; x < 40; ++x)
            for (uint32_t c = 0; c < 3; ++c)
                premultiplied.image.at(x, y, c) =
                    std::min(premultiplied.image.at(x, y, c), premultiplied.image.at(x, y, 3));
    premultiplied.photometric = PHOTOMETRIC_RGB;
    premultiplied.extraSample = EXTRASAMPLE_ASSOCALPHA;
    WriteTiff(folder / "premultiplied.tif", premultiplied);
    SameInBands({"invert"}, folder / "premultiplied.tif", "40K", folder, "premultiplied.tif");
}

TEST(FileInBands, WhatCannotGoThroughInBandsSaysWhy)
{
    ScratchFolder folder;
    TiffFile grey;
    grey.image = Noise(64, 600, 1, 0, 255, 9);
    WriteTiff(folder / "grey.tif", grey);
    JpegFile photo;
    photo.image = Noise(64, 600, 1, 0, 255, 10);
    WriteJpeg(folder / "photo.jpg", photo);
    PngFile interlaced;
    interlaced.image = Noise(200, 200, 1, 0, 255, 11);
    interlaced.interlace = PNG_INTERLACE_ADAM7;
    WritePng(folder / "interlaced.png", interlaced);
    TiffFile logo;
    logo.image = Noise(200, 100, 1, 0, 255, 12);
    WriteTiff(folder / "logo.tif", logo);
    const struct {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{"equalize", folder / "grey.tif", folder / "out.tif"},
         "equalize needs the histogram of the whole picture"},
        {{"invert", folder / "grey.tif", folder / "out.jpg"}, "JPEG files are written whole"},
        {{"invert", folder / "photo.jpg", folder / "out.tif"}, "JPEG files are read whole"},
        // The file would fit the limit, but not beside the SOURCE held for the whole run: refused at
        // once rather than waiting for room that never comes.
        {{"merge", "--mode", "or", folder / "logo.tif", folder / "interlaced.png", folder / "out.tif"},
         "merge's SOURCE takes; it cannot go through in bands: an interlaced PNG file is read whole"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--memory-limit", args.front() == "merge" ? "100K" : "30K"});
        const RunResult run = RunTool(args);
        EXPECT_EQ(run.status, 3) << c.why << "\n" << run.err;
        EXPECT_NE(run.err.find("over the memory limit"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    }
    EXPECT_EQ(folder.Names(),
              (std::vector<std::string>{"grey.tif", "interlaced.png", "logo.tif", "photo.jpg"}));
}

// A picture larger than the address space the tool may take goes through, in bands.
TEST(FileInBands, APictureLargerThanTheToolsAddressSpace)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
    ScratchFolder folder;
    constexpr uint32_t kSide = 16384, kRows = 24576;  // 384 MiB of 8-bit grey
    const std::string in = folder / "large.tif";
    {
        TIFF* tiff = TIFFOpen(in.c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, kRows);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 64);
        std::vector<uint8_t> row(kSide);
        for (uint32_t y = 0; y < kRows; ++y) {
            std::fill(row.begin(), row.end(), static_cast<uint8_t>(y));
            ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), y, 0), 1);
        }
        TIFFClose(tiff);
    }
    RunOptions limits;
    limits.addressSpaceLimit = 256l << 20;
    const RunResult run =
        RunTool({"invert", "--threads", "1", "--compression-level", "1", in, folder / "out.tif"}, limits);
    ASSERT_EQ(run.status, 0) << run.err;
    TIFF* out = TIFFOpen((folder / "out.tif").c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::vector<uint8_t> row(kSide);
    uint32_t wrong = 0;
    for (uint32_t y = 0; y < kRows; ++y) {
        ASSERT_EQ(TIFFReadScanline(out, row.data(), y, 0), 1);
        wrong += std::count(row.begin(), row.end(), static_cast<uint8_t>(255 - (y & 0xFF))) != kSide;
    }
    EXPECT_EQ(wrong, 0u);
    TIFFClose(out);
}

// --- Chains ------------------------------------------------------------------------------------

TiffFile GreyNoise(uint32_t width, uint32_t height, uint32_t seed)
{
    TiffFile f;
    f.image = Noise(width, height, 1, 0, 255, seed);
    return f;
}

// Runs the tool and expects it to write.
void Written(const std::vector<std::string>& args)
{
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
}

TEST(Chain, GivesWhatTheStepsRunOneAfterAnotherGive)
{
    ScratchFolder folder;
    WriteTiff(folder / "in.tif", GreyNoise(40, 30, 3));
    WriteTiff(folder / "my source.tif", GreyNoise(40, 30, 5));
    // A region for one step, the chain's region for the others, and a SOURCE whose name has a
    // space, quoted inside its step.
    Written({"chain", "--roi", "2,3,30,20", "despeckle --window 5 --threshold 20", "invert --roi 0,0,12,12",
             "merge --mode or '" + folder / "my source.tif" + "'", "sharpen --strength 3", folder / "in.tif",
             folder / "chain.tif"});
    Written({"despeckle", "--window", "5", "--threshold", "20", "--roi", "2,3,30,20", folder / "in.tif",
             folder / "1.tif"});
    Written({"invert", "--roi", "0,0,12,12", folder / "1.tif", folder / "2.tif"});
    Written({"merge", "--mode", "or", "--roi", "2,3,30,20", folder / "my source.tif", folder / "2.tif",
             folder / "3.tif"});
    Written({"sharpen", "--strength", "3", "--roi", "2,3,30,20", folder / "3.tif", folder / "4.tif"});
    EXPECT_EQ(ReadTiff(folder / "chain.tif").image.samples, ReadTiff(folder / "4.tif").image.samples);
    EXPECT_NE(ReadTiff(folder / "chain.tif").image.samples, ReadTiff(folder / "3.tif").image.samples);
}

TEST(Chain, EncodesAJpegOnce)
{
    ScratchFolder folder;
    JpegFile photo;
    photo.image = Noise(48, 32, 3, 0, 255, 8);
    photo.quality = 80;
    WriteJpeg(folder / "in.jpg", photo);
    Written({"chain", "--quality", "80", "despeckle", "sharpen", folder / "in.jpg", folder / "chain.jpg"});
    // The same steps with the picture between them kept losslessly, and one encode at the end.
    Written({"despeckle", folder / "in.jpg", folder / "between.tif"});
    Written({"sharpen", "--quality", "80", folder / "between.tif", folder / "steps.jpg"});
    EXPECT_EQ(ReadBytes(folder / "chain.jpg").size() > 0, true);
    EXPECT_EQ(ReadJpeg(folder / "chain.jpg").image.samples, ReadJpeg(folder / "steps.jpg").image.samples);
}

TEST(Chain, RunsABatchAndShowsEachStepOnTheBar)
{
    ScratchFolder folder;
    WriteTiff(folder / "a.tif", GreyNoise(20, 20, 1));
    WriteTiff(folder / "b.tif", GreyNoise(20, 20, 2));
    ASSERT_EQ(mkdir((folder / "out").c_str(), 0755), 0);
    Written({"chain", "invert", "posterize --bits 2", folder / "a.tif", folder / "b.tif", "--output-dir",
             folder / "out", "--jobs", "1", "-q"});
    Written({"invert", folder / "a.tif", folder / "a1.tif"});
    Written({"posterize", "--bits", "2", folder / "a1.tif", folder / "a2.tif"});
    EXPECT_EQ(ReadTiff(folder / "out/a.tif").image.samples, ReadTiff(folder / "a2.tif").image.samples);
    EXPECT_EQ(folder.Names("out"), (std::vector<std::string>{"a.tif", "b.tif"}));

    // A picture held whole (BMP is written whole) shows each phase; one in bands of rows shows the
    // steps together, the file read, changed and written at once.
    RunResult bar = RunTool(
        {"chain", "invert", "posterize --bits 2", "--progress", folder / "a.tif", folder / "bar.bmp"});
    ASSERT_EQ(bar.status, 0) << bar.err;
    size_t at = 0;
    for (const char* phase : {"reading", "invert (step 1 of 2)", "posterize (step 2 of 2)", "writing"}) {
        at = bar.err.find(folder / "a.tif" + ": " + phase + " [", at);
        EXPECT_NE(at, std::string::npos) << phase << "\n" << bar.err;
    }
    bar = RunTool(
        {"chain", "invert", "posterize --bits 2", "--progress", folder / "a.tif", folder / "bar.tif"});
    ASSERT_EQ(bar.status, 0) << bar.err;
    EXPECT_NE(bar.err.find(folder / "a.tif" + ": invert, posterize in bands of rows ["), std::string::npos)
        << bar.err;
    const RunResult batch = RunTool({"chain", "invert", "--progress", "--force", folder / "a.tif",
                                     folder / "b.tif", "--output-dir", folder / "out", "--jobs", "1"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    for (const char* words :
         {"chain 0/2 files, ", "chain 1/2 files, ", ": invert in bands of rows [", "chain 2/2 files ["})
        EXPECT_NE(batch.err.find(words), std::string::npos) << words << "\n" << batch.err;
}

TEST(Chain, NamesTheStepThatFailsAndWritesNothing)
{
    ScratchFolder folder;
    TiffFile bilevel = GreyNoise(20, 20, 4);
    for (double& v : bilevel.image.samples) v = v > 127;
    bilevel.bits = 1;
    WriteTiff(folder / "bilevel.tif", bilevel);
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"chain", "invert", "sharpen --strength 30", "in.tif", "out.tif"},
         2,
         "step 2 'sharpen --strength 30': --strength: expected a whole number from 0 to 10"},
        {{"chain", "invert --bits 3", "in.tif", "out.tif"}, 2, "step 1 'invert --bits 3': "},
        {{"chain", "merge --mode or", "in.tif", "out.tif"}, 2, "step 1 'merge --mode or': "},
        {{"chain", "posterize --bits 2 'x", "in.tif", "out.tif"}, 2, "a ' is not closed"},
        {{"chain", "in.tif", "out.tif"}, 2, "no STEP given: "},
        {{"chain", "invert", "in.tif"}, 2, "no OUTPUT given"},
        {{"chain", "invert", "filter --kind sobel", folder / "bilevel.tif", folder / "out.tif"},
         1,
         "step 2 (filter --kind sobel): bilevel image: "},
        {{"chain", "invert", "despeckle --roi 1,1,60,5", folder / "bilevel.tif", folder / "out.tif"},
         1,
         "step 2 (despeckle --roi 1,1,60,5): --roi 1,1,60,5 leaves the 20 x 20 image"},
    };
    for (const auto& c : cases) {
        const RunResult run = RunTool(c.args);
        EXPECT_EQ(run.status, c.status) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"bilevel.tif"});
}

}  // namespace
}  // namespace tooltest
