// formats_test.cpp - the formats people have: PNM, BMP, WebP and GIF read and written, files of
// other programs read, multi-page TIFF and animated GIF page by page, 16-bit colour and CMYK
// component by component, and standard input and output
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/decode.h>
#include <webp/encode.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cmath>
#include <cstring>
#include <functional>

#include "tool_files.h"
#include "tool_runner.h"

#ifndef TAVENH_FIXTURES
#error "the build defines TAVENH_FIXTURES"
#endif

namespace tooltest {
namespace {

// --- The patterns ------------------------------------------------------------------------------

double Grey(uint32_t x, uint32_t y)
{
    // The weights make the value wrap: in the 16 x 8 test pictures x = 15, y = 7 gives 555 + 77 =
    // 632, which is 120 after the modulo. Neighbours differ by 37 across and 11 down, so a
    // shifted, mirrored or transposed picture does not match by chance.
    return (37 * x + 11 * y) % 256;
}
double Sixteen(uint32_t x, uint32_t y)
{
    // Yields the sixteen levels 0, 17, 34 up to 255, so the index (x + y) % 16 and the grey are
    // tied by the factor 17. The RLE4 test relies on this: it stores the index and gives palette
    // entry i the grey i * 17.
    return ((x + y) % 16) * 17;
}
double Red(uint32_t x, uint32_t)
{
    // Depends on x alone and wraps at x = 13, where 260 becomes 4. Green depends on y alone and
    // Blue on both, so swapped components or swapped axes give different numbers.
    return (20 * x) % 256;
}
double Green(uint32_t, uint32_t y)
{
    return (30 * y) % 256;
}
double Blue(uint32_t x, uint32_t y)
{
    return (10 * (x + y)) % 256;
}
double Alpha(uint32_t x, uint32_t y)
{
    // Never wraps in a 16 x 8 picture, where the largest value is 240 + 7 = 247, and each pixel
    // gets its own value because y stays below 16.
    return (16 * x + y) % 256;
}
double White(uint32_t x, uint32_t y)  // bilevel, 1 = white
{
    // Black falls where 3x + y is a multiple of 5, such as (0,0), (1,2) and (5,0). About a fifth
    // of the pixels are black, so a reversed black and white sense cannot pass unnoticed.
    return (3 * x + y) % 5 == 0 ? 0 : 1;
}

// The inversions the tool gives by default: 8-bit samples 255 - v, bilevel pixels flip, 16-bit
// samples at their full width 65535 - v.
double Invert8(double v)
{
    return 255 - v;
}
double Invert16(double v)
{
    return 65535 - v;
}
double Flip(double v)
{
    return 1 - v;
}

// --- Decoders of the test's own, for what the tool writes --------------------------------------

struct Decoded {
    Image image;               // samples, alpha last; palette pictures: indices
    std::vector<Rgb> palette;  // palette pictures
    std::string form;          // "P6", "BMP 24", "GIF", ...
};

// Reads size bytes, at most 4, lowest first: 0x10 0x27 gives 0x2710 = 10000. The bounds-checked
// at() throws on a file that is too short, which fails the running test instead of reading past
// the data.
uint32_t Le(const std::vector<uint8_t>& b, size_t at, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t{b.at(at + i)} << 8 * i;
    return v;
}

// PBM, PGM, PPM (binary and ASCII) and PAM, without comments past the magic's line.
Decoded DecodePnm(const std::vector<uint8_t>& b)
{
    Decoded d;
    size_t at = 0;
    // Skips white space and # comments, then collects characters up to the next white space. It
    // leaves the position on that white space, which the step before the binary samples depends
    // on. At the end of the data it returns an empty string, which stops the P7 loop and makes
    // std::stoul throw elsewhere.
    auto token = [&]() {
        std::string t;
        while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
            if (b[at] == '#')
                while (at < b.size() && b[at] != '\n') ++at;
            else
                ++at;
        }
        while (at < b.size() && !std::isspace(b[at])) t += static_cast<char>(b[at++]);
        return t;
    };
    d.form = token();
    uint32_t width = 0, height = 0, depth = 1, maxval = 1;
    std::string tuple;
    if (d.form == "P7") {
        // A PAM header is a list of word and value pairs in free order, closed by ENDHDR, so two
        // tokens are taken per round. The empty-word check keeps a header without ENDHDR from
        // looping for ever.
        for (std::string word = token(); word != "ENDHDR" && !word.empty(); word = token()) {
            const std::string value = token();
            if (word == "WIDTH") width = std::stoul(value);
            if (word == "HEIGHT") height = std::stoul(value);
            if (word == "DEPTH") depth = std::stoul(value);
            if (word == "MAXVAL") maxval = std::stoul(value);
            if (word == "TUPLTYPE") tuple = value;
        }
    } else {
        width = std::stoul(token());
        height = std::stoul(token());
        // PBM has no maximum value in its header. Reading one would swallow part of the pixels, so
        // maxval stays 1 for P1 and P4.
        if (d.form != "P1" && d.form != "P4") maxval = std::stoul(token());
        depth = d.form == "P3" || d.form == "P6" ? 3 : 1;
    }
    // Exactly one byte is skipped, not a run of white space, because the first binary sample may
    // itself be 10 or 32 and would be lost.
    ++at;  // the one whitespace before binary samples
    d.image = Image(width, height, depth);
    const bool ascii = d.form == "P1" || d.form == "P2" || d.form == "P3";
    const bool pbm = d.form == "P1" || d.form == "P4";
    const int bytes = maxval > 255 ? 2 : 1;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x)
            for (uint32_t k = 0; k < depth; ++k) {
                double v = 0;
                if (ascii) {
                    // Plain PBM digits may stand side by side, as in 0110, so one character is
                    // taken per pixel. token() would return the whole group as a single number.
                    if (d.form == "P1") {
                        while (std::isspace(b.at(at))) ++at;
                        v = b.at(at++) - '0';
                    } else {
                        v = std::stoul(token());
                    }
                } else if (d.form == "P4") {
                    // Pixels are packed from the highest bit down: x = 10 is in byte 1, shifted
                    // right by 7 - 2 = 5. The position stays at the start of the row while its
                    // pixels are read, and moves on after the row.
                    v = (b.at(at + x / 8) >> (7 - x % 8)) & 1;
                } else {
                    // Samples of two bytes have the high byte first, unlike the BMP fields read by
                    // Le: 0x12 0x34 is 4660.
                    v = bytes == 2 ? (uint32_t{b.at(at)} << 8 | b.at(at + 1)) : b.at(at);
                    at += bytes;
                }
                d.image.at(x, y, k) = pbm ? 1 - v : v;  // PBM: 1 = black
            }
        // Each binary PBM row is padded to a whole byte, so 20 pixels take 3 bytes and the next
        // row begins on a fresh one.
        if (d.form == "P4") at += (width + 7) / 8;
    }
    return d;
}

