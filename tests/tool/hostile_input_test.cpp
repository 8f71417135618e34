// hostile_input_test.cpp - files made to cost the tool memory or time out of all proportion to
// their size, damaged pixel data, stops and kills in the middle of reading and writing, and what
// an output keeps of the file it replaces
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "tool_files.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

// --- Files written byte by byte ---------------------------------------------------------------

void Put(std::vector<uint8_t>& bytes, uint64_t value, int size)
{
    // The shift moves byte i down to the bottom, so the least significant byte goes first:
    // Put(bytes, 0x1234, 2) appends 0x34 and then 0x12. The size must not exceed 8, the width of
    // the value, and bytes of the value above the size are dropped.
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> 8 * i));
}

// A little-endian classic TIFF: `data` at offset 8, then one directory of the given tags. A tag
// of one value keeps it in its entry; longer ones are stored after the directory.
struct Tag {
    // The type sets how wide the values are stored: two bytes for TIFF_SHORT, four for anything
    // else.
    uint16_t id, type;  // TIFF_SHORT or TIFF_LONG
    std::vector<uint32_t> values;
};

// Builds the file in one pass. Entries go straight into the output while long values collect in a
// second buffer, whose final position is worked out beforehand so that the entries can already
// point into it.
std::vector<uint8_t> HandTiff(std::vector<Tag> tags, const std::vector<uint8_t>& data)
{
    // TIFF wants directory entries in ascending order of tag, so callers may list them in any
    // order. The tags are taken by value because of this sort.
    std::sort(tags.begin(), tags.end(), [](const Tag& a, const Tag& b) { return a.id < b.id; });
    std::vector<uint8_t> bytes = {'I', 'I', 42, 0};
    // The directory starts at an even offset, so data of odd length gets one byte of padding: 12
    // bytes put it at 20, 13 bytes at 22, and no data at 8.
    const uint32_t directory = static_cast<uint32_t>(8 + data.size() + data.size() % 2);
    Put(bytes, directory, 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.resize(directory, 0);
    // Long values begin behind the entry count (2 bytes), the entries (12 bytes each) and the
    // offset of the next directory (4 bytes). With ten tags and no data that is 8 + 2 + 120 + 4 =
    // 134.
    uint32_t outside = directory + 2 + 12 * static_cast<uint32_t>(tags.size()) + 4;
    std::vector<uint8_t> values;
    Put(bytes, tags.size(), 2);
    for (const Tag& t : tags) {
        const int size = t.type == TIFF_SHORT ? 2 : 4;
        Put(bytes, t.id, 2);
        Put(bytes, t.type, 2);
        Put(bytes, t.values.size(), 4);
        // The value field of an entry is four bytes wide and filled from the left. One SHORT takes
        // two bytes and two of padding; three SHORTs need six bytes and are stored outside.
        if (t.values.size() * size <= 4) {
            for (uint32_t v : t.values) Put(bytes, v, size);
            for (size_t pad = t.values.size() * size; pad < 4; ++pad) bytes.push_back(0);
        } else {
            // The offset must be taken before the values are appended, while the buffer's size
            // still marks where they will start.
            Put(bytes, outside + values.size(), 4);
            for (uint32_t v : t.values) Put(values, v, size);
        }
    }
    Put(bytes, 0, 4);  // no further directory
    bytes.insert(bytes.end(), values.begin(), values.end());
    return bytes;
}

// A grey (or RGB, or float) TIFF of `width` x `height` in strips of `rowsPerStrip` rows, each
// strip declaring `stripBytes` bytes at offset 8, of which the file holds `data`.
std::vector<uint8_t> DeclaringTiff(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                                   uint16_t format, uint16_t compression, uint32_t rowsPerStrip,
                                   uint32_t stripBytes, const std::vector<uint8_t>& data)
{
    // Rounds up so that a shorter last strip is counted: 65535 rows in strips of 16384 make 4
    // strips, the last of 16383 rows.
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    // Every strip has the same offset, 8, and the same byte count, even a shorter last one. The
    // declared total therefore grows with the number of strips while the stored data does not.
    // Photometric 2 is RGB and 1 is grey with black as zero.
    return HandTiff({{TIFFTAG_IMAGEWIDTH, TIFF_LONG, {width}},
                     {TIFFTAG_IMAGELENGTH, TIFF_LONG, {height}},
                     {TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, std::vector<uint32_t>(samples, bits)},
                     {TIFFTAG_COMPRESSION, TIFF_SHORT, {compression}},
                     {TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {samples == 3 ? 2u : 1u}},
                     {TIFFTAG_STRIPOFFSETS, TIFF_LONG, std::vector<uint32_t>(strips, 8)},
                     {TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {samples}},
                     {TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {rowsPerStrip}},
                     {TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, std::vector<uint32_t>(strips, stripBytes)},
                     {TIFFTAG_SAMPLEFORMAT, TIFF_SHORT, std::vector<uint32_t>(samples, format)}},
                    data);
}

void GreyDeclaringAll(const std::string& p)
{
    // One strip of 65535 x 65535 = 4294836225 bytes, which just fits the 32-bit byte count. With
    // no data and one value in each tag, the whole file is 134 bytes.
    WriteBytes(p, DeclaringTiff(65535, 65535, 1, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 65535,
                                65535u * 65535u, {}));
}
void RgbDeclaringAll(const std::string& p)
{
    // Three samples per pixel in a single strip would overflow the 32-bit count, so the rows are
    // split into four strips of 3221176320 declared bytes each.
    WriteBytes(p, DeclaringTiff(65535, 65535, 3, 8, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 16384,
                                65535u * 16384u * 3u, {}));
}
void FloatDeclaringAll(const std::string& p)
{
    // At four bytes per pixel, 16384 rows come to 4294901760 bytes, still below 2^32. Twice as
    // many rows per strip would wrap around.
    WriteBytes(p, DeclaringTiff(65535, 65535, 1, 32, SAMPLEFORMAT_IEEEFP, COMPRESSION_NONE, 16384,
                                65535u * 16384u * 4u, {}));
}
// Sixteen bytes of LZW data that declare 65535 x 65535 grey pixels: the data is in the file.
void GreyLzwOfSixteenBytes(const std::string& p)
{
    // The strip declares exactly the 16 bytes that are stored, so a check of offsets against the
    // file's size finds nothing wrong. The shortage shows when the data is decoded.
    WriteBytes(p, DeclaringTiff(65535, 65535, 1, 8, SAMPLEFORMAT_UINT, COMPRESSION_LZW, 65535, 16,
                                std::vector<uint8_t>(16, 0x80)));
}
// 8192 strips of one row, every one of them the same twelve bytes.
void StripsSharingOneBlock(const std::string& p)
{
    // The strips together declare 8192 x 12 = 98304 bytes. The file itself has 65682: 146 up to
    // the end of the directory, then two arrays of 8192 four-byte values for the offsets and the
    // byte counts. The sum of the declared bytes thus exceeds the file although no single strip
    // reaches past its end.
    WriteBytes(p, DeclaringTiff(8192, 8192, 1, 8, SAMPLEFORMAT_UINT, COMPRESSION_ADOBE_DEFLATE, 1, 12,
                                std::vector<uint8_t>(12, 0x78)));
}

// A JPEG of 16 x 16 grey pixels written by libjpeg, with a scan script when one is given.
std::vector<uint8_t> SmallJpeg(bool progressive, const std::vector<jpeg_scan_info>& scans = {})
{
    // The libjpeg calls below depend on their order: error handler before creation, defaults
    // before the settings that change them, and all settings before compression starts.
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The standard handler ends the process on an error, so no call below returns a failure that
    // would need checking.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer and a size of zero, libjpeg allocates the memory itself and enlarges it
    // as needed. The pointer and size are final once compression has finished.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = info.image_height = 16;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    if (progressive) jpeg_simple_progression(&info);
    if (!scans.empty()) {
        // A given script takes the place of the one that jpeg_simple_progression set. libjpeg
        // keeps the pointer, so the vector has to live until compression is finished.
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(16);
    for (JDIMENSION y = 0; y < 16; ++y) {
        // A gradient rather than a flat area, so that there are coefficients to code. The cast
        // wraps the largest value, 15 * 13 + 15 * 7 = 300, to 44.
        for (int x = 0; x < 16; ++x) row[x] = static_cast<uint8_t>(x * 13 + y * 7);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    // Destroying the compressor leaves the memory destination's buffer to the caller, hence the
    // copy above and the separate free.
    std::free(buffer);
    return bytes;
}

// The JPEG made to declare 65500 x 65500 pixels and cut off a few bytes into its first scan.
std::vector<uint8_t> HugeTruncatedJpeg(bool progressive)
{
    // Starts from a valid small file and edits its header, so everything up to the cut except the
    // declared size is what libjpeg wrote.
    std::vector<uint8_t> bytes = SmallJpeg(progressive);
    // The search starts behind the two-byte start marker. The bound keeps i + 8, the last byte
    // changed below, inside the file.
    for (size_t i = 2; i + 9 < bytes.size(); ++i) {
        // 0xC0 opens the frame header of a baseline file and 0xC2 that of a progressive one. After
        // the marker come two bytes of length and one of precision, which puts the height at i + 5
        // and the width at i + 7, high byte first.
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            bytes[i + 5] = bytes[i + 7] = 0xFF;  // height and width: 65500
            bytes[i + 6] = bytes[i + 8] = 0xDC;
        }
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
            // The length of a scan header counts its own two bytes but not the marker. The cut at
            // i + 2 + length + 8 therefore keeps the full header and eight bytes of coded data; a
            // header of length 8 ends the file at i + 18.
            const size_t length = size_t{bytes[i + 2]} << 8 | bytes[i + 3];
            bytes.resize(std::min(bytes.size(), i + 2 + length + 8));
            break;
        }
    }
    return bytes;
}

void BaselineJpegCutShort(const std::string& p)
{
    WriteBytes(p, HugeTruncatedJpeg(false));
}
void ProgressiveJpegCutShort(const std::string& p)
{
    WriteBytes(p, HugeTruncatedJpeg(true));
}

// A valid progressive file of 569 scans: DC in two, then every AC coefficient on its own, first
// at a quarter of a bit of precision and refined bit by bit.
void JpegOfManyScans(const std::string& p)
{
    std::vector<jpeg_scan_info> scans;
    auto scan = [&scans](int ss, int se, int ah, int al) {
        jpeg_scan_info s{};
        s.comps_in_scan = 1;
        s.component_index[0] = 0;
        s.Ss = ss;
        s.Se = se;
        s.Ah = ah;
        s.Al = al;
        scans.push_back(s);
    };
    // The DC coefficient is sent without its lowest bit, which the next scan supplies.
    scan(0, 0, 0, 1);
    scan(0, 0, 1, 0);
    for (int k = 1; k < 64; ++k) {
        scan(k, k, 0, 8);
        // A refining scan adds one bit, so its previous position is one above its new one: 8 to 7,
        // then 7 to 6, down to 0. With the first scan that makes 9 per coefficient, and 63 * 9 + 2
        // = 569 scans in all.
        for (int al = 7; al >= 0; --al) scan(k, k, al + 1, al);
    }
    WriteBytes(p, SmallJpeg(true, scans));
}

// PNG numbers are big-endian, so Put, which writes the low byte first, cannot be used here.
void PngChunk(std::vector<uint8_t>& bytes, const char type[4], const std::vector<uint8_t>& data)
{
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(data.size() >> shift));
    // The checksum covers the type and the data but not the length, so its start is noted after
    // the length has been written.
    const size_t start = bytes.size();
    // Exactly four characters are copied; the terminating zero of a string literal does not belong
    // in the chunk.
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    const uLong crc = crc32(0, bytes.data() + start, static_cast<uInt>(bytes.size() - start));
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(crc >> shift));
}

