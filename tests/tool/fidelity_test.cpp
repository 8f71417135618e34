// fidelity_test.cpp - files come out as they went in: transparency where it was, colour
// premultiplied by alpha seen as meant, a palette picture's region alone changed, every
// metadata block byte for byte, the orientation across formats, the quality of JPEG data, and
// ten passes in place giving back the file
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstring>
#include <map>

#include "tool_files.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

// Advances the caller's state and returns its upper 24 bits. A fixture starts from a fixed seed
// and so has the same pixels in every run. The results reach 2^24 - 1, enough for the 16-bit
// remainders taken below.
uint32_t Random(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// --- Raw readers: what the file holds, independent of the libraries' views ---------------------

uint32_t Little(const std::vector<uint8_t>& b, size_t at, int size)
{
    // Reads 1 to 4 bytes, lowest first: 0x2C 0x01 gives 300. Each byte is widened to 32 bits
    // before the shift, and `at` throws when an offset leads past the end, so a broken file fails
    // the test instead of reading stray memory.
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t{b.at(at + i)} << 8 * i;
    return v;
}

// One directory of a little-endian classic TIFF: tag -> (type, count, value bytes).
struct RawEntry {
    uint16_t type;
    uint32_t count;
    // The bytes of the value itself, whether they stood in the entry or elsewhere in the file.
    std::vector<uint8_t> value;
    // Compares type, count and value but no file offset, so a directory that was moved within the
    // file still equals the one it was copied from.
    bool operator==(const RawEntry&) const = default;
};
using RawIfd = std::map<uint16_t, RawEntry>;

int TypeBytes(uint16_t type)
{
    // Indexed by the TIFF type code, 1 to 13; code 0 does not exist. Other codes give 0, and an
    // entry of such a type is then kept with an empty value.
    static const int sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(sizes) ? sizes[type] : 0;
}

// A directory is a 2-byte count followed by entries of 12 bytes: tag, type, count, and a 4-byte
// field for the value or its offset. The result is keyed by tag, so the order in the file is lost
// and of two entries with one tag the later stays.
RawIfd ParseIfd(const std::vector<uint8_t>& b, uint32_t offset)
{
    RawIfd ifd;
    const uint32_t n = Little(b, offset, 2);
    for (uint32_t e = 0; e < n; ++e) {
        // For a directory at offset 8, entry 0 is at 10 and entry 1 at 22.
        const size_t at = offset + 2 + 12 * e;
        RawEntry entry{static_cast<uint16_t>(Little(b, at + 2, 2)), Little(b, at + 4, 4), {}};
        const size_t size = size_t{entry.count} * TypeBytes(entry.type);
        // A value of up to 4 bytes sits in the entry itself; a larger one is somewhere else and
        // the field holds its offset. One SHORT takes 2 bytes and is inline, one RATIONAL takes 8
        // and is not.
        const size_t from = size <= 4 ? at + 8 : Little(b, at + 8, 4);
        entry.value.assign(b.begin() + static_cast<std::ptrdiff_t>(from),
                           b.begin() + static_cast<std::ptrdiff_t>(from + size));
        ifd[static_cast<uint16_t>(Little(b, at, 2))] = entry;
    }
    return ifd;
}

RawIfd MainIfd(const std::vector<uint8_t>& b)
{
    // The readers here know little-endian files only. This is an EXPECT because the ASSERT macros
    // cannot be used in a function that returns a value.
    EXPECT_EQ(b.at(0), 'I');
    // Bytes 4 to 7 of the header hold the offset of the first directory.
    return ParseIfd(b, Little(b, 4, 4));
}

RawIfd PointedIfd(const std::vector<uint8_t>& b, const RawIfd& parent, uint16_t tag)
{
    // Follows a tag whose value is the offset of another directory, counted from the start of the
    // file. A missing pointer is a test failure and gives an empty directory, so that the caller
    // can go on.
    const auto found = parent.find(tag);
    if (found == parent.end()) {
        ADD_FAILURE() << "no directory pointer " << tag;
        return {};
    }
    return ParseIfd(b, Little(found->second.value, 0, 4));
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

// A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, after a signature of
// 8 bytes. The checksum is passed over without being compared.
std::vector<Chunk> PngChunks(const std::vector<uint8_t>& b)
{
    std::vector<Chunk> chunks;
    // An empty chunk such as IEND takes exactly 12 bytes, so the condition must let the last 12
    // bytes of the file through.
    for (size_t at = 8; at + 12 <= b.size();) {
        const uint32_t length =
            uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
        chunks.push_back({std::string(b.begin() + at + 4, b.begin() + at + 8),
                          std::vector<uint8_t>(b.begin() + at + 8, b.begin() + at + 8 + length)});
        // The length counts the data alone. IHDR has 13 bytes of data, so it starts at 8 and the
        // next chunk at 33.
        at += 12 + length;
    }
    return chunks;
}

std::vector<Chunk> Only(const std::vector<Chunk>& chunks, const std::string& type)
{
    // Keeps the order of the file and any repeats, so callers can compare counts and contents one
    // by one.
    std::vector<Chunk> out;
    for (const Chunk& c : chunks)
        if (c.type == type) out.push_back(c);
    return out;
}

// The JPEG markers before the first scan, as (code, payload).
std::vector<std::pair<int, std::vector<uint8_t>>> JpegMarkers(const std::vector<uint8_t>& b)
{
    std::vector<std::pair<int, std::vector<uint8_t>>> markers;
    // Starts behind the 2-byte start-of-image marker and stops at the start of scan (0xDA),
    // because compressed data follows there and no longer has this structure.
    for (size_t at = 2; at + 4 <= b.size() && b[at] == 0xFF && b[at + 1] != 0xDA;) {
        // The stored length includes its own two bytes. A 7-byte comment has length 9: its payload
        // runs from at + 4 to at + 11, and the next marker begins there.
        const size_t length = size_t{b[at + 2]} << 8 | b[at + 3];
        markers.push_back({b[at + 1], std::vector<uint8_t>(b.begin() + at + 4, b.begin() + at + 2 + length)});
        at += 2 + length;
    }
    return markers;
}

// The orientation of a TIFF-structured EXIF block (either byte order), or 0.
int ExifOrientationOf(const std::vector<uint8_t>& exif)
{
    if (exif.size() < 8) return 0;
    // A block starts with "II" or "MM", so the first letter is enough to tell the byte order.
    const bool big = exif[0] == 'M';
    // The shift of byte i depends on the order: in a 2-byte number the first byte is shifted by 8
    // when big-endian and by 0 when little-endian.
    auto get = [&](size_t at, int size) {
        uint32_t v = 0;
        for (int i = 0; i < size; ++i) v |= uint32_t{exif.at(at + i)} << 8 * (big ? size - 1 - i : i);
        return v;
    };
    // `ifd` is initialised before `n`, which reads the entry count at that offset. Offsets are
    // counted from the start of the block, so the caller must strip any "Exif" prefix first.
    const uint32_t ifd = get(4, 4), n = get(ifd, 2);
    // The value field starts 8 bytes into the entry. A SHORT stands in its first two bytes in
    // either byte order, so reading 2 bytes there is right for both.
    for (uint32_t e = 0; e < n; ++e)
        if (get(ifd + 2 + 12 * e, 2) == 0x0112) return static_cast<int>(get(ifd + 2 + 12 * e + 8, 2));
    return 0;
}

// --- Writers of the fixtures ---------------------------------------------------------------------

// A little-endian TIFF of 8-bit grey noise in one strip, RowsPerStrip 2^32 - 1, with every tag a
// scanner or camera writes and EXIF and GPS directories, laid out by hand.
std::vector<uint8_t> TiffWithMetadata(uint32_t width, uint32_t height)
{
    // Byte order, the number 42, and four zero bytes for the offset of the main directory. That
    // directory is written last, so the offset is filled in at the end.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put = [&b](uint32_t v, int size) {
        for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> 8 * i));
    };
    // TIFF wants directories and values to begin on even offsets; strings of odd length would
    // otherwise push the next one off.
    auto align = [&b] {
        if (b.size() % 2) b.push_back(0);
    };
    uint32_t state = 5;
    // Taken before the pixels are added, so it is the offset of the strip: 8, right after the
    // header.
    const uint32_t pixels = static_cast<uint32_t>(b.size());
    for (uint32_t i = 0; i < width * height; ++i) b.push_back(static_cast<uint8_t>(Random(state)));
    struct Tag {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> bytes;  // inline when 4 or fewer
    };
    auto ascii = [](uint16_t tag, const std::string& s) {
        std::vector<uint8_t> bytes(s.begin(), s.end());
        // An ASCII value includes its closing zero in the count, so "N" counts 2 and stays inline.
        bytes.push_back(0);
        return Tag{tag, TIFF_ASCII, static_cast<uint32_t>(bytes.size()), bytes};
    };
    auto number = [](uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
        std::vector<uint8_t> bytes;
        // A RATIONAL is two LONGs, so its 8 bytes are written as two 4-byte numbers and the count
        // is half the number of values: {1, 250} is one rational, the six GPS numbers are three.
        const int size = TypeBytes(type) == 8 ? 4 : TypeBytes(type);
        for (uint32_t v : values)
            for (int i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(v >> 8 * i));
        const uint32_t count =
            static_cast<uint32_t>(TypeBytes(type) == 8 ? values.size() / 2 : values.size());
        return Tag{tag, type, count, bytes};
    };
    // Lays out a directory with its values after it; returns its offset. `pointers` are filled
    // in later by the caller (their offsets into `b` returned).
    auto directory = [&](std::vector<Tag> tags, std::map<uint16_t, size_t>* slots) {
        // TIFF requires the entries in ascending order of tag. `tags` is the lambda's own copy and
        // does not change after the sort, so the pointers kept in `later` stay valid.
        std::sort(tags.begin(), tags.end(), [](const Tag& x, const Tag& y) { return x.tag < y.tag; });
        align();
        const uint32_t at = static_cast<uint32_t>(b.size());
        put(static_cast<uint32_t>(tags.size()), 2);
        std::vector<std::pair<size_t, const Tag*>> later;
        for (const Tag& t : tags) {
            put(t.tag, 2);
            put(t.type, 2);
            put(t.count, 4);
            if (slots) (*slots)[t.tag] = b.size();
            if (t.bytes.size() <= 4) {
                b.insert(b.end(), t.bytes.begin(), t.bytes.end());
                // The value field is always 4 bytes wide, so a shorter value is filled up with
                // zeros.
                for (size_t i = t.bytes.size(); i < 4; ++i) b.push_back(0);
            } else {
                // The place of a long value is unknown until the directory is complete. The
                // position of its field is remembered and a zero holds the room.
                later.push_back({b.size(), &t});
                put(0, 4);
            }
        }
        // Offset of the next directory; zero says this is the last of its chain.
        put(0, 4);
        for (auto [slot, t] : later) {
            align();
            const uint32_t where = static_cast<uint32_t>(b.size());
            // Fills in the offset through an index into `b`, not a pointer, since `b` grows
            // between these steps and may move.
            for (int i = 0; i < 4; ++i) b[slot + i] = static_cast<uint8_t>(where >> 8 * i);
            b.insert(b.end(), t->bytes.begin(), t->bytes.end());
        }
        return at;
    };
    // The EXIF and GPS directories come before the main one, whose pointer tags need their
    // offsets.
    const uint32_t exif =
        directory({number(33434, TIFF_RATIONAL, {1, 250}), number(34855, TIFF_SHORT, {400}),
                   ascii(36867, "2024:05:06 07:08:09"),
                   Tag{37510, TIFF_UNDEFINED, 12, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'i', '!', '!'}}},
                  nullptr);
    const uint32_t gps = directory({Tag{0, TIFF_BYTE, 4, {2, 3, 0, 0}}, ascii(1, "N"),
                                    number(2, TIFF_RATIONAL, {52, 1, 30, 1, 1234, 100})},
                                   nullptr);
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
    std::map<uint16_t, size_t> slots;
    const uint32_t main =
        directory({number(TIFFTAG_IMAGEWIDTH, TIFF_LONG, {width}),
                   number(TIFFTAG_IMAGELENGTH, TIFF_LONG, {height}),
                   number(TIFFTAG_BITSPERSAMPLE, TIFF_SHORT, {8}),
                   number(TIFFTAG_COMPRESSION, TIFF_SHORT, {1}),
                   number(TIFFTAG_PHOTOMETRIC, TIFF_SHORT, {1}),
                   ascii(TIFFTAG_DOCUMENTNAME, "Ledger 12"),
                   ascii(TIFFTAG_IMAGEDESCRIPTION, "page of a ledger"),
                   ascii(TIFFTAG_MAKE, "Acme"),
                   ascii(TIFFTAG_MODEL, "Scanner 3000"),
                   number(TIFFTAG_STRIPOFFSETS, TIFF_LONG, {pixels}),
                   number(TIFFTAG_SAMPLESPERPIXEL, TIFF_SHORT, {1}),
                   number(TIFFTAG_ROWSPERSTRIP, TIFF_LONG, {0xFFFFFFFFu}),
                   number(TIFFTAG_STRIPBYTECOUNTS, TIFF_LONG, {width * height}),
                   ascii(TIFFTAG_PAGENAME, "folio 3"),
                   ascii(TIFFTAG_SOFTWARE, "ScanWriter 2.1"),
                   ascii(TIFFTAG_DATETIME, "2024:05:06 07:08:09"),
                   ascii(TIFFTAG_ARTIST, "A. Clerk"),
                   Tag{TIFFTAG_XMLPACKET, TIFF_BYTE, static_cast<uint32_t>(xmp.size()),
                       std::vector<uint8_t>(xmp.begin(), xmp.end())},
                   ascii(TIFFTAG_COPYRIGHT, "(c) the archive"),
                   Tag{TIFFTAG_RICHTIFFIPTC, TIFF_LONG, 2, {0x1C, 0x02, 0x00, 0x05, 'T', 'i', 't', 'l'}},
                   number(TIFFTAG_EXIFIFD, TIFF_LONG, {exif}),
                   number(TIFFTAG_GPSIFD, TIFF_LONG, {gps})},
                  &slots);
    // The directory exists now, so its offset goes into the four bytes left free in the header.
    // Without it a reader would find offset 0 and no page.
    for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(main >> 8 * i);
    return b;
}