// Uncompressed BMP of 1, 4, 8, 24 or 32 bits (40-byte header or larger), either row order.
Decoded DecodeBmp(const std::vector<uint8_t>& b)
{
    Decoded d;
    const uint32_t offset = Le(b, 10, 4), header = Le(b, 14, 4);
    // Both are signed in the file, and the sign of the height carries the row order: negative
    // means the top row is stored first. The number of rows is therefore its absolute value.
    const auto width = static_cast<int32_t>(Le(b, 18, 4)), height = static_cast<int32_t>(Le(b, 22, 4));
    const uint32_t bits = Le(b, 28, 2), rows = static_cast<uint32_t>(std::abs(height));
    d.form = "BMP " + std::to_string(bits);
    uint32_t entries = Le(b, 46, 4);
    // A zero count stands for the full palette of the depth, so a 4-bit file gets 16 entries.
    // Deeper files skip the palette loop, whatever count they give.
    if (bits <= 8 && entries == 0) entries = 1u << bits;
    for (uint32_t i = 0; i < entries && bits <= 8; ++i) {
        // The palette follows the 14-byte file header and the info header, whose length is read
        // from the file so that larger headers work too. Entries take four bytes in the order
        // blue, green, red and a filler, hence the reversed offsets below.
        const size_t at = 14 + header + 4 * i;
        d.palette.push_back(Rgb{b.at(at + 2), b.at(at + 1), b.at(at)});
    }
    const uint32_t channels = bits == 32 ? 4 : bits == 24 ? 3 : 1;
    d.image = Image(static_cast<uint32_t>(width), rows, channels);
    // Rows are padded to a multiple of 4 bytes. Sixteen pixels of 24 bits are 384 bits, giving 12
    // * 4 = 48 bytes; sixteen of 1 bit need 2 bytes and take 4.
    const size_t stride = (size_t{static_cast<uint32_t>(width)} * bits + 31) / 32 * 4;
    for (uint32_t line = 0; line < rows; ++line) {
        const uint32_t y = height < 0 ? line : rows - 1 - line;
        const size_t row = offset + line * stride;
        for (uint32_t x = 0; x < static_cast<uint32_t>(width); ++x) {
            if (bits <= 8) {
                // The leftmost pixel sits in the highest bits. At 4 bits x = 0 gets shift 4 and x
                // = 1 gets shift 0; at 1 bit x = 0 gets shift 7; at 8 bits the shift is always 0.
                const uint32_t perByte = 8 / bits, shift = 8 - bits * (x % perByte + 1);
                d.image.at(x, y) = (b.at(row + x / perByte) >> shift) & ((1u << bits) - 1);
            } else {
                const size_t pixel = row + size_t{x} * (bits / 8);
                // Stored order is blue, green, red and then alpha in 32-bit files; swapping here
                // lets the tests compare k = 0 with red.
                d.image.at(x, y, 0) = b.at(pixel + 2);
                d.image.at(x, y, 1) = b.at(pixel + 1);
                d.image.at(x, y, 2) = b.at(pixel);
                if (bits == 32) d.image.at(x, y, 3) = b.at(pixel + 3);
            }
        }
    }
    return d;
}

Decoded DecodeWebp(const std::vector<uint8_t>& b)
{
    Decoded d;
    int width = 0, height = 0;
    // libwebp hands back four components per pixel even for an opaque or grey picture, so the
    // result has 4 channels whatever the input was. The tests map grey and alpha onto those
    // channels themselves. The buffer belongs to libwebp's allocator and goes back through
    // WebPFree.
    uint8_t* rgba = WebPDecodeRGBA(b.data(), b.size(), &width, &height);
    if (rgba == nullptr) {
        // ADD_FAILURE marks the test failed but does not leave the function. The empty Decoded
        // that follows is then stopped by the caller's width check.
        ADD_FAILURE() << "libwebp cannot decode the output";
        return d;
    }
    d.form = "WebP";
    d.image = Image(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 4);
    for (size_t i = 0; i < d.image.samples.size(); ++i) d.image.samples[i] = rgba[i];
    WebPFree(rgba);
    return d;
}

// Every frame of a GIF, as giflib reads it.
struct GifFrames {
    std::vector<Decoded> frames;
    // These lists run in step with frames: entry i of each belongs to frame i, because one pass of
    // the decoding loop appends to all of them.
    std::vector<int> delays, disposals, transparent, lefts, tops;
    std::vector<bool> local;
    // Stays -1 when the file has no looping extension, which keeps that case apart from a stored
    // count of 0, the value for endless looping.
    int loops = -1;
};

GifFrames DecodeGif(const std::string& path)
{
    GifFrames g;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    // The order of the two tests matters: DGifSlurp must not get a null file. On failure the file
    // is closed only if it was opened, and the result has no frames.
    if (gif == nullptr || DGifSlurp(gif) != GIF_OK) {
        ADD_FAILURE() << "giflib cannot read " << path;
        if (gif) DGifCloseFile(gif, &error);
        return g;
    }
    // The loop count's extension, before the first frame (giflib keeps it with that frame).
    const ExtensionBlock* blocks = gif->ImageCount > 0 ? gif->SavedImages[0].ExtensionBlocks : nullptr;
    const int count = gif->ImageCount > 0 ? gif->SavedImages[0].ExtensionBlockCount : 0;
    // The identifier and its data are two consecutive blocks, so the loop stops one short of the
    // end to keep e + 1 valid. The data block is a sub-block number followed by the count, low
    // byte first: 1, 3, 0 means 3 loops.
    for (int e = 0; e + 1 < count; ++e)
        if (blocks[e].Function == APPLICATION_EXT_FUNC_CODE &&
            std::memcmp(blocks[e].Bytes, "NETSCAPE2.0", 11) == 0)
            g.loops = blocks[e + 1].Bytes[1] | blocks[e + 1].Bytes[2] << 8;
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& s = gif->SavedImages[i];
        Decoded d;
        d.form = "GIF";
        d.image =
            Image(static_cast<uint32_t>(s.ImageDesc.Width), static_cast<uint32_t>(s.ImageDesc.Height), 1);
        for (size_t p = 0; p < d.image.samples.size(); ++p) d.image.samples[p] = s.RasterBits[p];
        // A frame's own colour map takes precedence over the one of the screen. With neither, the
        // palette stays empty.
        const ColorMapObject* map = s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : gif->SColorMap;
        for (int c = 0; map && c < map->ColorCount; ++c)
            d.palette.push_back(Rgb{map->Colors[c].Red, map->Colors[c].Green, map->Colors[c].Blue});
        GraphicsControlBlock control{};
        DGifSavedExtensionToGCB(gif, i, &control);
        g.delays.push_back(control.DelayTime);
        g.disposals.push_back(control.DisposalMode);
        g.transparent.push_back(control.TransparentColor);
        g.lefts.push_back(s.ImageDesc.Left);
        g.tops.push_back(s.ImageDesc.Top);
        g.local.push_back(s.ImageDesc.ColorMap != nullptr);
        g.frames.push_back(std::move(d));
    }
    DGifCloseFile(gif, &error);
    return g;
}

