// tiff_read.cpp - TIFF files in: strips or tiles, interleaved or separate planes, decoded whole
// and handed to the image as the pixel type their layout maps to
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "jpeg_file.h"
#include "memory_budget.h"
#include "pixel_rows.h"
#include "stop.h"
#include "tiff_common.h"
#include "tiff_file.h"

namespace tavenh {
namespace {

// --- What the file holds, and whether we take it ----------------------------------------------

struct Layout {
    // Zero stays when the file lacks the size tags. MapPage hands both to WhySizeRefused before
    // CheckDataFits calculates with them.
    uint32_t width = 0, height = 0;
    uint16_t samplesPerPixel = 1, bitsPerSample = 1, sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    // The number of samples beyond the colour ones, as the ExtraSamples tag gives it. It may stay
    // 0 even where samplesPerPixel shows an extra sample; that sample is then taken as alpha of
    // unspecified meaning.
    uint16_t extraCount = 0;
    uint16_t extraMeaning = EXTRASAMPLE_UNSPECIFIED;
    uint16_t inkSet = INKSET_CMYK;
};

// How the file's samples become the image: pixel type, samples per pixel, alpha.
struct Mapping {
    int32_t pixelType;  // of the image, or of each plane
    // Describes one pixel as it is split: colour samples, whether alpha follows, and bytes per
    // sample after unpacking. A 12-bit sample therefore counts as 2 bytes.
    SampleLayout samples;
    // Set for files where 0 is white. The decoders store such samples as they are and then
    // complement the pixel row, leaving alpha alone.
    bool minIsWhite;
    bool ycbcrJpeg;
    // Native keeps all colour samples together in one image. Rgb and Cmyk mean one grey image for
    // each colour sample, filled through SplitToPlanes or PlaneRow.
    Components components = Components::Native;
};

// Null for a value without a phrase here; MapLayout then prints the number instead.
const char* PhotometricWords(uint16_t photometric)
{
    switch (photometric) {
    case PHOTOMETRIC_SEPARATED: return "CMYK (separated) colour";
    case PHOTOMETRIC_MASK: return "a transparency mask";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB: return "L*a*b* colour";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV: return "LogLuv colour";
    case PHOTOMETRIC_CFA: return "raw camera (CFA) data";
    default: return nullptr;
    }
}

// Gathers the tags without judging them, except that a missing photometric interpretation fails at
// once, since no later step could choose a mapping. The Defaulted calls fill in the TIFF default
// for a tag that is left out.
bool ReadLayout(TIFF* tiff, Layout& layout, std::string& why)
{
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1) {
        why = "the TIFF file does not say how its samples are meant (no photometric interpretation)";
        return false;
    }
    uint16_t* meanings = nullptr;
    // The array belongs to libtiff. Its first entry is enough, because MapLayout accepts no more
    // than one sample beyond the colour ones.
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &layout.extraCount, &meanings) == 1 && layout.extraCount > 0)
        layout.extraMeaning = meanings[0];
    if (layout.photometric == PHOTOMETRIC_SEPARATED)
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &layout.inkSet);
    return true;
}