// The metadata of a TIFF: the values of the main directory's descriptive tags, and its EXIF and
// GPS directories whole. (The main directory's types are libtiff's: it writes IPTC as UNDEFINED
// bytes where a writer may have said LONG, the same bytes.)
struct TiffMetadata {
    std::map<uint16_t, std::vector<uint8_t>> main;
    RawIfd exif, gps;
    bool operator==(const TiffMetadata&) const = default;
};

TiffMetadata MetadataOf(const std::vector<uint8_t>& b)
{
    TiffMetadata m;
    const RawIfd main = MainIfd(b);
    for (const uint16_t tag : {269, 270, 271, 272, 285, 305, 306, 315, 700, 33432, 33723})
        if (main.count(tag)) m.main[tag] = main.at(tag).value;
    m.exif = PointedIfd(b, main, TIFFTAG_EXIFIFD);
    m.gps = PointedIfd(b, main, TIFFTAG_GPSIFD);
    return m;
}

// --- Transparency ---------------------------------------------------------------------------------

// A grey or RGB PNG whose pixels at (x + y) % 7 == 0 are the colour key `key`, and no other.
void PngWithColourKey(const std::string& path, bool rgb, Image& image)
{
    // Hands the pixels back through `image`, so that the test can compare with them without
    // reading the file. The function returns void because it uses ASSERT.
    const uint32_t width = 40, height = 30, channels = rgb ? 3 : 1;
    image = Image(width, height, channels);
    uint32_t state = 9;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t k = 0; k < channels; ++k)
                image.at(x, y, k) = (x + y) % 7 == 0 ? 200 : Random(state) % 190;  // never the key
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, rgb ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The fields are palette index, red, green, blue and grey. Both the colours and the grey are
    // 200, so one key serves both kinds of file.
    png_color_16 key{0, 200, 200, 200, 200};
    // Must come before png_write_info, which writes the chunks that belong ahead of the pixels.
    png_set_tRNS(png, info, nullptr, 0, &key);
    png_write_info(png, info);
    std::vector<uint8_t> row(width * channels);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t i = 0; i < width * channels; ++i)
            row[i] = static_cast<uint8_t>(image.samples[y * width * channels + i]);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