// A PNG header of 65535 x 65535 grey pixels before one compressed row of zeros.
void ZeroPngOfLargeSize(const std::string& p)
{
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Width and height are 0x0000FFFF = 65535 each. The 8 is the bit depth, and the zeros after it
    // select grey, the standard compression and filtering, and no interlacing.
    PngChunk(bytes, "IHDR", {0, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 8, 0, 0, 0, 0});
    // One stored row is a filter byte and 65535 pixels, 65536 bytes together.
    std::vector<uint8_t> row(65536, 0), packed(compressBound(65536));
    // compress reads this as the room available and overwrites it with the size it used, to which
    // the buffer is then cut.
    uLongf packedSize = static_cast<uLongf>(packed.size());
    compress(packed.data(), &packedSize, row.data(), static_cast<uLong>(row.size()));
    packed.resize(packedSize);
    PngChunk(bytes, "IDAT", packed);
    PngChunk(bytes, "IEND", {});
    WriteBytes(p, bytes);
}

// --- Files that would cost gigabytes: refused at once, under an address-space limit (those read
// whole by the memory limit, the others when their bands find the data missing) -----------------

struct BombCase {
    // The name becomes part of the test's name, and the reason is a piece of text that the tool's
    // message must contain.
    const char* name;
    const char* file;
    void (*make)(const std::string& path);
    const char* reason;
};