// --- One layout through one format: written by the tool, read by the test, read back ------------

enum class Layout { Bilevel, Grey8, Grey16, Rgb8, Rgb16, GreyAlpha8, Rgba8, Rgba16, Palette4, Palette8 };

// The input of a layout, as a PNG the test writes with libpng.
PngFile InputOf(Layout layout)
{
    PngFile f;
    const bool alpha = layout == Layout::GreyAlpha8 || layout == Layout::Rgba8 || layout == Layout::Rgba16;
    const bool colour = layout == Layout::Rgb8 || layout == Layout::Rgb16 || layout == Layout::Rgba8 ||
                        layout == Layout::Rgba16;
    const bool wide = layout == Layout::Grey16 || layout == Layout::Rgb16 || layout == Layout::Rgba16;
    // One or three colour components plus an optional alpha: grey with alpha has 2 and colour with
    // alpha has 4. Palette and bilevel layouts hold a single component, the index or the bit.
    const uint32_t channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
    f.image = Image(16, 8, channels);
    f.bitDepth = layout == Layout::Bilevel ? 1 : layout == Layout::Palette4 ? 4 : wide ? 16 : 8;
    f.colourType = layout == Layout::Palette4 || layout == Layout::Palette8 ? PNG_COLOR_TYPE_PALETTE
                   : colour ? (alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB)
                            : (alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            // Multiplying by 257 widens 8 bits to 16 exactly: 0 stays 0, 255 becomes 65535, and
            // both bytes of the result are equal.
            const double scale = wide ? 257 : 1;
            switch (layout) {
            case Layout::Bilevel: f.image.at(x, y) = White(x, y); break;
            case Layout::Palette4: f.image.at(x, y) = (x + y) % 16; break;
            // The modulo keeps the index below 40, the number of palette entries pushed at the end
            // of this function; a larger index would have no colour.
            case Layout::Palette8: f.image.at(x, y) = (x * 7 + y) % 40; break;
            default:
                if (colour) {
                    // Adding x makes the low byte differ from the high one: x = 3 gives 60 * 257 +
                    // 3 = 15423. A tool that dropped to 8 bits and widened again would return
                    // 15420 and fail. Red is at most 240, so the sum stays within 16 bits.
                    f.image.at(x, y, 0) = Red(x, y) * scale + (wide ? x : 0);
                    f.image.at(x, y, 1) = Green(x, y) * scale;
                    f.image.at(x, y, 2) = Blue(x, y) * scale;
                } else {
                    // The wide grey carries the row number in its low byte: x = 1, y = 2 gives 59
                    // * 256 + 2 = 15106. Losing the low byte shows from the second row on.
                    f.image.at(x, y, 0) = wide ? Grey(x, y) * 256 + y : Grey(x, y);
                }
                if (alpha) f.image.at(x, y, channels - 1) = Alpha(x, y) * scale;
            }
        }
    // The three components follow different slopes, so the entries are distinct and exchanged
    // components are visible. The factors keep each value inside a byte: the green of the last
    // entry is 200 - 75 = 125.
    if (layout == Layout::Palette4)
        for (int i = 0; i < 16; ++i)
            f.palette.push_back(Rgb{uint8_t(i * 16), uint8_t(200 - i * 5), uint8_t(i * 3)});
    if (layout == Layout::Palette8)
        for (int i = 0; i < 40; ++i)
            f.palette.push_back(Rgb{uint8_t(i * 6), uint8_t(i * 2), uint8_t(250 - i * 6)});
    return f;
}

struct FormatCase {
    // Becomes the name of the test instance, so it has to be unique in the list and made of
    // letters and digits.
    const char* name;
    Layout layout;
    const char* extension;
    const char* form;  // what the output must be ("P6", "BMP 24", ...)
    // The reader that matches the extension. It uses the test's own code or the format's library,
    // never the tool, so an error the tool makes alike in writing and reading still shows.
    std::function<Decoded(const std::string& path)> decode;
};

std::ostream& operator<<(std::ostream& out, const FormatCase& c)
{
    return out << c.name;
}

Decoded ReadPnmFile(const std::string& path)
{
    return DecodePnm(ReadBytes(path));
}
Decoded ReadBmpFile(const std::string& path)
{
    return DecodeBmp(ReadBytes(path));
}
Decoded ReadWebpFile(const std::string& path)
{
    return DecodeWebp(ReadBytes(path));
}
Decoded ReadGifFile(const std::string& path)
{
    GifFrames g = DecodeGif(path);
    // If DecodeGif found no frame, the empty picture returned here fails the size check of the
    // test instead of being indexed.
    return g.frames.empty() ? Decoded{} : g.frames.front();
}

class Formats : public ::testing::TestWithParam<FormatCase> {};

// Colour of a decoded sample: the palette's for palette outputs (an index), else the sample.
double Sample(const Decoded& d, uint32_t x, uint32_t y, uint32_t k)
{
    // "BMP 1" is left out although it has a palette, so its raw bit is returned. A picture with
    // several channels is never taken as an index.
    if (d.palette.empty() || d.image.channels != 1 || d.form == "BMP 1") return d.image.at(x, y, k);
    return d.palette.at(static_cast<size_t>(d.image.at(x, y)))[k];
}