// The parameter is the operation with its options; the test adds the file names.
class ColourKey : public ::testing::TestWithParam<std::vector<std::string>> {};

// A colour key marks transparent pixels by their colour, and an operation changes colours. After
// posterize other pixels may share the colour of the keyed ones, so the test expects a real alpha
// channel in the output, 0 where the key was and 255 elsewhere.
TEST_P(ColourKey, TransparencyStaysWhereItWas)
{
    for (const bool rgb : {false, true}) {
        SCOPED_TRACE(rgb ? "RGB" : "grey");
        ScratchFolder folder;
        Image before;
        PngWithColourKey(folder / "in.png", rgb, before);
        std::vector<std::string> args = GetParam();
        args.insert(args.end(), {folder / "in.png", folder / "out.png"});
        const RunResult run = RunTool(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const PngFile out = ReadPng(folder / "out.png");
        ASSERT_EQ(out.colourType, rgb ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY_ALPHA);
        const uint32_t colour = rgb ? 3 : 1;
        // Mismatches are counted and checked once for the picture, which gives a single failure
        // instead of one for each of the 1200 pixels.
        int wrong = 0;
        for (uint32_t y = 0; y < before.height; ++y)
            for (uint32_t x = 0; x < before.width; ++x) {
                const double alpha = (x + y) % 7 == 0 ? 0 : 255;
                wrong += out.image.at(x, y, colour) != alpha;
                // Only inversion has a result that can be stated in one line, so posterize is
                // checked for its alpha alone. Keyed pixels are inverted too: 200 becomes 55.
                if (args[0] == "invert")
                    for (uint32_t k = 0; k < colour; ++k)
                        wrong += out.image.at(x, y, k) != 255 - before.at(x, y, k);
            }
        EXPECT_EQ(wrong, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ColourKey,
                         ::testing::Values(std::vector<std::string>{"invert"},
                                           std::vector<std::string>{"posterize", "--bits", "2"}));

// Colour and alpha with c <= alpha, stored premultiplied (associated alpha): 8-bit RGB, or
// 16-bit grey.
TiffFile Premultiplied(uint16_t bits, uint32_t seed)
{
    TiffFile f;
    f.bits = bits;
    const uint32_t colour = bits == 8 ? 3 : 1;
    f.photometric = bits == 8 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    f.extraSample = EXTRASAMPLE_ASSOCALPHA;
    f.image = Image(32, 24, colour + 1);
    // 255 for 8 bits and 65535 for 16.
    const uint32_t maximum = (1u << bits) - 1;
    uint32_t state = seed;
    for (uint32_t y = 0; y < 24; ++y)
        for (uint32_t x = 0; x < 32; ++x) {
            // Fully transparent pixels are placed on a fixed pattern, so that the case of alpha 0
            // is sure to occur; random draws alone might miss it.
            const uint32_t alpha = (x + y) % 9 == 0 ? 0 : Random(state) % (maximum + 1);
            f.image.at(x, y, colour) = alpha;
            // Premultiplied colour can't exceed its alpha. The remainder by alpha + 1 gives 0 to
            // alpha inclusive, and alpha 0 leaves only 0.
            for (uint32_t k = 0; k < colour; ++k)
                f.image.at(x, y, k) = alpha == 0 ? 0 : Random(state) % (alpha + 1);
        }
    return f;
}

// The colour meant is c / alpha, and its inversion stored again is (1 - c / alpha) * alpha = alpha
// - c. With alpha 200 and c 50 the result is 150; plain inversion of the stored sample would give
// 205, more than its alpha.
TEST(AssociatedAlpha, InvertSeesColourAsMeantAndStoresAlphaMinusColour)
{
    for (const uint16_t bits : {uint16_t{8}}) {
        SCOPED_TRACE(bits);
        ScratchFolder folder;
        const TiffFile in = Premultiplied(bits, 3);
        WriteTiff(folder / "in.tif", in);
        const RunResult run =
            RunTool({"invert", "--roi", "4,2,20,16", folder / "in.tif", folder / "out.tif"});
        ASSERT_EQ(run.status, 0) << run.err;
        const TiffFile out = ReadTiff(folder / "out.tif");
        EXPECT_EQ(out.extraSample, EXTRASAMPLE_ASSOCALPHA);
        const uint32_t colour = in.image.channels - 1;
        int wrong = 0;
        for (uint32_t y = 0; y < 24; ++y)
            for (uint32_t x = 0; x < 32; ++x) {
                // The region 4,2,20,16 is given as left, top, width and height, so it covers
                // columns 4 to 23 and rows 2 to 17.
                const bool inside = x >= 4 && x < 24 && y >= 2 && y < 18;
                const double alpha = in.image.at(x, y, colour);
                // Alpha must be the same inside and outside the region: inversion concerns the
                // colour only.
                wrong += out.image.at(x, y, colour) != alpha;
                for (uint32_t k = 0; k < colour; ++k) {
                    const double c = in.image.at(x, y, k);
                    wrong += out.image.at(x, y, k) != (inside ? alpha - c : c);
                }
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(AssociatedAlpha, FloatSamplesAreRefused)
{
    ScratchFolder folder;
    TiffFile f;
    f.bits = 32;
    f.sampleFormat = SAMPLEFORMAT_IEEEFP;
    // Two channels: one of grey, and one that the extra-sample tag declares to be associated
    // alpha.
    f.image = Image(4, 4, 2);
    f.extraSample = EXTRASAMPLE_ASSOCALPHA;
    WriteTiff(folder / "in.tif", f);
    const RunResult run = RunTool({"invert", folder / "in.tif", folder / "out.tif"});
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("associated (premultiplied) alpha are not supported"), std::string::npos)
        << run.err;
}

// --- A palette picture under a region -----------------------------------------------------------

struct PaletteCase {
    const char* name;
    // The operation with its own options; the test adds the region and the files.
    std::vector<std::string> operation;
};

std::ostream& operator<<(std::ostream& out, const PaletteCase& c)
{
    return out << c.name;
}

class PaletteRegion : public ::testing::TestWithParam<PaletteCase> {};

// All pixels share the palette, so changing an entry for the region would change the pixels
// outside that use it too. The tool therefore writes true colour here and says so on stderr.
TEST_P(PaletteRegion, OnlyTheRegionChangesInTwentyFourBitColour)
{
    ScratchFolder folder;
    PngFile in;
    in.colourType = PNG_COLOR_TYPE_PALETTE;
    in.image = Image(30, 20, 1);
    // Sixteen different colours: entry 0 is (0, 255, 0) and entry 15 is (240, 135, 75). A pixel
    // that moved to another entry would thus show.
    for (int i = 0; i < 16; ++i)
        in.palette.push_back(Rgb{static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 8),
                                 static_cast<uint8_t>(i * 5)});
    in.paletteAlpha = {0, 128};  // entry 0 transparent, 1 half, the rest opaque
    uint32_t state = 4;
    for (double& v : in.image.samples) v = Random(state) % 16;
    WritePng(folder / "in.png", in);
    std::vector<std::string> args = GetParam().operation;
    args.insert(args.end(), {"--roi", "5,4,10,8", folder / "in.png", folder / "out.png"});
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("written as 24-bit colour"), std::string::npos) << run.err;
    const PngFile out = ReadPng(folder / "out.png");
    ASSERT_EQ(out.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    int changedOutside = 0, changedInside = 0;
    for (uint32_t y = 0; y < 20; ++y)
        for (uint32_t x = 0; x < 30; ++x) {
            const auto index = static_cast<size_t>(in.image.at(x, y));
            // Region 5,4,10,8: columns 5 to 14 and rows 4 to 11.
            const bool inside = x >= 5 && x < 15 && y >= 4 && y < 12;
            // The file lists alpha for the first two entries only, and an entry beyond the list is
            // opaque.
            const double alpha = index < 2 ? in.paletteAlpha[index] : 255;
            EXPECT_EQ(out.image.at(x, y, 3), alpha) << x << "," << y;
            // Compares the output with the colour the input's palette gives for this pixel. The
            // result counts as a change on the side of the region's border where the pixel lies.
            bool same = true;
            for (int k = 0; k < 3; ++k) same = same && out.image.at(x, y, k) == in.palette[index][k];
            (inside ? changedInside : changedOutside) += !same;
        }
    EXPECT_EQ(changedOutside, 0);
    // Only some change is asked for, because an operation may map a colour to itself.
    EXPECT_GT(changedInside, 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, PaletteRegion,
                         ::testing::Values(PaletteCase{"Invert", {"invert"}},
                                           PaletteCase{"Posterize", {"posterize", "--bits", "1"}},
                                           PaletteCase{"Equalize", {"equalize"}}),
                         [](const ::testing::TestParamInfo<PaletteCase>& info) {
                             return std::string(info.param.name);
                         });

// A palette of fewer than 256 entries: the block of red and green is nearer black than either,
// but black is not in the file, so pixelize picks one of the file's own entries and the palette
// keeps its two.
TEST(ShortPalette, PixelizePicksOnlyTheFilesOwnEntries)
{
    ScratchFolder folder;
    PngFile in;
    in.colourType = PNG_COLOR_TYPE_PALETTE;
    in.bitDepth = 1;
    in.palette = {Rgb{255, 0, 0}, Rgb{0, 255, 0}};
    in.image = Image(2, 1, 1);
    in.image.at(1, 0) = 1;
    WritePng(folder / "in.png", in);
    // The block is as large as the picture, so the red and the green pixel are merged into one
    // colour.
    const RunResult run = RunTool({"pixelize", "--block", "2x1", folder / "in.png", folder / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const PngFile out = ReadPng(folder / "out.png");
    EXPECT_EQ(out.palette, in.palette);
    // Both pixels have taken entry 0, the red one.
    EXPECT_EQ(out.image.samples, (std::vector<double>{0, 0}));
}

// --- Metadata -----------------------------------------------------------------------------------

TEST(TiffMetadataKept, EveryTagAndTheExifAndGpsDirectoriesByteForByte)
{
    // The run has a region on purpose: metadata must also survive when only part of the picture is
    // changed.
    ScratchFolder folder;
    const std::vector<uint8_t> in = TiffWithMetadata(24, 16);
    WriteBytes(folder / "in.tif", in);
    const RunResult run = RunTool({"invert", "--roi", "2,2,8,8", folder / "in.tif", folder / "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> out = ReadBytes(folder / "out.tif");
    const TiffMetadata before = MetadataOf(in), after = MetadataOf(out);
    // Makes sure that the loop below has all eleven tags to look at; with an empty map it would
    // pass without checking anything.
    EXPECT_EQ(before.main.size(), 11u);
    for (const auto& [tag, value] : before.main) {
        const auto found = after.main.find(tag);
        if (found == after.main.end())
            ADD_FAILURE() << "tag " << tag << " dropped";
        else
            EXPECT_EQ(found->second, value) << "tag " << tag;
    }
    // Types and counts are compared here as well, unlike in the main directory.
    EXPECT_EQ(after.exif, before.exif);
    EXPECT_EQ(after.gps, before.gps);
    // The unusual value 2^32 - 1, meaning one strip for the whole picture, must come through as it
    // is and not become the height of 16.
    EXPECT_EQ(Little(MainIfd(out).at(TIFFTAG_ROWSPERSTRIP).value, 0, 4), 0xFFFFFFFFu);
}

// A grey page with a thumbnail hung under it (SubIFD), as cameras and scanners write them.
void TiffWithThumbnail(const std::string& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    // Sets the tags and writes the rows of whichever directory is current; the caller ends it with
    // TIFFWriteDirectory.
    auto page = [t](uint32_t width, uint32_t height, uint32_t subfileType) {
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfileType);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
        std::vector<uint8_t> row(width, 100);
        for (uint32_t y = 0; y < height; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    };
    toff_t thumbnailOffset = 0;
    // Announces one sub-directory before the page is written. The zero is a placeholder: libtiff
    // treats the next directory as the child and fills in its offset.
    TIFFSetField(t, TIFFTAG_SUBIFD, 1, &thumbnailOffset);
    page(16, 8, 0);
    TIFFWriteDirectory(t);
    page(4, 2, FILETYPE_REDUCEDIMAGE);  // the directory written next is the page's SubIFD
    TIFFWriteDirectory(t);
    TIFFClose(t);
}

TEST(TiffMetadataKept, AThumbnailThatCannotBeCarriedIsSaidToBeLeftOut)
{
    ScratchFolder folder;
    TiffWithThumbnail(folder / "in.tif");
    const RunResult run = RunTool({"invert", folder / "in.tif", folder / "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("out.tif: 1 thumbnail under the page (SubIFD) left out"), std::string::npos)
        << run.err;
    TIFF* out = TIFFOpen((folder / "out.tif").c_str(), "r");
    ASSERT_NE(out, nullptr);
    uint16_t subIfds = 0;
    const void* offsets = nullptr;
    // TIFFGetField returns 0 when a tag is absent. A pointer copied from the input would lead to
    // an offset that means nothing in the new file.
    EXPECT_EQ(TIFFGetField(out, TIFFTAG_SUBIFD, &subIfds, &offsets), 0) << "no pointer into nothing";
    std::vector<uint8_t> row(16);
    ASSERT_EQ(TIFFReadScanline(out, row.data(), 0, 0), 1);
    // The page is all 100, and 255 - 100 is 155, so the picture itself was still processed
    // correctly.
    EXPECT_EQ(row, std::vector<uint8_t>(16, 155));
    TIFFClose(out);
}

// A PNG with text of each kind (one after the pixels), EXIF, background, time, significant bits
// and a chunk of its own that says it may be copied, and one that says it may not.
std::vector<uint8_t> PngWithChunks(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, 16, 8, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // One text of each kind the format has: plain (tEXt), compressed (zTXt) and international
    // (iTXt), the last with a language and a translated keyword. The const_casts are there because
    // libpng declares the fields as plain char pointers.
    png_text texts[3] = {};
    texts[0].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[0].key = const_cast<char*>("Title");
    texts[0].text = const_cast<char*>("A harbour at dusk");
    texts[1].compression = PNG_TEXT_COMPRESSION_zTXt;
    texts[1].key = const_cast<char*>("Description");
    texts[1].text = const_cast<char*>("Long text, compressed, about the harbour and the boats in it.");
    texts[2].compression = PNG_ITXT_COMPRESSION_NONE;
    texts[2].key = const_cast<char*>("Author");
    texts[2].text = const_cast<char*>("Ørjan");
    texts[2].lang = const_cast<char*>("no");
    texts[2].lang_key = const_cast<char*>("Forfatter");
    png_set_text(png, info, texts, 3);
    // A complete big-endian EXIF block of 26 bytes: header, one entry (orientation, SHORT, value
    // 6) and a zero offset for the next directory.
    std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                 3,   0,   0, 0,  1, 0, 6, 0, 0, 0, 0,    0,    0};
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), exif.data());
    png_color_16 background{0, 10, 20, 30, 0};
    png_set_bKGD(png, info, &background);
    png_time time{2020, 1, 2, 3, 4, 5};
    png_set_tIME(png, info, &time);
    // Declares 7 significant bits for each colour; the rows below keep to that by clearing the
    // lowest bit.
    png_color_8 bits{7, 7, 7, 0, 0};
    png_set_sBIT(png, info, &bits);
    png_unknown_chunk own[2] = {};
    // In PNG the case of the fourth letter says whether an editor that doesn't know a chunk may
    // copy it after changing the pixels: lower case in prVw allows it, upper case in prVW does
    // not. Five bytes take the closing zero along.
    std::memcpy(own[0].name, "prVw", 5);
    own[0].data = reinterpret_cast<png_bytep>(const_cast<char*>("copy me"));
    own[0].size = 7;
    own[0].location = PNG_HAVE_IHDR;
    std::memcpy(own[1].name, "prVW", 5);
    own[1].data = reinterpret_cast<png_bytep>(const_cast<char*>("pixels"));
    own[1].size = 6;
    own[1].location = PNG_HAVE_IHDR;
    // Makes libpng write both chunks. By default it would leave out prVW, which is not marked as
    // one that may be copied.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_set_unknown_chunks(png, info, own, 2);
    png_write_info(png, info);
    std::vector<uint8_t> row(48);
    uint32_t state = 2;
    for (int y = 0; y < 8; ++y) {
        for (uint8_t& v : row) v = static_cast<uint8_t>(Random(state) & 0xFE);  // 7 significant bits
        png_write_row(png, row.data());
    }
    // From an info of its own: given the first, libpng writes its eXIf a second time.
    png_infop end = png_create_info_struct(png);
    // Passed to png_write_end, so it lands behind the pixels. A tool that stops reading after the
    // last row would lose it.
    png_text after{};
    after.compression = PNG_TEXT_COMPRESSION_NONE;
    after.key = const_cast<char*>("Comment");
    after.text = const_cast<char*>("after the pixels");
    png_set_text(png, end, &after, 1);
    png_write_end(png, end);
    png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return ReadBytes(path);
}

// The texts libpng reads from a file (compressed ones decompressed), as key=text.
std::vector<std::string> PngTexts(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png), end = png_create_info_struct(png);
    png_init_io(png, file);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);  // reads the chunks after the pixels too
    std::vector<std::string> texts;
    for (png_infop i : {info}) {
        // One line for each text, made of compression kind, key, text, language and translated
        // key. The kind is included, so a zTXt that came back as tEXt would count as a difference.
        // The language pointers may be null for plain texts.
        png_textp t = nullptr;
        const int n = png_get_text(png, i, &t, nullptr);
        for (int k = 0; k < n; ++k)
            texts.push_back(std::to_string(t[k].compression) + ":" + t[k].key + "=" + t[k].text + "/" +
                            (t[k].lang ? t[k].lang : "") + "/" + (t[k].lang_key ? t[k].lang_key : ""));
    }
    png_destroy_read_struct(&png, &info, &end);
    std::fclose(file);
    // Sorted, so that texts may change their places in the file without failing the comparison.
    std::sort(texts.begin(), texts.end());
    return texts;
}

TEST(PngMetadataKept, TextExifBackgroundTimeSignificantBitsAndCopyableChunks)
{
    ScratchFolder folder;
    const std::vector<uint8_t> in = PngWithChunks(folder / "in.png");
    const RunResult run = RunTool({"invert", folder / "in.png", folder / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Chunk> before = PngChunks(in), after = PngChunks(ReadBytes(folder / "out.png"));
    // These chunks are compared byte for byte. Compressed text is not in the list, as the same
    // text may compress to other bytes; PngTexts compares it at the end by what it says.
    for (const char* type : {"tEXt", "eXIf", "bKGD", "sBIT", "prVw"}) {
        const std::vector<Chunk> was = Only(before, type), is = Only(after, type);
        // Has to stop the test on a mismatch, since the loop uses one index for both lists.
        ASSERT_EQ(is.size(), was.size()) << type;
        for (size_t i = 0; i < was.size(); ++i) EXPECT_EQ(is[i].data, was[i].data) << type;
    }
    // Only its presence is checked: the value is the time of the run and can't be known here.
    EXPECT_EQ(Only(after, "tIME").size(), 1u) << "the time of the change";
    EXPECT_TRUE(Only(after, "prVW").empty()) << "a chunk that may not be copied past a change of pixels";
    EXPECT_EQ(PngTexts(folder / "out.png"), PngTexts(folder / "in.png"));
}

// A 24 x 16 grey JPEG with EXIF (orientation 6), XMP, IPTC, a comment and an ICC profile.
std::vector<uint8_t> JpegWithMarkers(const std::string& path)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The error handler must be in place before jpeg_create_compress, which already reports
    // through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    jpeg_stdio_dest(&info, file);
    info.image_width = 24;
    info.image_height = 16;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // Chooses the defaults from in_color_space, so the picture's description above has to be
    // complete by now.
    jpeg_set_defaults(&info);
    // Markers can only be written between this call and the first row; this fixes the place of the
    // whole block below.
    jpeg_start_compress(&info, TRUE);
    // The prefix "Exif" with two zeros, then a little-endian block of 26 bytes with one entry:
    // orientation 6.
    const std::vector<uint8_t> exif = {'E',  'x',  'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                       0x12, 0x01, 3,   0,   1, 0, 0,   0,   6,  0, 0, 0, 0, 0, 0, 0};
    // The zero after the identifier is added as a character. Inside the literal it would end the
    // string and the packet after it would be lost.
    const std::string xmp = std::string("http://ns.adobe.com/xap/1.0/") + '\0' + "<x:xmpmeta/>";
    const std::string iptc = std::string("Photoshop 3.0") + '\0' + "8BIM\x04\x04" + std::string(6, '\0');
    jpeg_write_marker(&info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(xmp.data()),
                      static_cast<unsigned>(xmp.size()));
    jpeg_write_marker(&info, JPEG_APP0 + 13, reinterpret_cast<const JOCTET*>(iptc.data()),
                      static_cast<unsigned>(iptc.size()));
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>("scanned"), 7);
    const std::vector<uint8_t> icc = MakeIccProfile("GRAY");
    jpeg_write_icc_profile(&info, icc.data(), static_cast<unsigned>(icc.size()));
    std::vector<uint8_t> row(24);
    for (int y = 0; y < 16; ++y) {
        // The largest value is 23 * 10 + 15 = 245, so the ramp never wraps.
        for (int x = 0; x < 24; ++x) row[x] = static_cast<uint8_t>(x * 10 + y);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    return ReadBytes(path);
}

TEST(JpegMetadataKept, ExifXmpIptcCommentAndIccByteForByte)
{
    ScratchFolder folder;
    const std::vector<uint8_t> in = JpegWithMarkers(folder / "in.jpg");
    const RunResult run = RunTool({"invert", folder / "in.jpg", folder / "out.jpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Selects what counts as metadata: the application markers APP1 to APP15 except APP14, which
    // describes the colour coding, and comments. APP0 and the tables are the encoder's own and may
    // differ. The list keeps the order, so the markers must also come in the same sequence.
    auto kept = [](const std::vector<uint8_t>& b) {
        std::vector<std::pair<int, std::vector<uint8_t>>> markers;
        for (auto& m : JpegMarkers(b))
            if (m.first >= 0xE1 && m.first <= 0xEF && m.first != 0xEE)
                markers.push_back(m);
            else if (m.first == 0xFE)
                markers.push_back(m);
        return markers;
    };
    EXPECT_EQ(kept(ReadBytes(folder / "out.jpg")), kept(in));
}

// --- Orientation across formats ------------------------------------------------------------------

TEST(Orientation, TravelsFromJpegToPngAndTiffAndBack)
{
    ScratchFolder folder;
    JpegWithMarkers(folder / "in.jpg");  // orientation 6
    ASSERT_EQ(RunTool({"invert", folder / "in.jpg", folder / "out.png"}).status, 0);
    const std::vector<Chunk> exif = Only(PngChunks(ReadBytes(folder / "out.png")), "eXIf");
    ASSERT_EQ(exif.size(), 1u);
    // eXIf holds the block without the "Exif" prefix of JPEG, so it is passed on whole.
    EXPECT_EQ(ExifOrientationOf(exif[0].data), 6);
    ASSERT_EQ(RunTool({"invert", folder / "in.jpg", folder / "out.tif"}).status, 0);
    // In a TIFF the orientation has to be in the main directory's own tag, a SHORT of 2 bytes, as
    // that is where readers look.
    EXPECT_EQ(Little(MainIfd(ReadBytes(folder / "out.tif")).at(TIFFTAG_ORIENTATION).value, 0, 2), 6u);

    // And from a TIFF's own tag to a JPEG's EXIF.
    ASSERT_EQ(RunTool({"invert", folder / "out.tif", folder / "back.jpg"}).status, 0);
    int orientation = 0;
    // EXIF and XMP share the marker code 0xE1, so the payload's first letters decide. The six
    // bytes of the prefix are cut off before the block is read.
    for (auto& [code, data] : JpegMarkers(ReadBytes(folder / "back.jpg")))
        if (code == 0xE1 && data.size() > 6 && std::memcmp(data.data(), "Exif", 4) == 0)
            orientation = ExifOrientationOf(std::vector<uint8_t>(data.begin() + 6, data.end()));
    EXPECT_EQ(orientation, 6);
}

// --- Quality and compression ---------------------------------------------------------------------

std::vector<uint8_t> JpegTablesOf(const std::string& path)
{
    // Returns the shared quantisation and Huffman tables of a JPEG-compressed TIFF, or nothing if
    // it can't be opened or has none. libtiff owns the memory it points to, so the bytes are
    // copied before the file is closed.
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    uint32_t size = 0;
    const uint8_t* tables = nullptr;
    std::vector<uint8_t> out;
    if (tiff && TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &size, &tables) == 1)
        out.assign(tables, tables + size);
    if (tiff) TIFFClose(tiff);
    return out;
}

void YcbcrJpegTiff(const std::string& path, int quality)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 32);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 32);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    // Quality and colour mode are settings of the JPEG codec, which libtiff only knows once the
    // compression has been set, so they must follow it.
    TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, quality);
    // The rows are given as RGB and converted to YCbCr by the codec.
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    // With the default subsampling a JPEG block covers 16 rows, and a strip must hold whole
    // blocks.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> row(96);
    for (uint32_t y = 0; y < 32; ++y) {
        for (uint32_t i = 0; i < 96; ++i) row[i] = static_cast<uint8_t>(i * 3 + y * 5);
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
}

TEST(Quality, JpegInTiffKeepsTheInputsTablesAndQualityReplacesThem)
{
    ScratchFolder folder;
    YcbcrJpegTiff(folder / "in.tif", 92);
    // A reference at quality 40 from the same library: tables depend on the quality, so equal
    // tables mean that --quality reached the encoder.
    YcbcrJpegTiff(folder / "at40.tif", 40);
    ASSERT_EQ(RunTool({"invert", folder / "in.tif", folder / "out.tif"}).status, 0);
    EXPECT_EQ(JpegTablesOf(folder / "out.tif"), JpegTablesOf(folder / "in.tif"));
    const RunResult run = RunTool({"invert", "--quality", "40", folder / "in.tif", folder / "q40.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(JpegTablesOf(folder / "q40.tif"), JpegTablesOf(folder / "at40.tif"));
}

TEST(Compression, GivenForTiffOutputsAndRefusedWhereItDoesNotFit)
{
    ScratchFolder folder;
    TiffFile grey;
    grey.image = Image(16, 16, 1);
    grey.compression = COMPRESSION_LZW;
    WriteTiff(folder / "grey.tif", grey);
    ASSERT_EQ(
        RunTool({"invert", "--compression", "deflate", folder / "grey.tif", folder / "deflate.tif"}).status,
        0);
    // The tool must write the registered Deflate code (8), not the older one that means the same
    // method.
    EXPECT_EQ(ReadTiff(folder / "deflate.tif").compression, COMPRESSION_ADOBE_DEFLATE);
    ASSERT_EQ(RunTool({"invert", "--compression", "none", folder / "grey.tif", folder / "none.tif"}).status,
              0);
    EXPECT_EQ(ReadTiff(folder / "none.tif").compression, COMPRESSION_NONE);
    // Options that are valid by themselves but do not suit the output. They exit with 1, whereas a
    // value that can never be right is a usage error and exits with 2.
    const struct {
        std::vector<std::string> options;
        const char* output;
        const char* reason;
    } refused[] = {
        {{"--compression", "g4"}, "g4.tif", "fax compression (g3, g4) is for bilevel pictures"},
        {{"--compression", "lzw"}, "out.png", "--compression is for TIFF outputs, not PNG"},
        {{"--quality", "80"}, "out.png", "--quality is for lossy outputs"},
        {{"--quality", "80"}, "lzw.tif", "--quality is for lossy outputs"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> args = {"invert"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.insert(args.end(), {folder / "grey.tif", folder / r.output});
        const RunResult run = RunTool(args);
        EXPECT_EQ(run.status, 1) << r.reason;
        EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
    }
    // The files named here do not exist and need not: the value is refused while the command line
    // is read.
    for (const char* bad : {"0", "101", "x"})
        EXPECT_EQ(RunTool({"invert", "--quality", bad, "a.jpg", "b.jpg"}).status, 2);
    EXPECT_EQ(RunTool({"invert", "--compression", "lzma", "a.tif", "b.tif"}).status, 2);
}

TEST(Compression, LevelChoosesBetweenSpeedAndSizeForPngAndDeflateTiff)
{
    ScratchFolder folder;
    PngFile smooth;
    smooth.image = Image(64, 64, 1);
    // A diagonal ramp from 0 to 126, where each row is the one above shifted by a pixel. Filtering
    // turns that into long runs of equal bytes, which is what makes the two levels differ so
    // clearly.
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x) smooth.image.at(x, y) = (x + y) & 0xFF;
    WritePng(folder / "in.png", smooth);
    for (const char* level : {"0", "9"})
        ASSERT_EQ(RunTool({"invert", "--compression-level", level, folder / "in.png",
                           folder / (std::string("level") + level + ".png")})
                      .status,
                  0);
    // Level 0 stores the 64 x 64 bytes; level 9 with a filter makes the ramp almost nothing.
    EXPECT_GT(ReadBytes(folder / "level0.png").size(), 64u * 64);
    // A quarter of the raw size is 1024 bytes, a loose bound that other versions of the compressor
    // should meet too.
    EXPECT_LT(ReadBytes(folder / "level9.png").size(), 64u * 64 / 4);
    // The level may change the size of the file but no pixel.
    EXPECT_EQ(ReadPng(folder / "level0.png").image.samples, ReadPng(folder / "level9.png").image.samples);

    TiffFile grey;
    grey.image = smooth.image;
    grey.compression = COMPRESSION_ADOBE_DEFLATE;
    WriteTiff(folder / "in.tif", grey);
    ASSERT_EQ(RunTool({"invert", "--compression-level", "1", folder / "in.tif", folder / "out.tif"}).status,
              0);
    const TiffFile out = ReadTiff(folder / "out.tif");
    EXPECT_EQ(out.compression, COMPRESSION_ADOBE_DEFLATE);
    // The TIFF was made from the same ramp, so its inversion can be compared with that of the PNG.
    EXPECT_EQ(out.image.samples, ReadPng(folder / "level0.png").image.samples);

    const struct {
        std::vector<std::string> options;
        const char* output;
        const char* reason;
    } refused[] = {
        {{"--compression-level", "3"}, "out.jpg", "--compression-level is for PNG and Deflate or Zstandard"},
        {{"--compression", "lzw", "--compression-level", "3"}, "lzw.tif", "this one is LZW-compressed"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> args = {"invert"};
        args.insert(args.end(), r.options.begin(), r.options.end());
        args.insert(args.end(), {folder / "in.png", folder / r.output});
        const RunResult run = RunTool(args);
        EXPECT_EQ(run.status, 1) << r.reason;
        EXPECT_NE(run.err.find(r.reason), std::string::npos) << run.err;
    }
    for (const char* bad : {"-1", "10", "x"})
        EXPECT_EQ(RunTool({"invert", "--compression-level", bad, "a.png", "b.png"}).status, 2) << bad;
}

// --- What info says ----------------------------------------------------------------------------

TEST(InfoWords, AlphaOrientationMetadataAndJson)
{
    ScratchFolder folder;
    WriteTiff(folder / "premultiplied.tif", Premultiplied(8, 1));
    WriteBytes(folder / "scan.tif", TiffWithMetadata(8, 8));
    // Only the file is wanted here; the returned bytes are not used.
    JpegWithMarkers(folder / "photo.jpg");
    RunResult run =
        RunTool({"info", folder / "premultiplied.tif", folder / "scan.tif", folder / "photo.jpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* words :
         {"alpha: associated (premultiplied)", "metadata: DocumentName, ImageDescription, Make", "XMP",
          "IPTC", "EXIF, GPS", "orientation: 6 (turned 90 degrees clockwise for showing)",
          "metadata: EXIF, XMP, IPTC (APP13), comment", "ICC profile: "})
        EXPECT_NE(run.out.find(words), std::string::npos) << words << "\n" << run.out;
    // The text is for people, so no name of an internal constant may show up in it.
    EXPECT_EQ(run.out.find("TAV_PIX"), std::string::npos) << run.out;

    // The second file does not exist. The JSON must still be a complete list, with an error in the
    // place of that file's description, and the status says that one failed.
    run = RunTool({"info", "--json", folder / "scan.tif", folder / "missing.png"});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out.front(), '[');
    for (const char* field : {"\"format\": \"TIFF\"", "\"width\": 8", "\"metadata\": [\"DocumentName\"",
                              "\"GPS\"]", "\"error\": \"cannot open: No such file or directory\""})
        EXPECT_NE(run.out.find(field), std::string::npos) << field << "\n" << run.out;
}

// --- Ten passes in place give back the file ------------------------------------------------------

TEST(TenPassesInPlace, GiveBackEachLosslessFilesPixelsAndMetadata)
{
    // Ten is even, and two inversions cancel out: 255 - (255 - v) = v, and alpha - (alpha - c) = c
    // for premultiplied colour. Ten passes must therefore return the first pixels exactly, and any
    // loss in a single pass would remain or add up. Only lossless files can be tested this way.
    ScratchFolder folder;
    WriteBytes(folder / "scan.tif", TiffWithMetadata(24, 16));
    PngWithChunks(folder / "photo.png");
    WriteTiff(folder / "premultiplied.tif", Premultiplied(8, 8));
    // The originals are read before the first pass, since each pass overwrites the files.
    const std::vector<uint8_t> tiff = ReadBytes(folder / "scan.tif"), png = ReadBytes(folder / "photo.png");
    const TiffFile premultiplied = ReadTiff(folder / "premultiplied.tif");
    for (int pass = 0; pass < 10; ++pass) {
        const RunResult run = RunTool({"invert", "--in-place", folder / "scan.tif", folder / "photo.png",
                                       folder / "premultiplied.tif"});
        ASSERT_EQ(run.status, 0) << "pass " << pass << ": " << run.err;
    }
    // ReadTiff takes a path, so the saved bytes are written out again under another name; the PNG
    // gets the same treatment below.
    WriteBytes(folder / "original.tif", tiff);
    EXPECT_EQ(ReadTiff(folder / "scan.tif").image.samples, ReadTiff(folder / "original.tif").image.samples);
    EXPECT_EQ(MetadataOf(ReadBytes(folder / "scan.tif")), MetadataOf(tiff));
    WriteBytes(folder / "original.png", png);
    EXPECT_EQ(ReadPng(folder / "photo.png").image.samples, ReadPng(folder / "original.png").image.samples);
    EXPECT_EQ(PngTexts(folder / "photo.png"), PngTexts(folder / "original.png"));
    // Counting is enough to show that chunks neither vanish nor pile up from pass to pass. prVW is
    // not in the list, as the first pass already drops it.
    for (const char* type : {"tEXt", "eXIf", "bKGD", "sBIT", "prVw"})
        EXPECT_EQ(Only(PngChunks(ReadBytes(folder / "photo.png")), type).size(),
                  Only(PngChunks(png), type).size())
            << type;
    EXPECT_EQ(ReadTiff(folder / "premultiplied.tif").image.samples, premultiplied.image.samples);
}

}  // namespace
}  // namespace tooltest