std::ostream& operator<<(std::ostream& out, const BombCase& c)
{
    return out << c.name;
}

class Bomb : public ::testing::TestWithParam<BombCase> {};

// Half a gigabyte of address space: the default memory limit follows it (a quarter gigabyte),
// and a tool that allocated what the file declares could not even try. The processor-time limit
// only stops a runaway.
constexpr long kAddressSpace = 512l << 20;
constexpr long kProcessorSeconds = 20;

// Each case checks the whole refusal: the exit status, one line of message that names the file and
// the cause, and nothing left in the folder.
TEST_P(Bomb, RefusedAtOnceWithItsReason)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
    const BombCase& c = GetParam();
    ScratchFolder folder;
    const std::string in = folder / c.file;
    c.make(in);
    const uintmax_t size = std::filesystem::file_size(in);
    // Guards the premise of the case: the cost has to come from what the file declares, not from
    // its size.
    EXPECT_LT(size, 100000u) << "a small file";
    RunOptions limits;
    limits.addressSpaceLimit = kAddressSpace;
    limits.cpuSeconds = kProcessorSeconds;
    const RunResult run = RunTool({"invert", in, folder / "out.tif"}, limits);
    // A tool stopped by a signal, as happens when the processor-time limit runs out, did not
    // refuse the file by itself.
    EXPECT_FALSE(run.signalled) << run.status;
    EXPECT_EQ(run.status, 3) << run.err;
    // A result of 0 from rfind means that the message begins with this text, not merely that it
    // contains it.
    EXPECT_EQ(run.err.rfind("tavenh: " + in + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // The input is the sole name left, so neither an output nor a temporary file remains.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{c.file});
}

// The sizes in the JPEG reasons follow from 65500 x 65500 = 4290250000 pixels: one byte for each
// is 4.0 GiB, three bytes for each are 12 GiB. Two cases can share the name cut.jpg because every
// test has its own scratch folder.
INSTANTIATE_TEST_SUITE_P(
    Files, Bomb,
    ::testing::Values(
        BombCase{"GreyTiffDeclaringFourGigabytes", "grey.tif", GreyDeclaringAll, "lies past the end of the"},
        BombCase{"RgbTiffDeclaringTwelveGigabytes", "rgb.tif", RgbDeclaringAll, "lies past the end of the"},
        BombCase{"FloatTiffDeclaringSixteenGigabytes", "float.tif", FloatDeclaringAll,
                 "lies past the end of the"},
        // Larger than the memory limit, these go through in bands, which find the data missing.
        BombCase{"LzwTiffOfFourGigabytes", "lzw.tif", GreyLzwOfSixteenBytes,
                 "corrupt or truncated TIFF data: Not enough data at scanline 0"},
        BombCase{"StripsSharingOneBlock", "shared.tif", StripsSharingOneBlock,
                 "the strips declare 98304 bytes of data, more than the"},
        BombCase{"BaselineJpegCutShort", "cut.jpg", BaselineJpegCutShort,
                 "the 65500 x 65500 image needs 4.0 GiB, over the memory limit"},
        BombCase{"ProgressiveJpegCutShort", "cut.jpg", ProgressiveJpegCutShort,
                 "the 65500 x 65500 image needs 12 GiB, over the memory limit"},
        BombCase{"JpegOfManyScans", "scans.jpg", JpegOfManyScans, "more than 500 scans"},
        BombCase{"ZeroPngOfFourGigabytes", "zero.png", ZeroPngOfLargeSize,
                 "corrupt or truncated PNG file: Not enough image data"}),
    [](const ::testing::TestParamInfo<BombCase>& info) { return std::string(info.param.name); });

// Uses a file that invert refuses in the cases above. Here the status must be 0, because its
// directory is sound and the pixel data is what fails.
TEST(Info, ReadsWhatTheFileSaysWithoutDecodingIt)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves more address space than the limit";
#endif
    ScratchFolder folder;
    GreyLzwOfSixteenBytes(folder / "lzw.tif");
    RunOptions limits;
    limits.addressSpaceLimit = kAddressSpace;
    const RunResult run = RunTool({"info", folder / "lzw.tif"}, limits);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("65535 x 65535"), std::string::npos) << run.out;
}