TEST_P(Formats, WrittenAsTheDefinitionSaysAndReadBack)
{
    const FormatCase& c = GetParam();
    ScratchFolder folder;
    const PngFile in = InputOf(c.layout);
    WritePng(folder / "in.png", in);
    const std::string out = folder / (std::string("out") + c.extension);
    RunResult run = RunTool({"invert", folder / "in.png", out});
    ASSERT_EQ(run.status, 0) << run.err;
    const Decoded d = c.decode(out);
    // The form alone does not tell 8-bit from 16-bit PNM, since both are P5, P6 or P7. The depth
    // is proved by the samples further down, because the wide values exceed 255.
    EXPECT_EQ(d.form, c.form);
    ASSERT_EQ(d.image.width, 16u);
    ASSERT_EQ(d.image.height, 8u);
    const bool palette = c.layout == Layout::Palette4 || c.layout == Layout::Palette8;
    const bool wide = in.bitDepth == 16;
    // Mismatches are counted and reported once, so a wrong conversion gives one failure message
    // instead of one per sample.
    int wrong = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            if (palette) {
                // Indices stay, the palette is inverted.
                const auto index = static_cast<size_t>(in.image.at(x, y));
                // The colour is compared, not the index, so the check holds for an output with a
                // palette and for one with plain components.
                for (uint32_t k = 0; k < 3; ++k) wrong += Sample(d, x, y, k) != 255 - in.palette[index][k];
                continue;
            }
            if (c.layout == Layout::Bilevel) {
                // In a 1-bit BMP the palette decides which bit is white. The bit is therefore
                // turned into 1 = white through its entry before the comparison, while DecodePnm
                // already returns that sense.
                const double got = d.form == "BMP 1"
                                       ? (d.palette.at(size_t(d.image.at(x, y)))[0] == 255 ? 1 : 0)
                                       : d.image.at(x, y);
                wrong += got != Flip(in.image.at(x, y));
                continue;
            }
            for (uint32_t k = 0; k < in.image.channels; ++k) {
                // Alpha is the last component when there are 2 or 4, and it must come out
                // unchanged: inversion applies to colour, not to opacity.
                const bool alpha =
                    (in.image.channels == 2 || in.image.channels == 4) && k == in.image.channels - 1;
                const double v = in.image.at(x, y, k);
                const double expected = alpha ? v : wide ? Invert16(v) : Invert8(v);
                // WebP has no grey: it holds the grey as three equal components.
                const uint32_t at = d.image.channels == 4 && in.image.channels <= 2 ? (alpha ? 3 : 0) : k;
                wrong += d.image.at(x, y, at) != expected;
            }
        }
    EXPECT_EQ(wrong, 0);
    if (wide) return;  // what follows reads 8-bit results back
    // And read back by the tool: inverted once more, the input again.
    run = RunTool({"invert", out, folder / "back.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const PngFile back = ReadPng(folder / "back.png");
    // Palette pictures are compared by colour because the PNG may come back with a palette or as
    // plain components. For WebP the condition in the innermost loop is false from the start, so
    // there the run counts by its exit status and by ReadPng reading the file.
    if (palette || d.form == "WebP") {
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 16; ++x)
                for (uint32_t k = 0; k < 3 && palette; ++k) {
                    const auto index = static_cast<size_t>(in.image.at(x, y));
                    const double was = in.palette[index][k];
                    const double is = back.palette.empty() ? back.image.at(x, y, k)
                                                           : back.palette.at(size_t(back.image.at(x, y)))[k];
                    EXPECT_EQ(is, was) << x << "," << y;
                }
        return;
    }
    EXPECT_EQ(back.image.samples, in.image.samples);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Layouts, Formats,
    ::testing::Values(
        FormatCase{"PbmBilevel", Layout::Bilevel, ".pbm", "P4", ReadPnmFile},
        FormatCase{"PgmGrey", Layout::Grey8, ".pgm", "P5", ReadPnmFile},
        FormatCase{"PgmGrey16", Layout::Grey16, ".pgm", "P5", ReadPnmFile},
        FormatCase{"PpmColour", Layout::Rgb8, ".ppm", "P6", ReadPnmFile},
        FormatCase{"PpmColour16", Layout::Rgb16, ".ppm", "P6", ReadPnmFile},
        FormatCase{"PamGreyAlpha", Layout::GreyAlpha8, ".pam", "P7", ReadPnmFile},
        FormatCase{"PamRgba", Layout::Rgba8, ".pam", "P7", ReadPnmFile},
        FormatCase{"PamRgba16", Layout::Rgba16, ".pam", "P7", ReadPnmFile},
        FormatCase{"BmpBilevel", Layout::Bilevel, ".bmp", "BMP 1", ReadBmpFile},
        FormatCase{"BmpGrey", Layout::Grey8, ".bmp", "BMP 8", ReadBmpFile},
        FormatCase{"BmpPalette4", Layout::Palette4, ".bmp", "BMP 4", ReadBmpFile},
        FormatCase{"BmpPalette8", Layout::Palette8, ".bmp", "BMP 8", ReadBmpFile},
        FormatCase{"BmpColour", Layout::Rgb8, ".bmp", "BMP 24", ReadBmpFile},
        FormatCase{"BmpRgba", Layout::Rgba8, ".bmp", "BMP 32", ReadBmpFile},
        FormatCase{"WebpColour", Layout::Rgb8, ".webp", "WebP", ReadWebpFile},
        FormatCase{"WebpRgba", Layout::Rgba8, ".webp", "WebP", ReadWebpFile},
        FormatCase{"WebpGrey", Layout::Grey8, ".webp", "WebP", ReadWebpFile},
        FormatCase{"GifPalette", Layout::Palette8, ".gif", "GIF", ReadGifFile}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });
// clang-format on

// --- Files of other programs -------------------------------------------------------------------

struct FixtureCase {
    const char* file;
    std::function<double(uint32_t x, uint32_t y, uint32_t k)> pattern;
    uint32_t channels;  // colour and alpha of the pattern
    // Files whose samples are 0 to 255, or 0 and 1, use 1. With 257 a grey of 37 is expected as
    // 9509.
    double scale;       // 257 for 16-bit files made from the 8-bit pattern
};

std::ostream& operator<<(std::ostream& out, const FixtureCase& c)
{
    return out << c.file;
}

class OtherPrograms : public ::testing::TestWithParam<FixtureCase> {};

