// make_seeds.cpp - writes the readers fuzzer's seed files: small images of every pixel type the
// tool reads, written by the tool's own writers in each format and in the variants they keep
// (TIFF compressions and byte orders, interlaced and transparent PNG, grey, colour and
// progressive JPEG).
//   make_seeds OUTPUT_FOLDER
#include <fcntl.h>
#include <unistd.h>

#include <tiffio.h>
#include <cstdio>
#include <string>

#include "image_file.h"
#include "picture.h"

namespace {

using tavenh::FileFormat;
using tavenh::Picture;

// A small picture with a gradient and a few sharp edges in every sample.
bool MakePicture(Picture& picture, int32_t type, uint32_t width, uint32_t height)
{
    if (!tavenh::CreateImage(picture, type, width, height)) return false;
    // Sample depth follows the pixel type; GRAY12 keeps 12 here although its samples are stored in
    // 16 bits. PAL8 and RGB24 take the final 8.
    picture.sampleBits = type == TAV_PIX_BILEVEL  ? 1
                         : type == TAV_PIX_GRAY12 ? 12
                         : type == TAV_PIX_GRAY16 ? 16
                         : type == TAV_PIX_FLOAT  ? 32
                                                  : 8;
    // The byte pattern below can produce any index from 0 to 255, so all 256 entries have to count
    // as used.
    if (type == TAV_PIX_PAL8) picture.paletteEntries = 256;
    const uint32_t rowBytes = tavenh::PixelRowBytes(type, width);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = tavenh::PixelRow(picture, y);
        // Bytes climb by 37 and wrap at 256, and the right half is raised by 90 to make an edge.
        // In row 0 of a 13-byte row, byte 6 is 222 and byte 7 is 259 + 90 = 349, stored as 93.
        for (uint32_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<uint8_t>(i * 37 + y * 11 + (i > rowBytes / 2) * 90);
        // The pattern filled both bytes of each sample, so the top four bits are cleared to keep
        // values within 0 to 4095.
        if (type == TAV_PIX_GRAY12)
            for (uint32_t x = 0; x < width; ++x) reinterpret_cast<uint16_t*>(row)[x] &= 0x0FFF;
        // Real numbers replace the byte pattern, which read as floats could hold NaNs or
        // infinities. At 13 x 7 they run from -2.0 in the first pixel to 18 * 0.75 - 2 = 11.5 in
        // the last.
        if (type == TAV_PIX_FLOAT)
            for (uint32_t x = 0; x < width; ++x) reinterpret_cast<float*>(row)[x] = (x + y) * 0.75f - 2.0f;
    }
    return true;
}

// Writes the picture as a one-page document and returns whether that worked. The picture is moved
// into the document, so the caller must set its format and details beforehand and not use its
// contents afterwards.
bool Write(const std::string& path, FileFormat format, Picture& picture)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::string why, note;
    tavenh::Document document;
    document.format = format;
    document.pages.push_back(std::move(picture));
    const bool written = tavenh::WriteImageFile(fd, format, document, {}, why, note);
    // Closed before the result is looked at, so a failed write does not leak the descriptor.
    close(fd);
    if (!written) std::fprintf(stderr, "make_seeds: %s: %s\n", path.c_str(), why.c_str());
    return written;
}

// One output file. The format field alone selects the writer; the extension in the name is just
// text and has to be kept in step by hand.
struct Seed {
    const char* name;
    FileFormat format;
    int32_t type;
    uint16_t tiffCompression;  // 0: not a TIFF
    // For PNM it selects the plain text form, for BMP top-down rows and for WebP lossy coding; GIF
    // ignores it.
    bool variant;              // TIFF: big-endian; PNG: interlaced; JPEG: progressive
};