// Works in three steps: the photometric value gives the number of colour samples, samplesPerPixel
// then tells whether one alpha sample follows, and depth and sample format choose the pixel type.
// It depends on the tags and options alone, so ReadTiff can run it over every page to add up
// memory before it decodes any.
bool MapLayout(const Layout& layout, const ReadOptions& options, Mapping& mapping, std::string& why)
{
    const uint16_t bits = layout.bitsPerSample;
    uint32_t colour = 1;
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: colour = 1; break;
    case PHOTOMETRIC_RGB: colour = 3; break;
    case PHOTOMETRIC_SEPARATED:
        if (layout.inkSet != INKSET_CMYK) {
            why = "separated colour of inks other than CMYK is not supported";
            return false;
        }
        colour = 4;
        break;
    case PHOTOMETRIC_YCBCR:
        // JPEG is the one case where libtiff itself turns YCbCr into RGB; DescribePage asks for
        // that, and from there on the samples are handled as RGB.
        if (layout.compression != COMPRESSION_JPEG) {
            why = "YCbCr colour is supported only in JPEG-compressed TIFF files";
            return false;
        }
        colour = 3;
        break;
    default: {
        const char* words = PhotometricWords(layout.photometric);
        why = words
                  ? std::string(words) + " is not supported"
                  : "photometric interpretation " + std::to_string(layout.photometric) + " is not supported";
        return false;
    }
    }
    // For RGB, colour is 3, so 3 samples (no alpha) and 4 (alpha) pass while 2 and 5 are refused.
    // For CMYK, 4 and 5 pass.
    if (layout.samplesPerPixel < colour || layout.samplesPerPixel > colour + 1) {
        why = std::to_string(layout.samplesPerPixel) + " samples per pixel are not supported here (" +
              std::to_string(colour) + " and an optional alpha sample are)";
        return false;
    }
    const bool alpha = layout.samplesPerPixel == colour + 1;
    const bool isFloat = layout.sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (layout.sampleFormat == SAMPLEFORMAT_INT || layout.sampleFormat == SAMPLEFORMAT_COMPLEXINT ||
        layout.sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP) {
        why = "signed or complex samples are not supported";
        return false;
    }
    if (isFloat && bits != 32) {
        why = std::to_string(bits) + "-bit float samples are not supported (32-bit are)";
        return false;
    }
    const std::string depth = std::to_string(bits) + "-bit ";
    // Starts from one byte per sample, and the cases below raise it where needed. It stays 1 for
    // bilevel and small palette samples, which the decoders copy or unpack on paths that do not
    // use SplitSamples.
    mapping = Mapping{TAV_PIX_GRAY8, SampleLayout{colour, alpha, 1},
                      layout.photometric == PHOTOMETRIC_MINISWHITE, layout.photometric == PHOTOMETRIC_YCBCR};
    switch (layout.photometric) {
    case PHOTOMETRIC_PALETTE:
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8) {
            why = depth + "palette images are not supported";
            return false;
        }
        mapping.pixelType = TAV_PIX_PAL8;
        break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_YCBCR:
        // 16-bit colour is held as three 16-bit grey planes.
        if (bits == 16 && !isFloat && layout.photometric == PHOTOMETRIC_RGB) {
            mapping.pixelType = TAV_PIX_GRAY16;
            mapping.components = Components::Rgb;
            mapping.samples.sampleBytes = 2;
            break;
        }
        if (bits != 8 || isFloat) {
            why = depth + (isFloat ? "float " : "") + "RGB is not supported (8-bit and 16-bit RGB are)";
            return false;
        }
        mapping.pixelType = TAV_PIX_RGB24;
        break;
    case PHOTOMETRIC_SEPARATED:
        if ((bits != 8 && bits != 16) || isFloat) {
            why = depth + "CMYK is not supported (8-bit and 16-bit CMYK are)";
            return false;
        }
        // CMYK has no pixel type of its own here: each ink becomes a grey plane of the file's
        // depth, so a 16-bit file gives four GRAY16 planes with 2 bytes per sample.
        mapping.pixelType = bits == 16 ? TAV_PIX_GRAY16 : TAV_PIX_GRAY8;
        mapping.components = Components::Cmyk;
        mapping.samples.sampleBytes = bits / 8;
        break;
    default:
        if (bits == 1 && !isFloat) {
            mapping.pixelType = TAV_PIX_BILEVEL;
        } else if (bits == 8 && !isFloat) {
            mapping.pixelType = TAV_PIX_GRAY8;
        } else if (bits == 12 && !isFloat) {
            mapping.pixelType = TAV_PIX_GRAY12;
            mapping.samples.sampleBytes = 2;
        } else if (bits == 16 && !isFloat) {
            // With options.gray12, 16-bit grey is held as the 12-bit type. The samples are not
            // scaled here, and DescribePage still records 16 in sampleBits.
            mapping.pixelType = options.gray12 ? TAV_PIX_GRAY12 : TAV_PIX_GRAY16;
            mapping.samples.sampleBytes = 2;
        } else if (bits == 32 && isFloat && !mapping.minIsWhite) {
            mapping.pixelType = TAV_PIX_FLOAT;
            mapping.samples.sampleBytes = 4;
        } else {
            why = (isFloat ? "float grey with 0 = white" : depth + "grey") + std::string(" is not supported");
            return false;
        }
        break;
    }
    // The split into colour and alpha works on whole-byte samples, while bilevel rows are copied
    // as packed bits and palette rows as indices.
    if (alpha && (mapping.pixelType == TAV_PIX_BILEVEL || mapping.pixelType == TAV_PIX_PAL8)) {
        why = std::string("an alpha sample beside ") + PixelTypeWords(mapping.pixelType) +
              " pixels is not supported";
        return false;
    }
    // StorePlane copies whole bytes, so 12-bit grey with alpha in separate planes is refused. With
    // a single sample per pixel the planar setting makes no difference, and such a file is decoded
    // as interleaved.
    if (layout.planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1 && bits % 8 != 0) {
        why = depth + "samples in separate planes are not supported";
        return false;
    }
    return true;
}

// --- Is the declared data in the file? ----------------------------------------------------------

// Every strip or tile must lie inside the file, and together they cannot hold more bytes than the
// file has: a file of a few hundred bytes that declares gigabytes of data, or whose strips all
// point at one shared block, is refused before anything is allocated for it.
bool CheckDataFits(TIFF* tiff, uint64_t fileSize, const Layout& layout, std::string& why)
{
    const uint32_t count = TIFFIsTiled(tiff) ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    const char* kind = TIFFIsTiled(tiff) ? "tile" : "strip";
    // Tiles at the right and bottom edges are padded to full size in the file, so an uncompressed
    // tile must hold the full tile size wherever it lies. Strips have no such padding, and their
    // need is worked out one by one below.
    const uint64_t expected = TIFFIsTiled(tiff) ? uint64_t(TIFFTileSize64(tiff)) : 0;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, i), bytes = TIFFGetStrileByteCount(tiff, i);
        // A tile left out (sparse) is read as zeros; a strip must have data.
        if (bytes == 0 && TIFFIsTiled(tiff)) continue;
        // Testing the offset first keeps the subtraction from wrapping below zero, and subtracting
        // instead of adding avoids overflow. In a 1000-byte file, 200 bytes at offset 900 are
        // refused, since only 100 remain.
        if (offset > fileSize || bytes > fileSize - offset) {
            why = "corrupt or truncated TIFF data: " + std::string(kind) + " " + std::to_string(i) + " (" +
                  std::to_string(bytes) + " bytes at offset " + std::to_string(offset) +
                  ") lies past the end of the " + std::to_string(fileSize) + "-byte file";
            return false;
        }
        total += bytes;
        // Uncompressed data must be all there.
        if (layout.compression == COMPRESSION_NONE) {
            uint64_t needed = expected;
            if (!TIFFIsTiled(tiff)) {
                uint32_t rowsPerStrip = layout.height;
                TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
                // The tag's default is the largest 32-bit number, meaning one strip for the whole
                // picture. Limiting it to the height gives the real row count and keeps the
                // divisor below from being zero.
                if (rowsPerStrip == 0 || rowsPerStrip > layout.height) rowsPerStrip = layout.height;
                const uint32_t stripsPerPlane = (layout.height + rowsPerStrip - 1) / rowsPerStrip;
                // With separate planes, strips are numbered plane after plane, so the remainder
                // gives the position within a plane. For height 100 and 30 rows per strip there
                // are (100 + 29) / 30 = 4 strips per plane; strip 7 is 7 % 4 = 3, starts at row 90
                // and needs only 10 rows.
                const uint32_t top = (i % stripsPerPlane) * rowsPerStrip;
                needed = uint64_t(TIFFScanlineSize64(tiff)) * std::min(rowsPerStrip, layout.height - top);
            }
            if (bytes < needed) {
                why = "corrupt or truncated TIFF data: " + std::string(kind) + " " + std::to_string(i) +
                      " holds " + std::to_string(bytes) + " of its " + std::to_string(needed) + " bytes";
                return false;
            }
        }
    }
    // Each strip may fit by itself while many point at the same bytes. Ten strips sharing one
    // 200-byte block of a 1000-byte file add up to 2000 and are refused.
    if (total > fileSize) {
        why = "corrupt TIFF data: the " + std::string(kind) + "s declare " + std::to_string(total) +
              " bytes of data, more than the " + std::to_string(fileSize) + "-byte file holds";
        return false;
    }
    return true;
}

