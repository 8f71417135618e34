// refusal_test.cpp - files the tool does not take: one line naming the file and why, exit
// status 3, no output, no temporary file, the input untouched
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "tool_files.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

Image Noise(uint32_t width, uint32_t height, uint32_t channels, uint32_t maximum)
{
    Image image(width, height, channels);
    uint32_t state = 7;
    for (double& v : image.samples) {
        state = state * 1664525u + 1013904223u;
        v = (state >> 8) % (maximum + 1);
    }
    return image;
}

TiffFile Tiff(uint32_t channels, uint16_t bits, uint16_t photometric)
{
    TiffFile f;
    f.image = Noise(16, 8, channels, bits >= 16 ? 65535 : 255);
    f.bits = bits;
    f.photometric = photometric;
    return f;
}

// A TIFF whose directory comes first and whose pixel data stops after `keep` of its bytes.
std::vector<uint8_t> TruncatedTiff(uint16_t width, uint16_t height, size_t keep)
{
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const uint16_t entries = 8;
    const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    auto tag = [&](uint16_t id, uint16_t type, uint32_t value) {
        put16(id);
        put16(type);
        put32(1);
        put32(value);
    };
    put16(entries);
    tag(TIFFTAG_IMAGEWIDTH, TIFF_SHORT, width);
    tag(TIFFTAG_IMAGELENGTH, TIFF_SHORT, height);
    tag(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, 8);
    tag(TIFFTAG_COMPRESSION, TIFF_SHORT, COMPRESSION_NONE);
    tag(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, PHOTOMETRIC_MINISBLACK);
    tag(TIFFTAG_STRIPOFFSETS, TIFF_LONG, dataOffset);
    tag(TIFFTAG_ROWSPERSTRIP, TIFF_SHORT, height);
    tag(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, uint32_t{width} * height);
    put32(0);  // no further directory
    for (size_t i = 0; i < keep; ++i) b.push_back(static_cast<uint8_t>(i));
    return b;
}

std::vector<uint8_t> FirstHalf(const std::vector<uint8_t>& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2));
}

// --- The files ------------------------------------------------------------------------------------

void SignedTiff(const std::string& p)
{
    TiffFile f = Tiff(1, 16, PHOTOMETRIC_MINISBLACK);
    f.sampleFormat = SAMPLEFORMAT_INT;
    for (double& v : f.image.samples) v = 7;
    WriteTiff(p, f);
}

void TruncatedTiffFile(const std::string& p)
{
    WriteBytes(p, TruncatedTiff(32, 32, 500));
}
void JunkAfterTiffHeader(const std::string& p)
{
    WriteBytes(p, {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2});
}

void Gray2Png(const std::string& p)
{
    PngFile f;
    f.image = Noise(8, 8, 1, 3);
    f.bitDepth = 2;
    WritePng(p, f);
}

void TruncatedPng(const std::string& p)
{
    PngFile f;
    f.image = Noise(64, 64, 3, 255);
    f.colourType = PNG_COLOR_TYPE_RGB;
    WritePng(p, f);
    WriteBytes(p, FirstHalf(ReadBytes(p)));
}

void TruncatedJpeg(const std::string& p)
{
    JpegFile f;
    f.image = Noise(64, 64, 3, 255);
    WriteJpeg(p, f);
    WriteBytes(p, FirstHalf(ReadBytes(p)));
}

void Gray16WithValue4096(const std::string& p)
{
    PngFile f;
    f.image = Image(8, 4, 1);
    f.image.at(5, 2) = 4096;
    f.bitDepth = 16;
    WritePng(p, f);
}

// Stored with 0 = white: the message names the value as the file holds it.
void MinIsWhiteGray16WithValue5000(const std::string& p)
{
    TiffFile f;
    f.image = Image(8, 4, 1);
    f.image.at(1, 3) = 5000;
    f.bits = 16;
    f.photometric = PHOTOMETRIC_MINISWHITE;
    WriteTiff(p, f);
}

// A Deflate-compressed TIFF of 16-bit grey and alpha that declares 8192 x 8192 pixels in 16
// bytes: 128 MiB of grey and as much alpha once decoded.
void LargeDeclaredGreyAlphaTiff(const std::string& p)
{
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;  // a short value in the low half
    };
    constexpr uint16_t kShort = 3, kLong = 4;
    constexpr uint32_t kSide = 8192, kDataOffset = 8, kDataBytes = 16;
    const Entry entries[] = {
        {TIFFTAG_IMAGEWIDTH, kLong, 1, kSide},
        {TIFFTAG_IMAGELENGTH, kLong, 1, kSide},
        {TIFFTAG_BITSPERSAMPLE, kShort, 2, 16 | 16 << 16},
        {TIFFTAG_COMPRESSION, kShort, 1, COMPRESSION_ADOBE_DEFLATE},
        {TIFFTAG_PHOTOMETRIC, kShort, 1, PHOTOMETRIC_MINISBLACK},
        {TIFFTAG_STRIPOFFSETS, kLong, 1, kDataOffset},
        {TIFFTAG_SAMPLESPERPIXEL, kShort, 1, 2},
        {TIFFTAG_ROWSPERSTRIP, kLong, 1, kSide},
        {TIFFTAG_STRIPBYTECOUNTS, kLong, 1, kDataBytes},
        {TIFFTAG_EXTRASAMPLES, kShort, 1, EXTRASAMPLE_UNASSALPHA},
    };
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0};
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> 8 * i));
    };
    put(kDataOffset + kDataBytes, 4);  // the directory follows the samples
    bytes.resize(kDataOffset + kDataBytes, 0);
    put(static_cast<uint32_t>(std::size(entries)), 2);
    for (const Entry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        put(e.value, 4);
    }
    put(0, 4);  // no further directory
    WriteBytes(p, bytes);
}

