// tool_files.cpp - test image files through libtiff, libpng and libjpeg directly
#include "tool_files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace tooltest {
namespace {

// --- Samples to bytes and back, MSB first for packed depths ---------------------------------------

// One row of samples (`count` of them) at `bits` bits: 1, 2, 4, 12 packed, 8 bytes, 16 native
// words (big-endian when `bigEndian16`), 32 floats.
std::vector<uint8_t> PackRow(const double* values, size_t count, int bits, bool bigEndian16 = false)
{
    // Samples are cast, never scaled, rounded or clamped: 12.9 becomes 12 at integer depths.
    // Values must already lie in the range of the target type.
    std::vector<uint8_t> out;
    if (bits == 8) {
        for (size_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(values[i]));
    } else if (bits == 16) {
        for (size_t i = 0; i < count; ++i) {
            const auto v = static_cast<uint16_t>(values[i]);
            uint8_t b[2];
            // PNG stores 16-bit samples high byte first, so that caller asks for big-endian.
            // libtiff takes native words and handles the file's byte order itself, so the TIFF
            // path leaves the flag off.
            if (bigEndian16) {
                b[0] = static_cast<uint8_t>(v >> 8);
                b[1] = static_cast<uint8_t>(v);
            } else {
                std::memcpy(b, &v, 2);
            }
            out.insert(out.end(), b, b + 2);
        }
    } else if (bits == 32) {
        for (size_t i = 0; i < count; ++i) {
            const auto v = static_cast<float>(values[i]);
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            out.insert(out.end(), b, b + 4);
        }
    } else {
        // The bit count is rounded up to whole bytes: three 4-bit samples are 12 bits, (12 + 7) /
        // 8 = 2 bytes. The zero fill matters because the loop below only sets bits, and the
        // padding at the end of the row stays 0.
        out.assign((count * static_cast<size_t>(bits) + 7) / 8, 0);
        for (size_t i = 0; i < count; ++i) {
            const auto v = static_cast<uint32_t>(values[i]);
            for (int k = 0; k < bits; ++k) {
                // A bit's place in the row counts from the top bit of the first byte. With 12-bit
                // samples, sample 1 starts at bit 12: its top four bits land in the low half of
                // byte 1 and the other eight fill byte 2.
                const size_t bit = i * static_cast<size_t>(bits) + static_cast<size_t>(k);
                if (v >> (bits - 1 - k) & 1)
                    out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | 0x80 >> (bit % 8));
            }
        }
    }
    return out;
}

// Inverse of PackRow, with the same raw values: an 8-bit 255 comes back as 255.0, not 1.0. The
// caller must supply all the packed bytes of `count` samples and room for `count` doubles, as
// neither length is checked.
void UnpackRow(const uint8_t* data, size_t count, int bits, double* values, bool bigEndian16 = false)
{
    for (size_t i = 0; i < count; ++i) {
        if (bits == 8) {
            values[i] = data[i];
        } else if (bits == 16) {
            uint16_t v;
            if (bigEndian16)
                v = static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
            else
                std::memcpy(&v, data + 2 * i, 2);
            values[i] = v;
        } else if (bits == 32) {
            float v;
            std::memcpy(&v, data + 4 * i, 4);
            values[i] = v;
        } else {
            uint32_t v = 0;
            for (int k = 0; k < bits; ++k) {
                const size_t bit = i * static_cast<size_t>(bits) + static_cast<size_t>(k);
                // Bits are shifted in from the top, so the first one read ends as the highest. At
                // 2 bits the byte 0x1B (00 01 10 11) gives the samples 0, 1, 2, 3.
                v = v << 1 | (data[bit / 8] >> (7 - bit % 8) & 1);
            }
            values[i] = v;
        }
    }
}

// --- libpng and libjpeg end failures with a long jump: the calls below keep their state in
// plain structures that live in the caller's frame.

struct PngContext {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::FILE* file = nullptr;
};

// `error` has to stay the first member: libjpeg hands back only a pointer to it, and OnJpegError
// casts that pointer to the whole structure to reach `jump`.
struct JpegContext {
    jpeg_error_mgr error;
    std::jmp_buf jump;
};

// libjpeg requires that its error_exit handler does not return, and the default one ends the
// process. This one goes back to the latest setjmp on `jump`, so the function that made that call
// must still be running.
void OnJpegError(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegContext*>(info->err)->jump, 1);
}

}  // namespace

// --- TIFF ---------------------------------------------------------------------------------------