// --- Pixel data: decoded straight into the image's rows -------------------------------------------

// A file row of interleaved samples (all samples of each pixel together) into image row y.
void StoreRow(const uint8_t* source, uint32_t y, const Layout& layout, const Mapping& mapping,
              std::vector<uint16_t>& words, Picture& picture)
{
    const uint32_t width = picture.width;
    // Colour held in planes is at least 8 bits deep and never has 0 as white, so neither the
    // unpacking nor the complement below applies to it.
    if (mapping.components != Components::Native) {
        SplitToPlanes(source, picture, y, 0, width, mapping.samples.alpha ? AlphaRow(picture, y) : nullptr);
        return;
    }
    uint8_t* row = PixelRow(picture, y);
    if (mapping.pixelType == TAV_PIX_BILEVEL) {
        // The file and the image both pack eight pixels to a byte, so the row is copied as it is;
        // 10 pixels take 2 bytes.
        std::memcpy(row, source, (width + 7) / 8);
    } else if (mapping.pixelType == TAV_PIX_PAL8 && layout.bitsPerSample < 8) {
        UnpackSmall(source, row, width, layout.bitsPerSample);
    } else {
        // The caller sizes `words` to a full row of samples for 12-bit data and leaves it empty
        // for any other depth, so its being non-empty is the sign to unpack. From here on `source`
        // points at 16-bit samples.
        if (!words.empty()) {
            Unpack12(source, words.data(), static_cast<uint32_t>(words.size()));
            source = reinterpret_cast<const uint8_t*>(words.data());
        }
        SplitSamples(source, row, mapping.samples.alpha ? AlphaRow(picture, y) : nullptr, width,
                     mapping.samples);
    }
    if (mapping.minIsWhite) ComplementGrey(row, mapping.pixelType, width);
}

// `columns` samples of plane `plane` (one sample per pixel, whole bytes) into their places in
// image row y from column x: colour planes into the pixel row, the alpha plane into the alpha row.
void StorePlane(const uint8_t* source, uint16_t plane, uint32_t y, uint32_t x, uint32_t columns,
                const Mapping& mapping, Picture& picture)
{
    const uint32_t sampleBytes = mapping.samples.sampleBytes;
    // Planes are numbered with the colour samples first, so for RGB planes 0 to 2 are colour and
    // plane 3 is alpha.
    if (plane >= mapping.samples.colourSamples) {
        std::memcpy(AlphaRow(picture, y) + size_t{x} * sampleBytes, source, size_t{columns} * sampleBytes);
        return;
    }
    if (mapping.components != Components::Native) {
        std::memcpy(PlaneRow(picture, plane, y) + size_t{x} * sampleBytes, source,
                    size_t{columns} * sampleBytes);
        return;
    }
    const uint32_t colour = mapping.samples.colourSamples;
    // Puts the sample among its pixel's interleaved neighbours and then steps a whole pixel at a
    // time. For 8-bit RGB, plane 1 at x = 2 starts at byte 2 * 3 + 1 = 7 and goes on to 10, 13 and
    // so on.
    uint8_t* row = PixelRow(picture, y) + (size_t{x} * colour + plane) * sampleBytes;
    for (uint32_t c = 0; c < columns; ++c)
        std::memcpy(row + size_t{c} * colour * sampleBytes, source + size_t{c} * sampleBytes, sampleBytes);
}

// Copies `count` bits from the start of `from` to bit `at` of `to`, most significant bit first.
void CopyBits(const uint8_t* from, uint64_t count, uint8_t* to, uint64_t at)
{
    // Each bit is set or cleared by itself, so the result does not depend on what the row held,
    // and the neighbouring tile's bits in a shared byte are kept. For `at` = 10 the mask is 0x80
    // >> 2 = 0x20 in byte 1.
    for (uint64_t i = 0; i < count; ++i, ++at) {
        const auto mask = static_cast<uint8_t>(0x80u >> (at % 8));
        if ((from[i / 8] >> (7 - i % 8)) & 1)
            to[at / 8] |= mask;
        else
            to[at / 8] &= static_cast<uint8_t>(~mask);
    }
}

// What decoding needs beside the image: one file row (strips) or one tile, and libtiff's copy of
// the largest strip or tile as it is in the file, which it reads whole before it decodes any of it.
uint64_t DecoderBytes(TIFF* tiff)
{
    const bool tiled = TIFFIsTiled(tiff);
    const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    uint64_t largest = 0;
    for (uint32_t i = 0; i < count; ++i)
        largest = std::max<uint64_t>(largest, TIFFGetStrileByteCount(tiff, i));
    // The handle matters: for one uncompressed strip of 1000 x 1000 8-bit grey, the handle that
    // sees the strip whole gives 1000 + 1000000 bytes, while one that cuts it up counts only its
    // largest piece.
    return (tiled ? uint64_t(TIFFTileSize64(tiff)) : uint64_t(TIFFScanlineSize64(tiff))) + largest;
}