double ColourAt(uint32_t x, uint32_t y, uint32_t k)
{
    // Serves files with 3 and with 4 components alike: the channel count of the case decides
    // whether k reaches 3 and the alpha is looked at.
    return k == 0 ? Red(x, y) : k == 1 ? Green(x, y) : k == 2 ? Blue(x, y) : Alpha(x, y);
}

TEST_P(OtherPrograms, TheirFilesAreReadAsTheyWereMade)
{
    const FixtureCase& c = GetParam();
    ScratchFolder folder;
    // Read, and written unchanged (--page of nothing would be the same) as PNG through a merge
    // with itself: copy leaves every pixel as it was.
    const std::string in = std::string(TAVENH_FIXTURES) + "/" + c.file;
    const RunResult run = RunTool({"merge", "--mode", "copy", in, in, folder / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    const PngFile out = ReadPng(folder / "out.png");
    ASSERT_EQ(out.image.width, 16u);
    ASSERT_EQ(out.image.height, 8u);
    int wrong = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            for (uint32_t k = 0; k < c.channels; ++k) {
                // The output may hold indices or components; both are reduced to a component value
                // here. The k % 3 keeps the position inside an Rgb entry, which has no alpha.
                const double got = out.palette.empty() ? out.image.at(x, y, k)
                                                       : out.palette.at(size_t(out.image.at(x, y)))[k % 3];
                wrong += got != c.pattern(x, y, k) * c.scale;
            }
    EXPECT_EQ(wrong, 0) << c.file;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Fixtures, OtherPrograms,
    ::testing::Values(
        FixtureCase{"grey-rle8-imagemagick.bmp", [](uint32_t x, uint32_t y, uint32_t) { return Grey(x, y); }, 1, 1},
        FixtureCase{"sixteen-4bit-netpbm.bmp", [](uint32_t x, uint32_t y, uint32_t) { return Sixteen(x, y); }, 1, 1},
        FixtureCase{"colour-os2-palette-netpbm.bmp", ColourAt, 3, 1},
        FixtureCase{"colour-os2-24bit-netpbm.bmp", ColourAt, 3, 1},
        FixtureCase{"colour-24bit-netpbm.bmp", ColourAt, 3, 1},
        FixtureCase{"colour-alpha-32bit-imagemagick.bmp", ColourAt, 4, 1},
        FixtureCase{"bilevel-1bit-netpbm.bmp", [](uint32_t x, uint32_t y, uint32_t) { return White(x, y); }, 1, 1},
        FixtureCase{"grey-plain-netpbm.pgm", [](uint32_t x, uint32_t y, uint32_t) { return Grey(x, y); }, 1, 1},
        FixtureCase{"colour-plain-netpbm.ppm", ColourAt, 3, 1},
        FixtureCase{"bilevel-plain-netpbm.pbm", [](uint32_t x, uint32_t y, uint32_t) { return White(x, y); }, 1, 1},
        FixtureCase{"bilevel-netpbm.pbm", [](uint32_t x, uint32_t y, uint32_t) { return White(x, y); }, 1, 1},
        FixtureCase{"grey-16bit-imagemagick.pgm", [](uint32_t x, uint32_t y, uint32_t) { return Grey(x, y); }, 1, 257},
        FixtureCase{"colour-alpha-16bit-imagemagick.pam", ColourAt, 4, 257},
        FixtureCase{"colour-alpha-imagemagick.pam", ColourAt, 4, 1}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
        std::string name = info.param.file;
        // Test names take only letters, digits and underscores, so the hyphens and the dot are
        // replaced: grey_rle8_imagemagick_bmp. The cast is needed because std::isalnum is
        // undefined for negative char values.
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });
// clang-format on

// An RLE4 bitmap of the sixteen pattern, written by hand: each row as runs of two alternating
// indices where it has them, and as an absolute run otherwise, ended by end-of-line and
// end-of-bitmap codes.
TEST(BmpRle4, IsDecodedIntoItsIndices)
{
    ScratchFolder folder;
    std::vector<uint8_t> data;
    for (uint32_t line = 0; line < 8; ++line) {
        const uint32_t y = 7 - line;  // bottom-up
        // A zero byte starts an escape. A second byte of 0, 1 or 2 is a command, and from 3 on it
        // is the number of literal indices, so 16 is read as an absolute run. Each of the eight
        // rows is stored this way. Its 16 indices fill 8 bytes, an even number, so no padding
        // follows.
        data.push_back(0);
        data.push_back(16);  // an absolute run of 16 indices
        // Two indices share a byte, the left pixel in the high half: x = 14, y = 7 gives 5 and 6,
        // stored as 0x56.
        for (uint32_t x = 0; x < 16; x += 2)
            data.push_back(static_cast<uint8_t>(((x + y) % 16) << 4 | ((x + 1 + y) % 16)));
        data.push_back(0);
        data.push_back(0);  // end of line
    }
    data.push_back(0);
    data.push_back(1);  // end of bitmap
    std::vector<uint8_t> b = {'B', 'M'};
    // Appends a number low byte first, the reverse of Le. The calls below depend on their order,
    // as each one fills the next field of the header.
    auto put = [&b](uint32_t v, int size) {
        for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> 8 * i));
    };
    // 14 bytes of file header, 40 of info header and 16 palette entries of 4 bytes make 118. The
    // data are 8 rows of 12 bytes and the 2 closing ones, 98 in all, so the file has 216 bytes.
    const uint32_t offset = 14 + 40 + 16 * 4;
    put(offset + static_cast<uint32_t>(data.size()), 4);
    put(0, 4);
    put(offset, 4);
    put(40, 4);
    put(16, 4);
    put(8, 4);
    put(1, 2);
    put(4, 2);
    put(2, 4);  // BI_RLE4
    put(static_cast<uint32_t>(data.size()), 4);
    put(0, 4);
    put(0, 4);
    put(16, 4);
    put(0, 4);
    // The multiplication copies the grey into blue, green and red and leaves the fourth byte 0:
    // entry 5 is 85, written as 0x00555555.
    for (int i = 0; i < 16; ++i) put(static_cast<uint32_t>(i * 17) * 0x010101u, 4);
    b.insert(b.end(), data.begin(), data.end());
    WriteBytes(folder / "rle4.bmp", b);
    const RunResult run = RunTool({"invert", folder / "rle4.bmp", folder / "out.bmp"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Losing the compression is no error: the tool exits with 0 and says so on standard error, so
    // both the status and the message are checked.
    EXPECT_NE(run.err.find("written uncompressed"), std::string::npos) << run.err;
    const Decoded d = DecodeBmp(ReadBytes(folder / "out.bmp"));
    int wrong = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x) wrong += Sample(d, x, y, 0) != 255 - Sixteen(x, y);
    EXPECT_EQ(wrong, 0);
}

// --- Pages ------------------------------------------------------------------------------------

// Three pages of different kinds and sizes, compressions and subfile types.
void ThreePageTiff(const std::string& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    // ASSERT_NE returns from this function only, not from the calling test. The caller notices
    // through its own check that three pages can be read.
    ASSERT_NE(tiff, nullptr);
    struct Page {
        uint32_t width, height;
        uint16_t samples, bits, photometric, compression;
        uint32_t subfile;
    } pages[] = {{20, 10, 1, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, 0},
                 {16, 12, 3, 8, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE, 0},
                 {40, 8, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, FILETYPE_REDUCEDIMAGE}};
    for (const Page& p : pages) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, p.compression);
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, p.subfile);
        // One strip holds the whole page. The rows below are written in order from the top, as
        // compressed strips need.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, p.height);
        // Bytes per row, rounded up: 20 for the first page, 48 for the second, and 5 for the
        // bilevel one, where each byte holds eight pixels.
        std::vector<uint8_t> row((p.width * p.samples * p.bits + 7) / 8);
        for (uint32_t y = 0; y < p.height; ++y) {
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 29 + y * 7);
            TIFFWriteScanline(tiff, row.data(), y, 0);
        }
        // Ends the page and starts an empty one. Tags do not carry over, which is why the whole
        // set is given again in each round.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