void TextFile(const std::string& p)
{
    WriteBytes(p, {'h', 'e', 'l', 'l', 'o'});
}
void EmptyFile(const std::string& p)
{
    WriteBytes(p, {});
}
void NoFile(const std::string&) {}

const std::vector<std::string> kGray12 = {"--gray12"};

struct RefusedCase {
    const char* name;
    const char* file;  // name of the input in the scratch folder
    void (*make)(const std::string& path);
    const char* reason;  // part of the message
    std::vector<std::string> options = {};
    long addressSpaceLimit = 0;  // bytes the tool may reserve; 0: no limit
};

std::ostream& operator<<(std::ostream& out, const RefusedCase& c)
{
    return out << c.name;
}

class Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, OneLineExitThreeAndNothingWritten)
{
    const RefusedCase& c = GetParam();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (c.addressSpaceLimit > 0) GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
    ScratchFolder folder;
    const std::string in = folder / c.file;
    c.make(in);
    const std::vector<uint8_t> before = ReadBytes(in);
    const std::vector<std::string> namesBefore = folder.Names();

    std::vector<std::string> args = {"invert"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in, folder / "out.tif"});
    RunOptions limits;
    limits.addressSpaceLimit = c.addressSpaceLimit;
    const RunResult run = RunTool(args, limits);
    EXPECT_EQ(run.status, 3) << run.err;
    const std::string prefix = "tavenh: " + in + ": ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
    EXPECT_EQ(folder.Names(), namesBefore) << "no output and no temporary file";
    EXPECT_EQ(ReadBytes(in), before);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    ::testing::Values(
        RefusedCase{"SignedTiff", "signed.tif", SignedTiff, "signed"},
        RefusedCase{"TruncatedTiff", "cut.tif", TruncatedTiffFile, "corrupt or truncated TIFF"},
        RefusedCase{"NotReallyTiff", "junk.tif", JunkAfterTiffHeader, "not a readable TIFF file"},
        RefusedCase{"Gray2Png", "gray2.png", Gray2Png, "2-bit grey is not supported"},
        RefusedCase{"TruncatedPng", "cut.png", TruncatedPng, "PNG file"},
        RefusedCase{"TruncatedJpeg", "cut.jpg", TruncatedJpeg, "corrupt or truncated JPEG file"},
        RefusedCase{"Gray12ValueTooLarge", "wide.png", Gray16WithValue4096,
                    "sample 4096 at 5,2 is above 4095", kGray12},
        RefusedCase{"Gray12ValueTooLargeMinIsWhite", "white.tif", MinIsWhiteGray16WithValue5000,
                    "sample 5000 at 1,3 is above 4095", kGray12},
        // The default memory limit follows the address space the tool may take; a limit given
        // above what the system then grants meets the allocation's failure instead.
        // Over the limit, the file goes through in bands, and the first band finds its data damaged;
        // with a limit below one band it is refused before anything is read.
        RefusedCase{"OverTheDefaultMemoryLimit",
                    "large.tif",
                    LargeDeclaredGreyAlphaTiff,
                    "corrupt or truncated TIFF data",
                    {},
                    96l << 20},
        RefusedCase{"BandOverTheGivenMemoryLimit",
                    "large.tif",
                    LargeDeclaredGreyAlphaTiff,
                    "the 8192 x 65 band of rows needs 2.1 MiB, over the memory limit of 1.0 MiB",
                    {"--memory-limit", "1M"}},
        RefusedCase{"NoMemoryForTheImage",
                    "large.tif",
                    LargeDeclaredGreyAlphaTiff,
                    "not enough memory for 4 bands of 8192 x 513 pixels",
                    {"--memory-limit", "64G"},
                    64l << 20},
        RefusedCase{"TextFile", "notes.png", TextFile, "not an image file the tool reads"},
        RefusedCase{"EmptyFile", "empty.png", EmptyFile, "empty"},
        RefusedCase{"MissingFile", "missing.png", NoFile, "cannot open: No such file or directory"}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