// A file of one uncompressed strip (a copy of the whole picture, as libtiff would read it) is
// decoded through a handle of its own that libtiff lets cut the strip into strips of a few rows,
// which it can do for uncompressed data only. The directory is read through the first handle,
// which sees the strip as the file has it (its size checked, its RowsPerStrip kept).
TiffHandle ChoppedHandle(TIFF* tiff, const Layout& layout, TiffStream& stream, TiffMessages& messages)
{
    // Null is no failure: the caller then decodes through the handle it already has. The same
    // holds when opening or positioning the second handle fails below.
    if (TIFFIsTiled(tiff) || layout.compression != COMPRESSION_NONE || TIFFNumberOfStrips(tiff) != 1)
        return nullptr;
    // A newly opened handle stands at the first directory, so it must be moved to the page being
    // read.
    const tdir_t directory = TIFFCurrentDirectory(tiff);
    // libtiff reads the header from where the descriptor stands.
    if (lseek(stream.fd, 0, SEEK_SET) != 0) return nullptr;
    TiffHandle chopped = OpenTiff(stream, messages.name, "r", messages);
    if (chopped && TIFFSetDirectory(chopped.get(), directory) != 1) chopped.reset();
    return chopped;
}

// Stopped is kept apart from Failed so that DecodeRows can report "interrupted", which ReadTiff
// passes on without a page number, rather than call the data corrupt.
enum class Decode { Done, Failed, Stopped };

// Strips, a scanline at a time, rows [top, bottom): memory for one file row, and a stop is seen
// within a row.
Decode DecodeScanlines(TIFF* tiff, const Layout& layout, const Mapping& mapping, Picture& picture,
                       uint32_t top, uint32_t bottom)
{
    // One sample per pixel is laid out the same way under either planar setting, so it takes the
    // interleaved path.
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1;
    const uint16_t planes = separate ? layout.samplesPerPixel : 1;
    const auto line = TryAllocate(uint64_t(TIFFScanlineSize64(tiff)));
    if (!line) return Decode::Failed;
    std::vector<uint16_t> words(layout.bitsPerSample == 12 ? size_t{layout.width} * layout.samplesPerPixel
                                                           : 0);
    for (uint16_t p = 0; p < planes; ++p) {
        for (uint32_t y = top; y < bottom; ++y) {
            // Progress is counted in rows over all planes. Row 50 of plane 1, in a picture of
            // three planes and 100 rows, is 150 of 300.
            if (StopRequestedWhile(Phase::Reading, uint64_t{p} * layout.height + y,
                                   uint64_t{planes} * layout.height))
                return Decode::Stopped;
            // Rows are asked for in rising order within a plane. In a compressed strip libtiff
            // reaches a row by decoding those before it, so going back would mean starting the
            // strip again.
            if (TIFFReadScanline(tiff, line.get(), y, p) < 0) return Decode::Failed;
            if (!separate) {
                StoreRow(line.get(), y, layout, mapping, words, picture);
                continue;
            }
            StorePlane(line.get(), p, y, 0, layout.width, mapping, picture);
            // The grey samples are plane 0; complementing after plane 1 as well would turn the
            // grey back.
            if (p == 0 && mapping.minIsWhite)
                ComplementGrey(PixelRow(picture, y), mapping.pixelType, picture.width);
        }
    }
    return Decode::Done;
}

uint32_t TileHeight(TIFF* tiff)
{
    uint32_t tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    return tileHeight;
}