namespace {

// The samples of rows [top, top + rows) and columns [left, left + columns), all samples of a
// pixel or only sample `plane`, packed row by row, each row padded to `rowColumns` pixels.
std::vector<uint8_t> PackBlock(const TiffFile& f, uint32_t left, uint32_t top, uint32_t columns,
                               uint32_t rows, uint32_t rowColumns, int plane)
{
    const Image& image = f.image;
    // A negative `plane` means interleaved output with all the channels of a pixel side by side;
    // otherwise each pixel gives one sample.
    const uint32_t perPixel = plane < 0 ? image.channels : 1;
    std::vector<uint8_t> out;
    for (uint32_t r = 0; r < rows; ++r) {
        // Samples outside the image keep this 0, so a block over the edge still has its full size.
        // With an image 100 wide and 64-pixel tiles, the tile at left = 64 takes columns 0 to 35
        // from the image and leaves 36 to 63 at zero.
        std::vector<double> values(size_t{rowColumns} * perPixel, 0.0);
        for (uint32_t c = 0; c < columns && top + r < image.height && left + c < image.width; ++c)
            for (uint32_t k = 0; k < perPixel; ++k)
                values[size_t{c} * perPixel + k] =
                    image.at(left + c, top + r, plane < 0 ? k : static_cast<uint32_t>(plane));
        // Each row is packed separately, so it starts on a byte boundary even when its samples do
        // not fill the last byte.
        const std::vector<uint8_t> packed = PackRow(values.data(), values.size(), f.bits);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

// Writes the pixels of the current directory, whose layout tags must already be set and agree with
// `f`. With separate planes, one channel is written completely before the next; otherwise a single
// pass carries them all. The first failed write ends the work with false.
bool WriteTiffPixels(TIFF* tiff, const TiffFile& f)
{
    const Image& image = f.image;
    const int planes = f.separatePlanes ? static_cast<int>(image.channels) : 1;
    for (int p = 0; p < planes; ++p) {
        const int plane = f.separatePlanes ? p : -1;
        if (f.tileSize != 0) {
            for (uint32_t y = 0; y < image.height; y += f.tileSize)
                for (uint32_t x = 0; x < image.width; x += f.tileSize) {
                    // TIFFWriteTile expects the bytes of a whole tile even at the right and bottom
                    // edges, hence tileSize for both dimensions and not what is left of the image.
                    std::vector<uint8_t> tile = PackBlock(f, x, y, f.tileSize, f.tileSize, f.tileSize, plane);
                    if (TIFFWriteTile(tiff, tile.data(), x, y, 0, static_cast<uint16_t>(p)) < 0) return false;
                }
        } else {
            for (uint32_t y = 0; y < image.height; ++y) {
                std::vector<uint8_t> row = PackBlock(f, 0, y, image.width, 1, image.width, plane);
                if (TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(p)) != 1) return false;
            }
        }
    }
    return true;
}

}  // namespace

// Failures are reported through fatal assertions, which return from the function they stand in.
// That is why the writers return void, and why a caller that needs the file must check for a fatal
// failure itself.
void WriteTiff(const std::string& path, const TiffFile& f)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr) << path;
    const Image& image = f.image;
    // TIFFWriteDirectory finishes one page and starts an empty one, so every tag is set again on
    // each pass. All pages get the same tags and pixels.
    for (uint32_t page = 0; page < f.pages; ++page) {
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(image.channels));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, f.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, f.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
                     f.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        // The compression must be set before the JPEG colour mode below, since that tag belongs to
        // the JPEG codec and is unknown to libtiff until the codec is chosen.
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, f.compression);
        if (f.jpegColourModeRgb) TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        if (f.extraSample) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, uint16_t{1}, &*f.extraSample);
        if (!f.colormap.empty()) {
            // The colormap holds all reds, then all greens, then all blues. libtiff reads 2^bits
            // entries from each of the three pointers, so the depth must be set first and the
            // vector must be long enough: 4 bits need 48 entries, n = 16.
            const size_t n = f.colormap.size() / 3;
            TIFFSetField(tiff, TIFFTAG_COLORMAP, f.colormap.data(), f.colormap.data() + n,
                         f.colormap.data() + 2 * n);
        }
        if (!f.icc.empty())
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(f.icc.size()), f.icc.data());
        if (f.resolution) {
            TIFFSetField(tiff, TIFFTAG_XRESOLUTION, (*f.resolution)[0]);
            TIFFSetField(tiff, TIFFTAG_YRESOLUTION, (*f.resolution)[1]);
            TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, f.resolutionUnit);
        }
        if (f.tileSize != 0) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, f.tileSize);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, f.tileSize);
        } else {
            // A rowsPerStrip of 0 leaves the choice to libtiff, which works it out from the size
            // of a scanline. The size, depth and layout tags therefore have to be set before this.
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                         f.rowsPerStrip ? f.rowsPerStrip : TIFFDefaultStripSize(tiff, 0));
        }
        ASSERT_TRUE(WriteTiffPixels(tiff, f)) << "libtiff could not write the pixels of " << path;
        ASSERT_EQ(TIFFWriteDirectory(tiff), 1) << path;
    }
    TIFFClose(tiff);
}