struct TiffPage {
    uint32_t width = 0, height = 0;
    uint16_t compression = 0;
    uint32_t subfile = 0;
    std::vector<uint8_t> bytes;  // the decoded rows
};

std::vector<TiffPage> TiffPages(const std::string& path)
{
    std::vector<TiffPage> pages;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return pages;
    // TIFFOpen has already loaded the first page, so it is read before the step to the next one; a
    // plain while loop would skip it.
    do {
        // Created afresh for each page: TIFFGetField leaves its target alone when a tag is absent,
        // so the zeros of a new TiffPage stand for a missing tag and nothing leaks from the page
        // before.
        TiffPage p;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &p.height);
        TIFFGetField(tiff, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &p.subfile);
        // The length of a row after decompression, still packed: 5 bytes for 40 bilevel pixels.
        // The bytes of two files can thus be compared even if their compressed data differ.
        std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
        for (uint32_t y = 0; y < p.height; ++y) {
            TIFFReadScanline(tiff, row.data(), y, 0);
            p.bytes.insert(p.bytes.end(), row.begin(), row.end());
        }
        pages.push_back(std::move(p));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

TEST(MultiPage, EveryPageOrTheChosenOnesAreChangedEachKeepingItsOwnTags)
{
    ScratchFolder folder;
    ThreePageTiff(folder / "in.tif");
    const std::vector<TiffPage> before = TiffPages(folder / "in.tif");
    // This also catches an input that could not be written, since TiffPages returns an empty list
    // for a file it cannot open.
    ASSERT_EQ(before.size(), 3u);
    RunResult run = RunTool({"invert", "--page", "1,3", folder / "in.tif", folder / "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TiffPage> after = TiffPages(folder / "out.tif");
    ASSERT_EQ(after.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(after[i].width, before[i].width);
        EXPECT_EQ(after[i].height, before[i].height);
        EXPECT_EQ(after[i].compression, before[i].compression);
        EXPECT_EQ(after[i].subfile, before[i].subfile);
        ASSERT_EQ(after[i].bytes.size(), before[i].bytes.size());
        for (size_t b = 0; b < before[i].bytes.size(); ++b) {
            const uint8_t was = before[i].bytes[b];
            // Pages are numbered from 1 on the command line, so index 1 is the page left out.
            // Complementing whole bytes fits both depths: for 8 bits 255 - v equals ~v, as with
            // 0x1D and 0xE2, and for bilevel rows it flips eight pixels at once.
            const uint8_t expected = i == 1 ? was : static_cast<uint8_t>(~was);
            if (after[i].bytes[b] != expected) {
                ADD_FAILURE() << "byte " << b;
                break;
            }
        }
    }
    run = RunTool({"info", folder / "out.tif"});
    EXPECT_NE(run.out.find("TIFF, 3 pages, 20 x 10, grey"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n  page 3: 40 x 8, bilevel"), std::string::npos) << run.out;

    // Merge works page by page, and refuses pages that do not match.
    run = RunTool({"merge", "--mode", "copy", folder / "out.tif", folder / "in.tif", folder / "merged.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(TiffPages(folder / "merged.tif")[0].bytes, after[0].bytes);
    TiffFile one;
    one.image = Image(20, 10, 1);
    WriteTiff(folder / "one.tif", one);
    run = RunTool({"merge", "--mode", "copy", folder / "one.tif", folder / "in.tif", folder / "x.tif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("SOURCE has 1 pages and this file 3: merge works page by page"), std::string::npos)
        << run.err;
    // Page 4 is one past the end. Exit status 1 stands for a request the given file cannot meet,
    // while the pipe test expects 2 for an incomplete command line.
    run = RunTool({"invert", "--page", "4", folder / "in.tif", folder / "y.tif"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--page 4: the file has 3 pages"), std::string::npos) << run.err;
    run = RunTool({"invert", folder / "in.tif", folder / "z.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("PNG cannot hold the 3 pages of this file (TIFF can)"), std::string::npos)
        << run.err;
}

// Three frames: delays, disposal, the loop count, a transparent entry, a frame placed inside
// the screen with a palette of its own.
void AnimatedGif(const std::string& path)
{
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    ASSERT_NE(gif, nullptr);
    GifColorType colours[8];
    // Red rises, green falls and blue rises slowly, up to 210, 45 and 70 for the last entry.
    // GifMakeMapObject copies the array, so it can be filled again for the local map.
    for (int i = 0; i < 8; ++i) colours[i] = {uint8_t(i * 30), uint8_t(255 - i * 30), uint8_t(i * 10)};
    ColorMapObject* global = GifMakeMapObject(8, colours);
    for (int i = 0; i < 8; ++i) colours[i] = {uint8_t(i * 20), uint8_t(i * 5), uint8_t(i * 30)};
    ColorMapObject* local = GifMakeMapObject(8, colours);
    // Extensions exist only in the 89a version, and the version goes into the header that
    // EGifPutScreenDesc writes, so it has to be set first.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, 12, 10, 8, 0, global);
    // The loop data are the sub-block number 1 and the count 3 as two bytes, low byte first.
    // DecodeGif expects the same layout.
    const GifByteType name[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'}, loop[] = {1, 3, 0};
    // Leader, blocks and trailer form one extension and must come in this order. Placed before the
    // first image, giflib keeps it with frame 0, where DecodeGif looks for it.
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, 11, name);
    EGifPutExtensionBlock(gif, 3, loop);
    EGifPutExtensionTrailer(gif);
    struct Frame {
        // The delay counts hundredths of a second, and a transparent index of -1 means none. The
        // third frame covers columns 4 to 9 and rows 2 to 6, inside the 12 x 10 screen.
        int left, top, width, height, delay, disposal, transparent;
        ColorMapObject* map;
    } frames[] = {{0, 0, 12, 10, 10, 1, -1, nullptr},
                  {0, 0, 12, 10, 20, 2, 0, nullptr},
                  {4, 2, 6, 5, 30, 1, -1, local}};
    for (const Frame& f : frames) {
        // The library's structure takes disposal, user input, delay and transparent index, an
        // order that differs from Frame, so the members are named one by one.
        GraphicsControlBlock control{f.disposal, false, f.delay, f.transparent};
        GifByteType bytes[4];
        EGifGCBToExtension(&control, bytes);
        // A graphics control extension applies to the image that follows it, so it has to be
        // written before EGifPutImageDesc.
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, bytes);
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, f.map);
        std::vector<GifPixelType> row(static_cast<size_t>(f.width));
        for (int y = 0; y < f.height; ++y) {
            // The delay shifts the pattern: 10, 20 and 30 add 2, 4 and 6 after the modulo, so the
            // frames hold different indices and an exchanged frame would be noticed.
            for (int x = 0; x < f.width; ++x) row[x] = static_cast<GifPixelType>((x + 2 * y + f.delay) % 8);
            EGifPutLine(gif, row.data(), f.width);
        }
    }
    EGifCloseFile(gif, &error);
    // giflib writes and keeps copies of the maps it is given, so both stay owned by this function
    // and are freed here.
    GifFreeMapObject(global);
    GifFreeMapObject(local);
}

TEST(AnimatedGif, EveryFrameIsChangedAndTheAnimationKept)
{
    ScratchFolder folder;
    AnimatedGif(folder / "in.gif");
    const RunResult run = RunTool({"invert", folder / "in.gif", folder / "out.gif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const GifFrames before = DecodeGif(folder / "in.gif"), after = DecodeGif(folder / "out.gif");
    ASSERT_EQ(after.frames.size(), 3u);
    // Checked against the number itself and not against the input's result, since a loop count
    // missed in both files would compare equal as -1.
    EXPECT_EQ(after.loops, 3);
    EXPECT_EQ(after.delays, before.delays);
    EXPECT_EQ(after.disposals, before.disposals);
    EXPECT_EQ(after.transparent, before.transparent);
    EXPECT_EQ(after.lefts, before.lefts);
    EXPECT_EQ(after.tops, before.tops);
    for (size_t i = 0; i < 3; ++i) {
        // The indices must be unchanged because the inversion lies in the palette alone. The
        // transparent index then still marks the same pixels.
        EXPECT_EQ(after.frames[i].image.samples, before.frames[i].image.samples) << "indices of frame " << i;
        for (uint32_t y = 0; y < before.frames[i].image.height; ++y)
            for (uint32_t x = 0; x < before.frames[i].image.width; ++x) {
                const auto index = static_cast<size_t>(before.frames[i].image.at(x, y));
                for (int k = 0; k < 3; ++k)
                    ASSERT_EQ(after.frames[i].palette.at(index)[k],
                              255 - before.frames[i].palette.at(index)[k]);
            }
    }
    // A region smaller than a frame needs the frame in colour, which GIF cannot hold.
    const RunResult region = RunTool({"invert", "--roi", "1,1,3,3", folder / "in.gif", folder / "r.gif"});
    EXPECT_EQ(region.status, 1);
    EXPECT_NE(region.err.find("GIF cannot hold 24-bit colour images"), std::string::npos) << region.err;
}

// --- Colour of 16-bit samples, and ink ----------------------------------------------------------

TEST(Cmyk, EachInkIsChangedOnItsOwnAndIntensityOperationsAreRefused)
{
    for (const uint16_t bits : {uint16_t{8}, uint16_t{16}}) {
        SCOPED_TRACE(bits);
        ScratchFolder folder;
        TiffFile f;
        f.bits = bits;
        f.photometric = PHOTOMETRIC_SEPARATED;
        f.image = Image(9, 5, 4);
        // Steps of 41 and 4099 spread the 180 samples over the range with wrapping: i = 7 gives
        // 287 - 256 = 31 at 8 bits, and i = 16 gives 65584 - 65536 = 48 at 16.
        for (size_t i = 0; i < f.image.samples.size(); ++i)
            f.image.samples[i] = bits == 8 ? (i * 41) % 256 : (i * 4099) % 65536;
        WriteTiff(folder / "in.tif", f);
        RunResult run = RunTool({"invert", "--channels", "c,k", folder / "in.tif", folder / "out.tif"});
        ASSERT_EQ(run.status, 0) << run.err;
        const TiffFile out = ReadTiff(folder / "out.tif");
        EXPECT_EQ(out.photometric, PHOTOMETRIC_SEPARATED);
        ASSERT_EQ(out.image.channels, 4u);
        for (size_t i = 0; i < f.image.samples.size(); ++i) {
            // Samples lie pixel by pixel as cyan, magenta, yellow, black, so remainders 0 and 3
            // are the chosen inks. The other two must come back exactly as written.
            const bool changes = i % 4 == 0 || i % 4 == 3;
            const double v = f.image.samples[i];
            EXPECT_EQ(out.image.samples[i], !changes ? v : bits == 8 ? Invert8(v) : Invert16(v)) << i;
        }
        run = RunTool({"sharpen", folder / "in.tif", folder / "sharp.tif"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("sharpen works on colour by its intensity"), std::string::npos) << run.err;
    }
}

TEST(Cmyk, AdobeJpegInkIsReadInvertedAndWrittenBackSo)
{
    ScratchFolder folder;
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // One error manager serves the compressor and later the decompressor. The standard one ends
    // the whole program on a fatal error, so a broken file stops the run here.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    std::FILE* file = std::fopen((folder / "in.jpg").c_str(), "wb");
    jpeg_stdio_dest(&info, file);
    info.image_width = 32;
    info.image_height = 16;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults depend on the input colour space, so that is set first. The quality comes
    // afterwards because the defaults would reset it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 98, TRUE);
    jpeg_start_compress(&info, TRUE);  // libjpeg writes the Adobe marker with CMYK
    std::vector<uint8_t> row(32 * 4);
    for (uint32_t y = 0; y < 16; ++y) {
        // The values run from 40 to 40 + 120 + 31 + 15 = 206, so none wraps. The slow slopes hold
        // no sharp edges, which keeps the loss of JPEG small enough for the mean error check.
        for (uint32_t x = 0; x < 32; ++x)
            for (uint32_t k = 0; k < 4; ++k) row[4 * x + k] = static_cast<uint8_t>(40 + 40 * k + x + y);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // Writes out what is still buffered and the end marker. It has to come before fclose, because
    // the stdio destination does not close the file itself.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(file);
    const RunResult run = RunTool({"invert", folder / "in.jpg", folder / "out.jpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Stored s is ink 255 - s; inverted ink is s, stored again as 255 - s.
    jpeg_decompress_struct in{};
    in.err = jpeg_std_error(&error);
    jpeg_create_decompress(&in);
    std::FILE* out = std::fopen((folder / "out.jpg").c_str(), "rb");
    jpeg_stdio_src(&in, out);
    jpeg_read_header(&in, TRUE);
    EXPECT_EQ(in.num_components, 4);
    jpeg_start_decompress(&in);
    double error_sum = 0;
    while (in.output_scanline < in.output_height) {
        // Taken before the read, because jpeg_read_scanlines advances output_scanline and the
        // expected value would then belong to the next row.
        const uint32_t y = in.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&in, rows, 1);
        for (uint32_t x = 0; x < 32; ++x)
            for (uint32_t k = 0; k < 4; ++k)
                error_sum += std::abs(row[4 * x + k] - (255.0 - (40 + 40 * k + x + y)));
    }
    jpeg_finish_decompress(&in);
    jpeg_destroy_decompress(&in);
    std::fclose(out);
    // JPEG is lossy and the picture passes through it twice, so the mean over the 2048 samples is
    // limited instead of asking for equality. The pixel at 0,0 of the first ink was stored as 40
    // and is expected near 215.
    EXPECT_LT(error_sum / (32 * 16 * 4), 2.0) << "mean error of the stored ink";
}

TEST(Colour16, EqualizeIsRefusedAndSharpenWorksChannelByChannel)
{
    ScratchFolder folder;
    const PngFile in = InputOf(Layout::Rgb16);
    WritePng(folder / "in.png", in);
    RunResult run = RunTool({"equalize", folder / "in.png", folder / "eq.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("equalize works on colour by its intensity"), std::string::npos) << run.err;
    // Channel by channel: the red plane alone, sharpened, is what sharpen gives a 16-bit grey
    // image of the red samples.
    run = RunTool({"sharpen", folder / "in.png", folder / "sharp.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    PngFile red;
    red.bitDepth = 16;
    red.image = Image(16, 8, 1);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x) red.image.at(x, y) = in.image.at(x, y, 0);
    WritePng(folder / "red.png", red);
    ASSERT_EQ(RunTool({"sharpen", folder / "red.png", folder / "red-sharp.png"}).status, 0);
    const PngFile sharp = ReadPng(folder / "sharp.png"), redSharp = ReadPng(folder / "red-sharp.png");
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            EXPECT_EQ(sharp.image.at(x, y, 0), redSharp.image.at(x, y)) << x << "," << y;
}

// --- Standard input and output ------------------------------------------------------------------

TEST(Pipes, StandardInputAndOutputGiveWhatFilesGive)
{
    ScratchFolder folder;
    WritePng(folder / "in.png", InputOf(Layout::Rgb8));
    ASSERT_EQ(RunTool({"sharpen", folder / "in.png", folder / "file.png"}).status, 0);
    // The command goes through a shell because the redirections are what is being tested. The
    // single quotes keep a path with spaces in one piece.
    const std::string command = std::string("'") + TAVENH_TOOL_PATH + "' sharpen - - --format png < '" +
                                folder / "in.png" + "' > '" + folder / "piped.png" + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // Whole files are compared, not just pixels: the way the data arrive and leave must not change
    // one byte of the PNG.
    EXPECT_EQ(ReadBytes(folder / "piped.png"), ReadBytes(folder / "file.png"));
    // The format of standard output is not guessed.
    const RunResult run = RunTool({"sharpen", folder / "in.png", "-"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("- as OUTPUT (standard output) needs --format FMT"), std::string::npos) << run.err;
}

TEST(Pipes, AnImageIsNotWrittenToATerminal)
{
    ScratchFolder folder;
    WritePng(folder / "in.png", InputOf(Layout::Grey8));
    int terminal = -1, follower = -1;
    // Creates a pseudo-terminal pair. The follower end behaves as a real terminal, so the refusal
    // can be tested even when the test run itself has no terminal.
    ASSERT_EQ(openpty(&terminal, &follower, nullptr, nullptr, nullptr), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(follower, STDOUT_FILENO);
        // The message of the refusal is discarded to keep it out of the test's own output; this
        // test looks at the exit status alone.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        // The path appears twice, as the program to run and as its argument 0. The closing null
        // needs its cast because a variadic call does not convert it to a pointer.
        execl(TAVENH_TOOL_PATH, TAVENH_TOOL_PATH, "invert", (folder / "in.png").c_str(), "-", "--format",
              "png", static_cast<char*>(nullptr));
        // Reached only if the tool could not be started. The 127 differs from the expected 1, so
        // that case is not taken for a refusal, and _exit ends the child without running the exit
        // handlers copied from the test program.
        _exit(127);
    }
    close(follower);
    int status = 0;
    // The terminal end stays open until the child has ended, since closing it earlier would hang
    // up the child's standard output.
    waitpid(pid, &status, 0);
    close(terminal);
    // The exit status has a meaning only after a normal exit, so death by a signal fails here
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "refused: standard output is a terminal";
}

}  // namespace
}  // namespace tooltest