// Tiles, one at a time, each row of a tile into its place in an image row: the rows [top,
// bottom), `top` a multiple of the tile height and `bottom` one too or the picture's height.
Decode DecodeTiles(TIFF* tiff, const Layout& layout, const Mapping& mapping, Picture& picture, uint32_t top,
                   uint32_t bottom)
{
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    if (tileWidth == 0 || tileHeight == 0) return Decode::Failed;
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1;
    const uint16_t planes = separate ? layout.samplesPerPixel : 1;
    const uint32_t pixelBits = (separate ? 1u : layout.samplesPerPixel) * layout.bitsPerSample;
    // Rows within a tile start on whole bytes. A tile 256 pixels wide holds 256 * 24 / 8 = 768
    // bytes per row for interleaved 8-bit RGB, and 256 when each plane has its own tiles.
    const size_t tileRowBytes = (uint64_t{tileWidth} * pixelBits + 7) / 8;
    const tmsize_t tileBytes = TIFFTileSize(tiff);
    // Rows are found in the buffer by the row size worked out above, so libtiff's own tile size
    // must cover that size times the tile height, or the last rows would be read past the end of
    // the buffer.
    if (tileBytes <= 0 || static_cast<size_t>(tileBytes) < tileRowBytes * tileHeight) return Decode::Failed;
    const auto tile = TryAllocate(static_cast<uint64_t>(tileBytes));
    if (!tile) return Decode::Failed;
    const SampleLayout& samples = mapping.samples;
    const size_t colourBytes = size_t{samples.colourSamples} * samples.sampleBytes;
    std::vector<uint16_t> words(layout.bitsPerSample == 12 ? size_t{tileWidth} * layout.samplesPerPixel : 0);
    std::vector<uint8_t> indices(mapping.pixelType == TAV_PIX_PAL8 ? tileWidth : 0);
    for (uint16_t p = 0; p < planes; ++p) {
        for (uint32_t y = top; y < bottom; y += tileHeight) {
            for (uint32_t x = 0; x < layout.width; x += tileWidth) {
                if (StopRequestedWhile(Phase::Reading, uint64_t{p} * layout.height + y,
                                       uint64_t{planes} * layout.height))
                    return Decode::Stopped;
                if (TIFFReadTile(tiff, tile.get(), x, y, 0, p) < 0) return Decode::Failed;
                // Cuts the padding off edge tiles. With 64-pixel tiles and a height of 100, the
                // tile at y = 64 gives 36 rows. The limit is the picture's height, not `bottom`,
                // so a `bottom` in the middle of a tile would have rows stored beyond the band.
                const uint32_t rows = std::min(tileHeight, layout.height - y);
                const uint32_t columns = std::min(tileWidth, layout.width - x);
                for (uint32_t r = 0; r < rows; ++r) {
                    const uint8_t* source = tile.get() + r * tileRowBytes;
                    if (separate) {
                        StorePlane(source, p, y + r, x, columns, mapping, picture);
                    } else if (mapping.components != Components::Native) {
                        // SplitToPlanes is given x and the start of the alpha row, whereas
                        // SplitSamples below gets pointers already moved to column x. Moving the
                        // alpha pointer here too would not match that call.
                        SplitToPlanes(source, picture, y + r, x, columns,
                                      samples.alpha ? AlphaRow(picture, y + r) : nullptr);
                    } else if (mapping.pixelType == TAV_PIX_BILEVEL && x % 8 == 0) {
                        // Bits past the tile's columns are the next tile's, written after it.
                        std::memcpy(PixelRow(picture, y + r) + x / 8, source, (columns + 7) / 8);
                    } else if (mapping.pixelType == TAV_PIX_BILEVEL) {
                        // A tile width that is not a multiple of 8 starts a tile inside a byte.
                        CopyBits(source, columns, PixelRow(picture, y + r), x);
                    } else if (mapping.pixelType == TAV_PIX_PAL8 && layout.bitsPerSample < 8) {
                        // Indices take one byte each once unpacked, so x is also the byte offset.
                        UnpackSmall(source, PixelRow(picture, y + r) + x, columns, layout.bitsPerSample);
                    } else {
                        if (!words.empty()) {
                            // Only the columns inside the picture are unpacked. An edge tile has
                            // fewer than `words` has room for.
                            Unpack12(source, words.data(), columns * layout.samplesPerPixel);
                            source = reinterpret_cast<const uint8_t*>(words.data());
                        }
                        uint8_t* alpha = samples.alpha
                                             ? AlphaRow(picture, y + r) + size_t{x} * samples.sampleBytes
                                             : nullptr;
                        SplitSamples(source, PixelRow(picture, y + r) + x * colourBytes, alpha, columns,
                                     samples);
                    }
                }
            }
        }
    }
    // The complement works on whole image rows, so it waits until all tiles, and all planes, are
    // in place. Done after each tile it would flip earlier columns again.
    if (mapping.minIsWhite)
        for (uint32_t y = top; y < bottom; ++y)
            ComplementGrey(PixelRow(picture, y), mapping.pixelType, picture.width);
    return Decode::Done;
}

// --- Palette and metadata ------------------------------------------------------------------------

bool ReadColormap(TIFF* tiff, uint16_t bits, Picture& picture, TiffDetails& details, std::string& why)
{
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
        why = "the palette image has no colour map";
        return false;
    }
    // A 4-bit image has 16 entries, and the stored map is then 48 values: all reds, all greens,
    // all blues. libtiff owns the three arrays, so they are copied while the directory is current.
    const size_t entries = size_t{1} << bits;
    details.colormap.assign(red, red + entries);
    details.colormap.insert(details.colormap.end(), green, green + entries);
    details.colormap.insert(details.colormap.end(), blue, blue + entries);
    picture.paletteEntries = static_cast<uint32_t>(entries);
    return true;
}

// The palette of the colour map, in the image library's 8 bits.
std::array<uint8_t, 768> PaletteOf(const TiffDetails& details)
{
    const size_t entries = details.colormap.size() / 3;
    // Colour map values are 16 bits wide, and normally the high byte is the 8-bit colour, so
    // 0xABCD gives 0xAB. A map found to hold 8-bit values is taken unshifted, as the shift would
    // make all of it black.
    const int shift = IsEightBitColormap(details.colormap) ? 0 : 8;
    std::array<uint8_t, 768> palette{};
    for (size_t i = 0; i < entries && i < 256; ++i)
        for (size_t k = 0; k < 3; ++k)
            palette[3 * i + k] = static_cast<uint8_t>(details.colormap[k * entries + i] >> shift);
    return palette;
}