// --- Damaged pixel data: the codec's complaint refuses the file --------------------------------

// Halves the one strip's byte count in a little-endian classic TIFF written by libtiff.
void HalveStripByteCount(const std::string& path)
{
    // The compressed bytes stay in the file and just the count changes, so the decoder is handed
    // half a strip while the file's structure remains valid. A failed assertion returns from this
    // helper alone; the calling test goes on.
    std::vector<uint8_t> b = ReadBytes(path);
    ASSERT_GE(b.size(), 8u);
    ASSERT_EQ(b[0], 'I');
    auto get = [&b](size_t at, int size) {
        uint32_t v = 0;
        for (int i = 0; i < size; ++i) v |= uint32_t{b[at + i]} << 8 * i;
        return v;
    };
    const uint32_t directory = get(4, 4);
    const uint32_t entries = get(directory, 2);
    for (uint32_t e = 0; e < entries; ++e) {
        // Entries are 12 bytes each and follow the two-byte count. Within one, the tag is at 0,
        // the type at 2, the number of values at 4 and the value at 8.
        const size_t at = directory + 2 + 12 * e;
        if (get(at, 2) != TIFFTAG_STRIPBYTECOUNTS) continue;
        // With a single value the count sits in the entry itself. With several, the bytes at
        // offset 8 could be a pointer to them, and halving that would damage something else.
        ASSERT_EQ(get(at + 4, 4), 1u) << "one strip";
        // The count may be stored as SHORT or LONG, so it is read and written back at the width
        // found.
        const int size = get(at + 2, 2) == TIFF_SHORT ? 2 : 4;
        const uint32_t half = get(at + 8, size) / 2;
        for (int i = 0; i < size; ++i) b[at + 8 + i] = static_cast<uint8_t>(half >> 8 * i);
        WriteBytes(path, b);
        return;
    }
    ADD_FAILURE() << "no StripByteCounts";
}