constexpr Seed kSeeds[] = {
    {"bilevel-g4.tif", FileFormat::Tiff, TAV_PIX_BILEVEL, COMPRESSION_CCITTFAX4, false},
    {"bilevel-packbits.tif", FileFormat::Tiff, TAV_PIX_BILEVEL, COMPRESSION_PACKBITS, true},
    {"gray8-lzw.tif", FileFormat::Tiff, TAV_PIX_GRAY8, COMPRESSION_LZW, false},
    {"gray8-deflate-be.tif", FileFormat::Tiff, TAV_PIX_GRAY8, COMPRESSION_ADOBE_DEFLATE, true},
    {"pal8.tif", FileFormat::Tiff, TAV_PIX_PAL8, COMPRESSION_NONE, false},
    {"rgb24-jpeg.tif", FileFormat::Tiff, TAV_PIX_RGB24, COMPRESSION_JPEG, false},
    {"rgb24-lzw-be.tif", FileFormat::Tiff, TAV_PIX_RGB24, COMPRESSION_LZW, true},
    {"gray12.tif", FileFormat::Tiff, TAV_PIX_GRAY12, COMPRESSION_NONE, false},
    {"gray16-lzw.tif", FileFormat::Tiff, TAV_PIX_GRAY16, COMPRESSION_LZW, true},
    {"float.tif", FileFormat::Tiff, TAV_PIX_FLOAT, COMPRESSION_NONE, false},
    {"bilevel.png", FileFormat::Png, TAV_PIX_BILEVEL, 0, false},
    {"gray8-interlaced.png", FileFormat::Png, TAV_PIX_GRAY8, 0, true},
    {"pal8.png", FileFormat::Png, TAV_PIX_PAL8, 0, false},
    {"rgb24.png", FileFormat::Png, TAV_PIX_RGB24, 0, false},
    {"gray16-interlaced.png", FileFormat::Png, TAV_PIX_GRAY16, 0, true},
    {"gray8.jpg", FileFormat::Jpeg, TAV_PIX_GRAY8, 0, false},
    {"rgb24.jpg", FileFormat::Jpeg, TAV_PIX_RGB24, 0, false},
    {"rgb24-progressive.jpg", FileFormat::Jpeg, TAV_PIX_RGB24, 0, true},
    {"bilevel.pbm", FileFormat::Pnm, TAV_PIX_BILEVEL, 0, false},
    {"gray16.pgm", FileFormat::Pnm, TAV_PIX_GRAY16, 0, false},
    {"rgb24-plain.ppm", FileFormat::Pnm, TAV_PIX_RGB24, 0, true},
    {"pal8.bmp", FileFormat::Bmp, TAV_PIX_PAL8, 0, false},
    {"rgb24-top-down.bmp", FileFormat::Bmp, TAV_PIX_RGB24, 0, true},
    {"rgb24.webp", FileFormat::Webp, TAV_PIX_RGB24, 0, false},
    {"rgb24-lossy.webp", FileFormat::Webp, TAV_PIX_RGB24, 0, true},
    {"pal8.gif", FileFormat::Gif, TAV_PIX_PAL8, 0, false},
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTPUT_FOLDER\n");
        return 2;
    }
    int failed = 0;
    for (const Seed& seed : kSeeds) {
        Picture picture;
        // The odd size reaches the edge cases: 13 bilevel pixels end inside their second byte, and
        // 13 RGB24 pixels take 39 bytes, not a multiple of 4. Failure here stops the run at once,
        // unlike a failed write, which is counted while the loop goes on.
        if (!MakePicture(picture, seed.type, 13, 7)) return 1;
        picture.format = seed.format;
        if (seed.format == FileFormat::Tiff) {
            tavenh::TiffDetails details;
            details.compression = seed.tiffCompression;
            details.bigEndian = seed.variant;
            // With 7 rows, 3 per strip gives strips of 3, 3 and 1 rows, so the last one is short;
            // the JPEG seed fits in a single strip.
            details.rowsPerStrip =
                seed.tiffCompression == COMPRESSION_JPEG ? 8 : 3;  // JPEG strips: multiples of 8
            picture.details = details;
        } else if (seed.format == FileFormat::Png) {
            tavenh::PngDetails details;
            details.interlace = seed.variant ? 1 : 0;
            // Three alpha values for 256 palette entries: transparent, half transparent and
            // opaque. PNG takes entries beyond the list as opaque.
            if (seed.type == TAV_PIX_PAL8) details.paletteAlpha = {0, 128, 255};
            picture.details = details;
        } else if (seed.format == FileFormat::Jpeg) {
            tavenh::JpegDetails details;
            details.progressive = seed.variant;
            picture.details = details;
        } else if (seed.format == FileFormat::Pnm) {
            tavenh::PnmDetails details;
            // The variant is tested first and means plain colour, so it suits RGB24 alone. Without
            // it, whatever is not bilevel becomes '5', binary grey; a binary colour seed would
            // need a case of its own for '6'.
            details.kind = seed.variant ? '3' : seed.type == TAV_PIX_BILEVEL ? '4' : '5';
            details.maxval = seed.type == TAV_PIX_GRAY16 ? 65535 : 255;
            details.comments = {"a seed"};
            picture.details = details;
        } else if (seed.format == FileFormat::Bmp) {
            tavenh::BmpDetails details;
            details.topDown = seed.variant;
            details.bitsPerPixel = seed.type == TAV_PIX_PAL8 ? 8 : 24;
            picture.details = details;
        } else if (seed.format == FileFormat::Webp) {
            tavenh::WebpDetails details;
            // Inverted because the WebP variant is the lossy one.
            details.lossless = !seed.variant;
            details.quality = 80;
            picture.details = details;
        }
        // Adds 1 for each file that could not be written, so one bad seed does not keep the later
        // ones from being made, yet the exit code still becomes 1.
        failed += !Write(std::string(argv[1]) + "/" + seed.name, seed.format, picture);
    }
    return failed == 0 ? 0 : 1;
}