// Needs details.compression, details.ycbcrJpeg and picture.height filled in beforehand, since they
// decide which codec tags are asked for and the fallback for rows per strip. It must be given the
// handle that sees the strips as they are in the file, not the one from ChoppedHandle.
void ReadMetadata(TIFF* tiff, int fd, uint64_t fileSize, Picture& picture, TiffDetails& details)
{
    details.tags = ReadTiffTags(tiff, fd, fileSize);
    uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1 && icc != nullptr)
        picture.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);
    float x = 0, y = 0;
    // Resolution is kept only when both values are present and positive; otherwise the picture
    // keeps none from the file.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1 && x > 0 && y > 0) {
        uint16_t unit = RESUNIT_INCH;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        picture.resolution = Resolution{unit == RESUNIT_CENTIMETER ? ResolutionUnit::Centimetre
                                        : unit == RESUNIT_NONE     ? ResolutionUnit::None
                                                                   : ResolutionUnit::Inch,
                                        x, y};
    }
    // Codec tags are asked only of their codec: libtiff reports any other query as an error.
    if (TakesPredictor(details.compression))
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PREDICTOR, &details.predictor);
    if (details.compression == COMPRESSION_CCITTFAX3)
        details.hasT4Options = TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &details.t4Options) == 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &details.fillOrder);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &picture.orientation);
    // Values outside the eight defined orientations count as 1, the normal one. The tag is only
    // recorded here, and rows stay in the order the file stores them.
    if (picture.orientation < 1 || picture.orientation > 8) picture.orientation = 1;
    TIFFGetField(tiff, TIFFTAG_SUBFILETYPE, &details.subfileType);
    // One value for all samples, as libtiff gives it unless asked per sample.
    if (double largest = 0; TIFFGetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, &largest) == 1)
        details.largestSampleValue = largest;
    uint16_t page = 0, pages = 0;
    if (TIFFGetField(tiff, TIFFTAG_PAGENUMBER, &page, &pages) == 1)
        details.pageNumber = std::array<uint16_t, 2>{page, pages};
    if (details.compression == COMPRESSION_JPEG) {
        uint32_t size = 0;
        const void* tables = nullptr;
        // Quality is not stored in a JPEG stream, so it is estimated from the shared tables.
        // Without that tag details.jpegQuality keeps its initial value.
        if (TIFFGetField(tiff, TIFFTAG_JPEGTABLES, &size, &tables) == 1 && tables != nullptr)
            details.jpegQuality = EstimateJpegQuality(static_cast<const uint8_t*>(tables), size);
    }
    if (details.ycbcrJpeg)
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &details.ycbcrSubsampling[0],
                              &details.ycbcrSubsampling[1]);
    if (!TIFFIsTiled(tiff)) {
        uint32_t rowsPerStrip = picture.height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        details.rowsPerStrip = std::max<uint32_t>(rowsPerStrip, 1);
    }
    details.bigTiff = TIFFIsBigTIFF(tiff) != 0;
    details.bigEndian = TIFFIsBigEndian(tiff) != 0;
}

void UnpremultiplyRows(Picture& picture, uint32_t top, uint32_t bottom)
{
    // The largest value at the file's own depth: 255 for 8 bits, 4095 for 12 and 65535 for 16. A
    // 32-bit depth would shift by the full width of the type, but float samples with associated
    // alpha are refused in MapPage and do not get here.
    const uint32_t maximum = (1u << picture.sampleBits) - 1;
    for (uint32_t y = top; y < bottom; ++y)
        Unpremultiply(PixelRow(picture, y), AlphaRow(picture, y), picture.width,
                      ColourSamples(picture.pixelType), SampleBytes(picture.pixelType), maximum);
}

AlphaMeaning MeaningOf(uint16_t extraMeaning)
{
    switch (extraMeaning) {
    case EXTRASAMPLE_ASSOCALPHA: return AlphaMeaning::Associated;
    case EXTRASAMPLE_UNASSALPHA: return AlphaMeaning::Unassociated;
    default: return AlphaMeaning::Unspecified;
    }
}

}  // namespace