// Gives the same samples on every run, and images of equal size and maximum are identical. The
// samples are whole numbers from 0 to the maximum.
Image Noise(uint32_t width, uint32_t height, uint32_t channels, uint32_t maximum)
{
    Image image(width, height, channels);
    uint32_t state = 11;
    for (double& v : image.samples) {
        // The unsigned arithmetic wraps at 2^32 by design of such a generator.
        state = state * 1664525u + 1013904223u;
        // The low bits of this kind of generator repeat quickly, so the lowest eight are dropped.
        // With a maximum of 255 the first state is 1032213998, which gives 4032085 after the shift
        // and 85 as the sample.
        v = (state >> 8) % (maximum + 1);
    }
    return image;
}

struct DamagedCase {
    const char* name;
    uint16_t compression, photometric, bits, channels;
};

std::ostream& operator<<(std::ostream& out, const DamagedCase& c)
{
    return out << c.name;
}

class DamagedTiff : public ::testing::TestWithParam<DamagedCase> {};

// Noise fills the whole strip with detail, so the missing half of the data cannot be made up of
// trailing padding.
TEST_P(DamagedTiff, HalfItsDataIsRefused)
{
    const DamagedCase& c = GetParam();
    ScratchFolder folder;
    TiffFile f;
    // The bilevel fax codecs take samples of 0 and 1; the other cases use the full 8-bit range.
    f.image = Noise(256, 256, c.channels, c.bits == 1 ? 1 : 255);
    f.bits = c.bits;
    f.photometric = c.photometric;
    f.compression = c.compression;
    // As many rows as the image has, which gives the single strip that HalveStripByteCount insists
    // on.
    f.rowsPerStrip = 256;
    f.jpegColourModeRgb = c.compression == COMPRESSION_JPEG;
    const std::string in = folder / "damaged.tif";
    WriteTiff(in, f);
    HalveStripByteCount(in);
    const RunResult run = RunTool({"invert", in, folder / "out.tif"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("corrupt or truncated TIFF data: "), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"damaged.tif"});
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DamagedTiff,
    ::testing::Values(DamagedCase{"Group4", COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE, 1, 1},
                      DamagedCase{"Group3", COMPRESSION_CCITTFAX3, PHOTOMETRIC_MINISWHITE, 1, 1},
                      DamagedCase{"JpegInTiff", COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 8, 3},
                      DamagedCase{"Lzw", COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 8, 1},
                      DamagedCase{"Deflate", COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 8, 3},
                      DamagedCase{"PackBits", COMPRESSION_PACKBITS, PHOTOMETRIC_MINISBLACK, 8, 1}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// A palette PNG of four entries whose pixel at 3,1 is entry 9 (libpng writes it when asked not
// to check).
void PngWithIndexPastPalette(const std::string& path)
{
    // Written with libpng directly because the invalid index needs one of its checks turned off.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_check_for_invalid_index(png, -1);
    // At 8 bits per pixel an index up to 255 can be stored, though the palette below has four
    // entries.
    png_set_IHDR(png, info, 8, 4, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[4] = {{0, 0, 0}, {80, 80, 80}, {160, 160, 160}, {255, 255, 255}};
    png_set_PLTE(png, info, palette, 4);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < 4; ++y) {
        uint8_t row[8] = {0, 1, 2, 3, 0, 1, 2, 3};
        // Column 3 of row 1, which the tool's message gives as 3,1 with the column first. The
        // other indexes stay within 0 to 3.
        if (y == 1) row[3] = 9;
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

TEST(DamagedPng, AnIndexPastThePaletteIsRefused)
{
    ScratchFolder folder;
    const std::string in = folder / "palette.png";
    PngWithIndexPastPalette(in);
    const RunResult run = RunTool({"invert", in, folder / "out.png"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("the pixel at 3,1 is palette entry 9, past the palette's 4 entries"),
              std::string::npos)
        << run.err;
}

// --- A stop while reading or writing, and a kill while writing --------------------------------

struct PhaseCase {
    // Like BombCase but without a reason, since these files are valid and the interruption comes
    // from outside them.
    const char* name;
    const char* file;
    void (*make)(const std::string& path);
};

std::ostream& operator<<(std::ostream& out, const PhaseCase& c)
{
    return out << c.name;
}

void TiffStrips(const std::string& p)
{
    TiffFile f;
    f.image = Noise(64, 64, 3, 255);
    f.photometric = PHOTOMETRIC_RGB;
    f.compression = COMPRESSION_LZW;
    WriteTiff(p, f);
}
void TiffTiles(const std::string& p)
{
    TiffFile f;
    f.image = Noise(64, 64, 1, 255);
    // Tiles of 16 x 16 divide the 64 x 64 image into 16 of them, so the tool meets tiled data
    // where TiffStrips gives it strips.
    f.tileSize = 16;
    WriteTiff(p, f);
}
void PngPlain(const std::string& p)
{
    PngFile f;
    f.image = Noise(64, 64, 2, 255);
    f.colourType = PNG_COLOR_TYPE_GRAY_ALPHA;
    WritePng(p, f);
}
void PngInterlaced(const std::string& p)
{
    PngFile f;
    f.image = Noise(64, 64, 3, 255);
    f.colourType = PNG_COLOR_TYPE_RGB;
    // Adam7 spreads the pixels over seven passes, so a row is not complete until late in the file.
    f.interlace = PNG_INTERLACE_ADAM7;
    WritePng(p, f);
}
void JpegColour(const std::string& p)
{
    JpegFile f;
    f.image = Noise(64, 64, 3, 255);
    WriteJpeg(p, f);
}

// Both tests of the Phases fixture run over this table, so a format added here is tested for stops
// and for kills.
const PhaseCase kPhaseCases[] = {
    {"TiffStrips", "in.tif", TiffStrips}, {"TiffTiles", "in.tif", TiffTiles},
    {"Png", "in.png", PngPlain},          {"PngInterlaced", "in.png", PngInterlaced},
    {"Jpeg", "in.jpg", JpegColour},
};

class Phases : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(Phases, AStopWhileReadingOrWritingWritesNothing)
{
    const PhaseCase& c = GetParam();
    // Each phase gets a folder of its own, so files left by the first cannot hide in the check of
    // the second.
    for (const char* phase : {"reading", "writing"}) {
        SCOPED_TRACE(phase);
        ScratchFolder folder;
        const std::string in = folder / c.file;
        c.make(in);
        const std::string out =
            folder / (std::string("out") + std::filesystem::path(c.file).extension().string());
        RunOptions options;
        // The environment variable selects the phase in which the tool is to stop, which makes the
        // moment repeatable without sending it a signal from outside.
        options.environment = {std::string("TAVENH_TEST_STOP_WHILE=") + phase};
        const RunResult run = RunTool({"invert", in, out}, options);
        // 130 is 128 + 2, the usual shell status for a program ended by SIGINT.
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
        EXPECT_EQ(folder.Names(), std::vector<std::string>{c.file}) << "no output, no temporary file";
    }
}

// SIGKILL cannot be caught, so no clean-up code runs in the tool. Whatever it had created under a
// name at that moment would still be in the folder.
TEST_P(Phases, AKillWhileWritingLeavesNoFileBehind)
{
    const PhaseCase& c = GetParam();
    ScratchFolder folder;
    const std::string in = folder / c.file;
    c.make(in);
    RunOptions options;
    options.environment = {"TAVENH_TEST_KILL_WHILE=writing"};
    // Both rounds use one folder and one input. The second can run because the first must leave
    // the input there and no output beside it.
    for (const bool force : {false, true}) {
        SCOPED_TRACE(force ? "replacing" : "new");
        std::vector<std::string> args = {
            "invert", in, folder / ("out" + std::filesystem::path(c.file).extension().string())};
        // Replacing is tried on the input itself, whose name must still exist after the kill.
        if (force) args = {"invert", "--in-place", in};
        const RunResult run = RunTool(args, options);
        EXPECT_TRUE(run.signalled);
        // SIGKILL is 9, so the status is 137.
        EXPECT_EQ(run.status, 128 + SIGKILL);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{c.file});
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Phases, ::testing::ValuesIn(kPhaseCases),
                         [](const ::testing::TestParamInfo<PhaseCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Batch mode and the memory limit ---------------------------------------------------------

TEST(BatchMemory, FilesWaitForRoomAndOneTooLargeGoesThroughInBands)
{
    ScratchFolder folder;
    std::filesystem::create_directory(folder / "out");
    std::vector<std::string> args = {"invert", "--memory-limit", "400K",        "--jobs",
                                     "4",      "--output-dir",   folder / "out"};
    // Each 256 x 256 grey file needs about a quarter of the limit once decoded: any three fit
    // beside one another, and the jobs wait for each other rather than failing.
    for (int i = 0; i < 8; ++i) {
        PngFile f;
        f.image = Noise(256, 256, 1, 255);
        const std::string name = folder / ("file" + std::to_string(i) + ".png");
        WritePng(name, f);
        args.push_back(name);
    }
    // 1024 x 1024 grey samples are 1048576 bytes even at one byte each, more than the whole limit
    // of 400K, so waiting for other jobs to finish could not make room for it.
    PngFile large;
    large.image = Noise(1024, 1024, 1, 255);
    WritePng(folder / "large.png", large);
    args.push_back(folder / "large.png");
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // Eight small files and the large one.
    EXPECT_NE(run.err.find("9 written, 0 failed"), std::string::npos) << run.err;
    EXPECT_EQ(folder.Names("out").size(), 9u);
    Image inverted = large.image;
    // The large output is compared sample by sample with 255 - v, which would show a seam or a
    // misplaced row where two bands meet.
    for (double& v : inverted.samples) v = 255 - v;
    EXPECT_EQ(ReadPng(folder / "out/large.png").image.samples, inverted.samples);
}

TEST(BatchMemory, LimitsAreCheckedOnTheCommandLine)
{
    // In turn: zero, a negative size, an unknown suffix, a suffix without a number, and a number
    // beyond the range of a double. The input files are not created; the status and the option's
    // name in the message show that the limit was what got rejected.
    for (const char* bad : {"0", "-5M", "12Q", "M", "1e400"}) {
        const RunResult run = RunTool({"invert", "--memory-limit", bad, "a.png", "b.png"});
        EXPECT_EQ(run.status, 2) << bad;
        EXPECT_NE(run.err.find("--memory-limit"), std::string::npos) << run.err;
    }
}

// --- What an output keeps of the file it replaces -------------------------------------------

TEST(Identity, InPlaceKeepsModeBitsOwnerAndExtendedAttributes)
{
    ScratchFolder folder;
    const std::string in = folder / "scan.png";
    PngPlain(in);
    // Giving a file to another owner needs root, so without it the ownership part is left out and
    // the rest still runs.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(in.c_str(), 1234, 5678), 0);
    }
    ASSERT_EQ(chmod(in.c_str(), 06751), 0);  // after the owner: giving a file away clears set-id bits
    // Some file systems do not support user attributes. If setting one fails, its check is skipped
    // instead of failing the test.
    const bool attributes = setxattr(in.c_str(), "user.comment", "kept", 4, 0) == 0;
    struct stat before {};
    ASSERT_EQ(stat(in.c_str(), &before), 0);

    const RunResult run = RunTool({"invert", "--in-place", in});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat after {};
    ASSERT_EQ(stat(in.c_str(), &after), 0);
    // A different inode shows that the old file was replaced and not overwritten, so its mode,
    // owner and attributes survive only if they were carried over to the new one.
    EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the name";
    // The mask keeps the set-id bits along with the permissions; 06751 is both set-id bits and
    // rwxr-x--x.
    EXPECT_EQ(after.st_mode & 07777, 06751u);
    if (root) {
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 5678u);
    }
    if (attributes) {
        // The attribute was stored as four bytes without a terminator; the zeroed buffer supplies
        // one for the string comparison.
        char value[8] = {};
        EXPECT_EQ(getxattr(in.c_str(), "user.comment", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
}

TEST(Identity, ForceWritesThroughASymbolicLinkAndRefusesOneThatNamesNothing)
{
    ScratchFolder folder;
    PngPlain(folder / "in.png");
    PngPlain(folder / "target.png");
    // The link's target is relative, so it is resolved from the folder that holds the link, not
    // from the tool's working directory.
    ASSERT_EQ(symlink("target.png", (folder / "link.png").c_str()), 0);
    const std::vector<uint8_t> before = ReadBytes(folder / "target.png");
    RunResult run = RunTool({"invert", "--force", folder / "in.png", folder / "link.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "link.png"));
    // Both inputs hold the same noise, yet inverting must change the file: v = 255 - v has no
    // solution in whole numbers.
    EXPECT_NE(ReadBytes(folder / "target.png"), before) << "the file the link names was written";

    // With nothing behind the link there is no file to replace, and the tool must refuse with
    // status 1 instead of creating nothing.png or replacing the link.
    ASSERT_EQ(symlink("nothing.png", (folder / "dangling.png").c_str()), 0);
    run = RunTool({"invert", "--force", folder / "in.png", folder / "dangling.png"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("a symbolic link that names no file"), std::string::npos) << run.err;
    // is_symlink looks at the link itself and does not follow it, so this holds even though its
    // target does not exist.
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "dangling.png"));
}

}  // namespace
}  // namespace tooltest