// Reads the tags and pixels of the first page; other pages are only counted. A failure is recorded
// in the running test and the function still returns, with a default result if the file did not
// open or with the rows read so far.
TiffFile ReadTiff(const std::string& path)
{
    TiffFile f;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) {
        ADD_FAILURE() << "libtiff cannot open " << path;
        return f;
    }
    uint32_t width = 0, height = 0;
    uint16_t channels = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The Defaulted calls supply the TIFF default when a tag is absent, for example one sample per
    // pixel. The plain calls leave the variable as it was, so its initial value stands.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &channels);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &f.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &f.sampleFormat);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &f.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &f.compression);
    uint16_t extraCount = 0;
    uint16_t* extras = nullptr;
    // The pointer returned here, like those for the colormap and the profile, refers to memory
    // owned by libtiff. The values have to be copied before TIFFClose. More than one extra sample
    // leaves the field unset.
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) == 1 && extraCount == 1)
        f.extraSample = extras[0];
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) == 1) {
        // Each channel has one entry per possible sample value, so 8 bits give 256 entries per
        // channel and 768 in the joined vector, in the order WriteTiff expects.
        const size_t n = size_t{1} << f.bits;
        f.colormap.assign(red, red + n);
        f.colormap.insert(f.colormap.end(), green, green + n);
        f.colormap.insert(f.colormap.end(), blue, blue + n);
    }
    uint32_t iccSize = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1)
        f.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);
    float x = 0, y = 0;
    // Resolution is kept only when both axes are present; the unit is not read otherwise.
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1) {
        f.resolution = std::array<float, 2>{x, y};
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &f.resolutionUnit);
    }
    f.pages = TIFFNumberOfDirectories(tiff);
    // Asks the codec to deliver RGB for YCbCr data. This has to come before TIFFScanlineSize,
    // because subsampled YCbCr rows have another size than RGB rows. `photometric` still reports
    // what the file stores.
    if (f.compression == COMPRESSION_JPEG && f.photometric == PHOTOMETRIC_YCBCR) {
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        f.jpegColourModeRgb = true;
    }
    f.image = Image(width, height, channels);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
    for (uint32_t r = 0; r < height; ++r) {
        if (TIFFReadScanline(tiff, row.data(), r, 0) != 1) {
            ADD_FAILURE() << "libtiff cannot read row " << r << " of " << path;
            break;
        }
        // Unpacks straight into the image, which relies on the samples of a row being contiguous
        // and interleaved by channel.
        UnpackRow(row.data(), size_t{width} * channels, f.bits, &f.image.at(0, r));
    }
    TIFFClose(tiff);
    return f;
}

// --- PNG ----------------------------------------------------------------------------------------