bool LooksLikeTiff(const uint8_t* head, size_t size)
{
    if (size < 4) return false;
    // The bytes II mean low byte first and MM high byte first, so the version number's two bytes
    // swap places. 42 marks a classic TIFF file and 43 BigTIFF.
    return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

std::string TiffCompressionName(uint16_t compression)
{
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    return codec ? codec->name : "compression " + std::to_string(compression);
}

namespace {

// The current directory's layout and how it maps, checked; false with `why`.
bool MapPage(TIFF* tiff, uint64_t fileSize, const ReadOptions& options, Layout& layout, Mapping& mapping,
             std::string& why)
{
    if (!ReadLayout(tiff, layout, why) || !MapLayout(layout, options, mapping, why)) return false;
    // The size is judged before CheckDataFits, which divides by and multiplies with it. Assigning
    // the result also empties `why` when the size is accepted.
    if (why = WhySizeRefused(layout.width, layout.height); !why.empty()) return false;
    if (!CheckDataFits(tiff, fileSize, layout, why)) return false;
    if (mapping.samples.alpha && mapping.pixelType == TAV_PIX_FLOAT && layout.extraCount > 0 &&
        layout.extraMeaning == EXTRASAMPLE_ASSOCALPHA) {
        why =
            "float samples with associated (premultiplied) alpha are not supported: their colour cannot be "
            "divided by alpha and multiplied back exactly";
        return false;
    }
    return true;
}

// The number of images that hold the colour, for counting memory: 4 for CMYK, 3 for 16-bit RGB,
// but 1 for 8-bit RGB, whose samples share one image. Alpha is not included; callers count it
// separately.
uint32_t PlanesOf(const Mapping& mapping)
{
    return mapping.components == Components::Native ? 1 : mapping.samples.colourSamples;
}

// What the current directory says of its picture, all but the pixels: `picture` gets its size,
// kind, palette, metadata and what alpha it has, `layout` and `mapping` how to decode it.
bool DescribePage(TIFF* tiff, int fd, uint64_t fileSize, TiffStream& stream, TiffMessages& messages,
                  const ReadOptions& options, Layout& layout, Mapping& mapping, Picture& picture,
                  std::string& why)
{
    if (!MapPage(tiff, fileSize, options, layout, mapping, why)) return false;
    // Must come before any scanline or tile size is asked for, because it changes them: libtiff
    // then hands out full RGB pixels instead of subsampled YCbCr. The setting belongs to the
    // current directory, so it is made again for each page.
    if (mapping.ycbcrJpeg && TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1) {
        why = "JPEG-compressed YCbCr data cannot be decoded: " +
              TiffFailure(messages, stream, "libtiff refused");
        return false;
    }
    picture.format = FileFormat::Tiff;
    picture.pixelType = mapping.pixelType;
    picture.components = mapping.components;
    picture.width = layout.width;
    picture.height = layout.height;
    // The depth in the file, not in memory: 12-bit grey records 12 although each sample takes 2
    // bytes. UnpremultiplyRows takes its maximum from this.
    picture.sampleBits = layout.bitsPerSample;
    TiffDetails details;
    details.compression = layout.compression;
    details.minIsWhite = mapping.minIsWhite;
    details.ycbcrJpeg = mapping.ycbcrJpeg;
    details.separatePlanes = layout.planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1;
    if (mapping.pixelType == TAV_PIX_PAL8 && !ReadColormap(tiff, layout.bitsPerSample, picture, details, why))
        return false;
    ReadMetadata(tiff, fd, fileSize, picture, details);
    if (mapping.samples.alpha) {
        picture.alpha.sampleBytes = mapping.samples.sampleBytes;
        // A sample beyond the colour ones is kept as alpha even if the file does not say what it
        // means; only the Associated meaning makes DecodeRows change the colour.
        picture.alpha.meaning =
            layout.extraCount > 0 ? MeaningOf(layout.extraMeaning) : AlphaMeaning::Unspecified;
    }
    picture.details = std::move(details);
    return true;
}

// Rows [top, bottom) of the current directory into `picture`, as the operations see them.
bool DecodeRows(TIFF* tiff, TiffStream& stream, TiffMessages& messages, const Layout& layout,
                const Mapping& mapping, Picture& picture, uint32_t top, uint32_t bottom, std::string& why)
{
    // Every error, and every warning of a codec, is now about the pixel data.
    messages.error.clear();
    messages.warning.clear();
    // Messages from opening the file or reading its tags have just been dropped, so an earlier
    // remark cannot make good pixel data look corrupt. Warnings are collected only during the
    // decoding itself.
    messages.collectWarnings = true;
    const Decode decoded = TIFFIsTiled(tiff) ? DecodeTiles(tiff, layout, mapping, picture, top, bottom)
                                             : DecodeScanlines(tiff, layout, mapping, picture, top, bottom);
    messages.collectWarnings = false;
    if (decoded == Decode::Stopped) {
        why = "interrupted";
        return false;
    }
    // libtiff can report damaged data through a message and still return rows, so a message counts
    // as failure even when the decoder got to the end. An error is preferred to a warning as the
    // text.
    if (decoded == Decode::Failed || !messages.error.empty() || !messages.warning.empty()) {
        const std::string words = !messages.error.empty() ? messages.error : messages.warning;
        why = "corrupt or truncated TIFF data: " +
              (stream.error != 0 ? std::string(std::strerror(stream.error))
               : words.empty()   ? std::string("the pixel data could not be decoded")
                                 : words);
        return false;
    }
    // The operations see colour as it is meant, not as premultiplied by alpha; the writer
    // multiplies it back.
    if (picture.alpha.meaning == AlphaMeaning::Associated) UnpremultiplyRows(picture, top, bottom);
    return true;
}

// The current directory into `picture`; its memory is claimed when `claim` (a single page).
bool ReadPage(TIFF* tiff, int fd, uint64_t fileSize, TiffStream& stream, TiffMessages& messages,
              const ReadOptions& options, bool claim, Picture& picture, std::string& why)
{
    Layout layout;
    Mapping mapping{};
    if (!DescribePage(tiff, fd, fileSize, stream, messages, options, layout, mapping, picture, why))
        return false;
    // Size, palette entries and metadata are complete at this point, so a caller that wants only
    // the header pays for no pixel memory.
    if (options.headerOnly) return true;
    const TiffHandle chopped = ChoppedHandle(tiff, layout, stream, messages);
    TIFF* decoding = chopped ? chopped.get() : tiff;
    const uint32_t alphaBytes = picture.alpha.sampleBytes;
    // The claim comes before CreateRows, so a picture over the budget is refused before its memory
    // is taken. It counts the decoder through the handle that will do the decoding. For several
    // pages ReadTiff has already claimed the total.
    if (claim &&
        !ClaimPictureMemory(options, FileFormat::Tiff, mapping.pixelType, layout.width, layout.height,
                            alphaBytes, DecoderBytes(decoding), why, PlanesOf(mapping)))
        return false;
    if (!CreateRows(picture, 0, layout.height)) {
        why = "not enough memory for a " + std::to_string(layout.width) + " x " +
              std::to_string(layout.height) + " image";
        return false;
    }
    // DescribePage only keeps the file's colour map in the details; the 8-bit palette is derived
    // from it and set here, once the rows exist.
    if (mapping.pixelType == TAV_PIX_PAL8)
        SetFilePalette(picture, PaletteOf(std::get<TiffDetails>(picture.details)));
    return DecodeRows(decoding, stream, messages, layout, mapping, picture, 0, layout.height, why);
}

// A single-page file, a band of rows at a time.
class TiffRowReader : public RowReader {
public:
    TiffRowReader(int fd) : stream_{fd} {}

    // Must succeed before any other method is called, as they use the handle without checking it.
    // On failure `picture` may already be partly filled, because the test for separate planes
    // comes after DescribePage.
    bool Open(const std::string& name, const ReadOptions& options, Picture& picture, std::string& why)
    {
        tiff_ = OpenTiff(stream_, name, "rc", messages_);
        if (!tiff_) {
            why = "not a readable TIFF file: " + TiffFailure(messages_, stream_, "libtiff could not open it");
            return false;
        }
        struct stat status {};
        if (fstat(stream_.fd, &status) != 0) {
            why = std::strerror(errno);
            return false;
        }
        if (TIFFNumberOfDirectories(tiff_.get()) != 1) {
            why = "a file of several pages is read whole";
            return false;
        }
        if (!DescribePage(tiff_.get(), stream_.fd, static_cast<uint64_t>(status.st_size), stream_, messages_,
                          options, layout_, mapping_, picture, why))
            return false;
        // Each plane is stored whole, one after another, so every band would have to jump between
        // distant places in the file, and in compressed strips often decode the same rows again.
        if (layout_.planar == PLANARCONFIG_SEPARATE && layout_.samplesPerPixel > 1) {
            why = "a file with its samples in separate planes is read whole";
            return false;
        }
        chopped_ = ChoppedHandle(tiff_.get(), layout_, stream_, messages_);
        return true;
    }

    // DecodeTiles stores whole tiles, so bands of a tiled file must start at a multiple of the
    // tile height. Strips are decoded by scanline and can start at any row.
    uint32_t RowUnit() const override { return TIFFIsTiled(tiff_.get()) ? TileHeight(tiff_.get()) : 1; }

    // `top` and `bottom` are rows of the whole picture, and PixelRow is asked for them by those
    // numbers, so `band` must hold rows under their numbers in the file. It also needs the width,
    // components, sample depth and alpha that Open put in the picture, since decoding reads them
    // from the band.
    bool Read(Picture& band, uint32_t top, uint32_t bottom, std::string& why) override
    {
        return DecodeRows(Decoding(), stream_, messages_, layout_, mapping_, band, top, bottom, why);
    }

    // Nothing is left to do at the end, since each Read checks its own rows for errors.
    bool Finish(Picture&, std::string&) override { return true; }

    // The decoder's working memory.
    uint64_t DecoderBytes() const { return tavenh::DecoderBytes(Decoding()); }

private:
    // The one place that chooses the handle, so that memory is counted for the same handle that
    // decodes.
    TIFF* Decoding() const { return chopped_ ? chopped_.get() : tiff_.get(); }

    TiffStream stream_;  // before the handle, which reads through it
    TiffMessages messages_;
    TiffHandle tiff_;
    TiffHandle chopped_;  // a single uncompressed strip, cut up (or null)
    Layout layout_;
    Mapping mapping_{};
};

}  // namespace

bool ReadTiff(int fd, const std::string& name, const ReadOptions& options, Document& document,
              std::string& why)
{
    TiffStream stream{fd};
    TiffMessages messages;
    // Strips as the file has them ("c": not chopped into smaller ones), so that their sizes can be
    // checked against the file and a single strip's RowsPerStrip is kept as it was.
    TiffHandle tiff = OpenTiff(stream, name, "rc", messages);
    if (!tiff) {
        why = "not a readable TIFF file: " + TiffFailure(messages, stream, "libtiff could not open it");
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const auto fileSize = static_cast<uint64_t>(status.st_size);
    constexpr tdir_t kMostPages = 65535;
    const tdir_t pages = TIFFNumberOfDirectories(tiff.get());
    if (pages == 0 || pages > kMostPages) {
        why = "a TIFF file of " + std::to_string(pages) + " pages is not supported (1 to 65535 are)";
        return false;
    }
    // Several pages claim their memory together, before the first is decoded.
    if (pages > 1 && !options.headerOnly && options.memory != nullptr) {
        uint64_t bytes = options.alsoNeeded;
        for (tdir_t p = 0; p < pages; ++p) {
            Layout layout;
            Mapping mapping{};
            if (!TIFFSetDirectory(tiff.get(), p) ||
                !MapPage(tiff.get(), fileSize, options, layout, mapping, why)) {
                if (why.empty())
                    why = "not a readable TIFF file: page " + std::to_string(p + 1) + " cannot be read";
                else
                    why = "page " + std::to_string(p + 1) + ": " + why;
                return false;
            }
            // Adds colour planes, alpha and decoder for each page. A 100 x 50 page of 16-bit CMYK
            // with alpha counts four GRAY16 images, 100 * 50 * 2 = 10000 bytes of alpha, and its
            // row and largest strip or tile.
            bytes += ImageBytes(mapping.pixelType, layout.width, layout.height) * PlanesOf(mapping) +
                     uint64_t{layout.width} * layout.height *
                         (mapping.samples.alpha ? mapping.samples.sampleBytes : 0) +
                     DecoderBytes(tiff.get());
        }
        if (!options.memory->Claim(bytes, "the " + std::to_string(pages) + " pages", why)) return false;
    }
    for (tdir_t p = 0; p < pages; ++p) {
        // The pass above and the page count leave the handle at some other directory, so each page
        // is selected anew, the first one too.
        if (!TIFFSetDirectory(tiff.get(), p)) {
            why = "corrupt TIFF file: page " + std::to_string(p + 1) + " cannot be read";
            return false;
        }
        // The page is added before it is read and stays in the document if reading fails, so the
        // caller must go by the result and not by the number of pages.
        document.pages.emplace_back();
        if (!ReadPage(tiff.get(), fd, fileSize, stream, messages, options, pages == 1, document.pages.back(),
                      why)) {
            // "interrupted" is matched word for word with the text DecodeRows sets, so the two
            // must change together. A single page needs no number in its message.
            if (pages > 1 && why != "interrupted") why = "page " + std::to_string(p + 1) + ": " + why;
            return false;
        }
    }
    return true;
}

std::unique_ptr<RowReader> OpenTiffRows(int fd, const std::string& name, const ReadOptions& options,
                                        Picture& picture, uint64_t& decoderBytes, std::string& why)
{
    auto reader = std::make_unique<TiffRowReader>(fd);
    if (!reader->Open(name, options, picture, why)) return nullptr;
    // Set only on success, and after Open, which decides on the handle whose strips are counted.
    decoderBytes = reader->DecoderBytes();
    return reader;
}

}  // namespace tavenh