namespace {

// The caller creates the structures, opens the file and packs the rows beforehand. A long jump
// skips destructors, so this function holds no vectors of its own, and the caller cleans up after
// either result.
bool WritePngRows(PngContext& c, const PngFile& f, const std::vector<png_color>& palette, png_bytepp rows)
{
    // setjmp gives 0 on the first pass. A libpng error in any later call comes back here with a
    // nonzero value. It must precede those calls, and the target is valid only until this function
    // returns.
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_init_io(c.png, c.file);
    png_set_IHDR(c.png, c.info, f.image.width, f.image.height, f.bitDepth, f.colourType, f.interlace,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(c.png, c.info, palette.data(), static_cast<int>(palette.size()));
    if (!f.paletteAlpha.empty())
        png_set_tRNS(c.png, c.info, f.paletteAlpha.data(), static_cast<int>(f.paletteAlpha.size()), nullptr);
    if (!f.icc.empty())
        png_set_iCCP(c.png, c.info, "test profile", PNG_COMPRESSION_TYPE_BASE, f.icc.data(),
                     static_cast<png_uint_32>(f.icc.size()));
    if (f.pixelsPerMetre)
        png_set_pHYs(c.png, c.info, (*f.pixelsPerMetre)[0], (*f.pixelsPerMetre)[1], PNG_RESOLUTION_METER);
    // Writes the chunks that go before the pixels, so the palette, transparency, profile and
    // density must all have been set by now.
    png_write_info(c.png, c.info);
    png_write_image(c.png, rows);
    png_write_end(c.png, nullptr);
    return true;
}

// `data` and `rows` belong to the caller, so they are released normally even if libpng jumps out
// halfway. On false, `f` may be partly filled and must not be used.
bool ReadPngRows(PngContext& c, PngFile& f, std::vector<uint8_t>& data, std::vector<png_bytep>& rows)
{
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_init_io(c.png, c.file);
    png_read_info(c.png, c.info);
    png_uint_32 width = 0, height = 0;
    png_get_IHDR(c.png, c.info, &width, &height, &f.bitDepth, &f.colourType, &f.interlace, nullptr, nullptr);
    if (f.interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(c.png);
    // No expanding transformation is requested, so palette indices and packed depths arrive as
    // stored. The update makes the row size and channel count below match what png_read_image
    // delivers.
    png_read_update_info(c.png, c.info);
    const size_t rowBytes = png_get_rowbytes(c.png, c.info);
    // The buffer gets its final size before the row pointers are taken, since a later resize could
    // move it and leave them dangling. Five 4-bit gray pixels take 3 bytes per row.
    data.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = data.data() + y * rowBytes;
    png_read_image(c.png, rows.data());
    png_read_end(c.png, nullptr);
    f.image = Image(width, height, png_get_channels(c.png, c.info));
    png_colorp palette = nullptr;
    int paletteSize = 0;
    if (png_get_PLTE(c.png, c.info, &palette, &paletteSize) != 0)
        for (int i = 0; i < paletteSize; ++i)
            f.palette.push_back(Rgb{palette[i].red, palette[i].green, palette[i].blue});
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p colour = nullptr;
    // For gray and RGB images libpng reports a single transparent colour and a null alpha array.
    // Only the per-entry alpha of a palette is kept.
    if (png_get_tRNS(c.png, c.info, &alpha, &alphaCount, &colour) != 0 && alpha != nullptr)
        f.paletteAlpha.assign(alpha, alpha + alphaCount);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(c.png, c.info, &name, &compression, &profile, &length) != 0)
        f.icc.assign(profile, profile + length);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // A density of unknown unit is only an aspect ratio, so it is not stored as pixels per metre.
    if (png_get_pHYs(c.png, c.info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER)
        f.pixelsPerMetre = std::array<uint32_t, 2>{x, y};
    return true;
}

}  // namespace

void WritePng(const std::string& path, const PngFile& f)
{
    const Image& image = f.image;
    std::vector<std::vector<uint8_t>> packed;
    std::vector<png_bytep> rows;
    for (uint32_t y = 0; y < image.height; ++y)
        packed.push_back(PackRow(&image.samples[size_t{y} * image.width * image.channels],
                                 size_t{image.width} * image.channels, f.bitDepth, true));
    // The row pointers refer to bytes owned by `packed`, which must stay alive and unchanged until
    // WritePngRows returns.
    for (auto& row : packed) rows.push_back(row.data());
    std::vector<png_color> palette;
    for (const Rgb& e : f.palette) palette.push_back(png_color{e[0], e[1], e[2]});
    PngContext c;
    c.file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(c.file, nullptr) << path;
    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    c.info = png_create_info_struct(c.png);
    // The result is held until the structures and the file are released, so the check at the end
    // cannot skip the cleanup.
    const bool written = WritePngRows(c, f, palette, rows.data());
    png_destroy_write_struct(&c.png, &c.info);
    std::fclose(c.file);
    EXPECT_TRUE(written) << "libpng could not write " << path;
}

PngFile ReadPng(const std::string& path)
{
    PngFile f;
    PngContext c;
    c.file = std::fopen(path.c_str(), "rb");
    if (c.file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return f;
    }
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    c.info = png_create_info_struct(c.png);
    std::vector<uint8_t> data;
    std::vector<png_bytep> rows;
    const bool read = ReadPngRows(c, f, data, rows);
    png_destroy_read_struct(&c.png, &c.info, nullptr);
    std::fclose(c.file);
    // A failed decode may have left fields half set, so a fresh PngFile is returned in place of
    // `f`.
    if (!read) {
        ADD_FAILURE() << "libpng could not read " << path;
        return PngFile{};
    }
    for (uint32_t y = 0; y < f.image.height; ++y)
        UnpackRow(rows[y], size_t{f.image.width} * f.image.channels, f.bitDepth, &f.image.at(0, y), true);
    return f;
}

// --- JPEG ---------------------------------------------------------------------------------------

namespace {

// `info` keeps a pointer to `context.error` once writing has begun, so the structure must stay
// where it is until jpeg_destroy_compress. JpegRead follows the same rule.
struct JpegWrite {
    jpeg_compress_struct info;
    JpegContext context;
    std::FILE* file;
};

bool WriteJpegRows(JpegWrite& w, const JpegFile& f, JSAMPARRAY rows)
{
    // The error manager and the jump target are set up before jpeg_create_compress, because
    // creation itself can already report an error.
    w.info.err = jpeg_std_error(&w.context.error);
    w.context.error.error_exit = OnJpegError;
    if (setjmp(w.context.jump)) return false;
    jpeg_create_compress(&w.info);
    jpeg_stdio_dest(&w.info, w.file);
    w.info.image_width = f.image.width;
    w.info.image_height = f.image.height;
    w.info.input_components = static_cast<int>(f.image.channels);
    // The input colour space must be known before jpeg_set_defaults, which derives the stored
    // colour space from it. Anything but three channels is declared gray, and libjpeg accepts gray
    // only with one component.
    w.info.in_color_space = f.image.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&w.info);
    jpeg_set_quality(&w.info, f.quality, TRUE);
    // Density follows jpeg_set_defaults, which would otherwise overwrite these three fields with
    // its own values.
    w.info.density_unit = static_cast<UINT8>(f.densityUnit);
    w.info.X_density = f.xDensity;
    w.info.Y_density = f.yDensity;
    jpeg_start_compress(&w.info, TRUE);
    // The profile goes into marker segments, which are allowed only after jpeg_start_compress and
    // before the first scanline.
    if (!f.icc.empty())
        jpeg_write_icc_profile(&w.info, f.icc.data(), static_cast<unsigned int>(f.icc.size()));
    for (uint32_t y = 0; y < f.image.height; ++y) jpeg_write_scanlines(&w.info, rows + y, 1);
    jpeg_finish_compress(&w.info);
    return true;
}

// `icc` is allocated by libjpeg with malloc and passes to ReadJpeg, which frees it. It starts as
// null, so freeing it is valid even when no profile was read.
struct JpegRead {
    jpeg_decompress_struct info;
    JpegContext context;
    std::FILE* file;
    JOCTET* icc;
    unsigned int iccLength;
};

// Reading is split in two so that ReadJpeg can size its buffers from the header in between,
// outside the code that a long jump may cut short.
bool ReadJpegHeader(JpegRead& r)
{
    r.info.err = jpeg_std_error(&r.context.error);
    r.context.error.error_exit = OnJpegError;
    if (setjmp(r.context.jump)) return false;
    jpeg_create_decompress(&r.info);
    jpeg_stdio_src(&r.info, r.file);
    // Profiles are carried in APP2 markers, which libjpeg discards unless told to save them before
    // the header is read. The limit of 0xFFFF keeps each marker whole.
    jpeg_save_markers(&r.info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&r.info, TRUE);
    return true;
}

bool ReadJpegRows(JpegRead& r, JSAMPARRAY rows)
{
    // The target set in ReadJpegHeader died when that function returned, so a new one is needed
    // before the next libjpeg call.
    if (setjmp(r.context.jump)) return false;
    jpeg_start_decompress(&r.info);
    // libjpeg advances output_scanline by the rows delivered, so it serves both as the loop
    // counter and as the index of the next row.
    while (r.info.output_scanline < r.info.output_height)
        jpeg_read_scanlines(&r.info, rows + r.info.output_scanline, 1);
    // This has to come before jpeg_finish_decompress, which releases the saved markers.
    if (!jpeg_read_icc_profile(&r.info, &r.icc, &r.iccLength)) r.icc = nullptr;
    jpeg_finish_decompress(&r.info);
    return true;
}

}  // namespace

void WriteJpeg(const std::string& path, const JpegFile& f)
{
    std::vector<std::vector<uint8_t>> packed;
    std::vector<JSAMPROW> rows;
    for (uint32_t y = 0; y < f.image.height; ++y)
        packed.push_back(PackRow(&f.image.samples[size_t{y} * f.image.width * f.image.channels],
                                 size_t{f.image.width} * f.image.channels, 8));
    for (auto& row : packed) rows.push_back(row.data());
    // Zeroed so that jpeg_destroy_compress finds no memory manager, and does nothing, if the work
    // failed before one was created.
    JpegWrite w{};
    w.file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(w.file, nullptr) << path;
    const bool written = WriteJpegRows(w, f, rows.data());
    jpeg_destroy_compress(&w.info);
    std::fclose(w.file);
    EXPECT_TRUE(written) << "libjpeg could not write " << path;
}

JpegFile ReadJpeg(const std::string& path)
{
    JpegFile f;
    JpegRead r{};
    r.file = std::fopen(path.c_str(), "rb");
    if (r.file == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return f;
    }
    bool read = ReadJpegHeader(r);
    std::vector<uint8_t> data;
    std::vector<JSAMPROW> rows;
    if (read) {
        const uint32_t channels = static_cast<uint32_t>(r.info.num_components);
        // The output colour space can be changed only between reading the header and starting
        // decompression. The buffers below rely on it giving exactly `channels` bytes per pixel.
        r.info.out_color_space = channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
        f.image = Image(r.info.image_width, r.info.image_height, channels);
        data.resize(size_t{f.image.width} * f.image.height * channels);
        for (uint32_t y = 0; y < f.image.height; ++y)
            rows.push_back(data.data() + size_t{y} * f.image.width * channels);
        // Empty slots are skipped, so an index in quantTables need not be the slot number: with
        // slots 0 and 2 in use, the tables land at 0 and 1. The values are copied because libjpeg
        // owns the originals.
        for (const JQUANT_TBL* table : r.info.quant_tbl_ptrs) {
            if (table == nullptr) continue;
            std::array<uint16_t, 64> values{};
            std::copy(std::begin(table->quantval), std::end(table->quantval), values.begin());
            f.quantTables.push_back(values);
        }
        f.densityUnit = r.info.density_unit;
        f.xDensity = r.info.X_density;
        f.yDensity = r.info.Y_density;
        read = ReadJpegRows(r, rows.data());
    }
    jpeg_destroy_decompress(&r.info);
    std::fclose(r.file);
    if (!read) {
        ADD_FAILURE() << "libjpeg could not read " << path;
        // The profile is read before jpeg_finish_decompress, so a failure there can leave it
        // allocated. With no profile the pointer is null and free does nothing.
        std::free(r.icc);
        return JpegFile{};
    }
    if (r.icc != nullptr) f.icc.assign(r.icc, r.icc + r.iccLength);
    std::free(r.icc);
    // Both sides hold one value per sample in the same row and channel order, so a single index
    // serves for both.
    for (size_t i = 0; i < data.size(); ++i) f.image.samples[i] = data[i];
    return f;
}

// --- Plain files --------------------------------------------------------------------------------

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector and records no failure, just like an
    // empty file. The stream buffer iterators copy every byte, including whitespace.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An existing file is replaced, since ofstream truncates by default. An empty vector leaves a file
// of length zero.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

// Builds a header, a tag count and filler bytes. Exactly four characters of `colourSpace` are
// copied, so shorter names need padding with spaces, as in "XYZ " below.
std::vector<uint8_t> MakeIccProfile(const char colourSpace[4])
{
    // 128 bytes of header, 4 for the tag count and 28 of filler.
    std::vector<uint8_t> p(160, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        // ICC numbers are big-endian: the size 160 is stored as 00 00 00 A0.
        for (int k = 0; k < 4; ++k) p[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (24 - 8 * k));
    };
    put32(0, static_cast<uint32_t>(p.size()));  // profile size
    put32(8, 0x02100000);                       // version 2.1
    std::memcpy(&p[12], "mntr", 4);             // display device
    std::memcpy(&p[16], colourSpace, 4);
    std::memcpy(&p[20], "XYZ ", 4);  // connection space
    std::memcpy(&p[36], "acsp", 4);
    put32(68, 0x0000F6D6);  // D50 illuminant X, Y, Z
    put32(72, 0x00010000);
    put32(76, 0x0000D32D);
    put32(128, 0);  // no tags
    // The bytes after the tag count belong to no tag. They rise by 7 modulo 256, from 156 at
    // offset 132 to 89 at offset 159, and no two are equal, so a shifted or shortened copy does
    // not compare equal.
    for (size_t i = 132; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
    return p;
}

}  // namespace tooltest
