// tiff_file.cpp - TIFF files through libtiff: strips or tiles, contiguous or separate planes, in;
// strips out, with the input's compression, photometric form, byte order and tags kept
#include "tiff_file.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "pixel_rows.h"

namespace tavenh {
namespace {

// --- libtiff over a file descriptor we keep --------------------------------------------------

struct Stream {
    // Borrowed from the caller and still open after TIFFClose, since CloseProc does nothing. The
    // callbacks below share its one file position.
    int fd;
    int error = 0;  // errno of the first failed read or write
};

tmsize_t ReadProc(thandle_t handle, void* data, tmsize_t size)
{
    // libtiff hands back the pointer given to TIFFClientOpenExt in Open, which is the caller's
    // Stream, so it has to live as long as the TIFF handle.
    auto& stream = *static_cast<Stream*>(handle);
    tmsize_t done = 0;
    // read may deliver less than asked, so the loop gathers the rest: a request for 1000 bytes
    // answered with 600 asks again for 400 at offset 600.
    while (done < size) {
        const ssize_t n = read(stream.fd, static_cast<char*>(data) + done, static_cast<size_t>(size - done));
        // A signal before any data arrived is not a failure, so the same request is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The first errno is kept, because later failures tend to be consequences of it and
            // Failed reports a single cause.
            if (stream.error == 0) stream.error = errno;
            return -1;
        }
        // End of file gives a short count without setting stream.error. libtiff then sees the file
        // as truncated, and its own message explains the failure.
        if (n == 0) break;
        done += n;
    }
    return done;
}

tmsize_t WriteProc(thandle_t handle, void* data, tmsize_t size)
{
    auto& stream = *static_cast<Stream*>(handle);
    tmsize_t done = 0;
    while (done < size) {
        const ssize_t n =
            write(stream.fd, static_cast<const char*>(data) + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 makes no progress and sets no errno, so it is recorded as EIO.
        // Without this the loop could spin forever.
        if (n <= 0) {
            if (stream.error == 0) stream.error = n < 0 ? errno : EIO;
            return -1;
        }
        done += n;
    }
    return done;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    // lseek's -1 is turned explicitly into the all-ones unsigned value, which is how libtiff
    // recognises a failed seek.
    const off_t at = lseek(static_cast<Stream*>(handle)->fd, static_cast<off_t>(offset), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

int CloseProc(thandle_t)
{
    // Reports success without closing anything, because the descriptor belongs to whoever called
    // ReadTiff or WriteTiff.
    return 0;
}

toff_t SizeProc(thandle_t handle)
{
    struct stat status {};
    // A failed fstat is reported as size 0, since toff_t is unsigned and has no negative value for
    // an error.
    return fstat(static_cast<Stream*>(handle)->fd, &status) == 0 ? static_cast<toff_t>(status.st_size) : 0;
}

int MapProc(thandle_t, void**, toff_t*)
{
    // Zero tells libtiff that mapping is not available, so it fetches the data through ReadProc
    // and I/O errors reach stream.error.
    return 0;
}  // no mapping: a file cut short under us is an error, not a fault
void UnmapProc(thandle_t, void*, toff_t) {}

// libtiff's first error message for one file, without the file name it starts some messages
// with (the tool names the file itself); warnings are not shown.
struct Messages {
    // Set by Open before libtiff runs, so that OnError can recognise and strip the name from
    // messages raised during opening itself.
    std::string name;
    std::string error;
};

int OnError(TIFF*, void* user, const char*, const char* format, va_list arguments)
{
    // The user pointer is the Messages object registered in Open. Files opened with different
    // objects therefore do not mix their errors.
    auto& messages = *static_cast<Messages*>(user);
    // Later messages are dropped until the text is emptied again, which ReadTiff does just before
    // it decodes pixels.
    if (messages.error.empty()) {
        char text[400];
        // The text is cut at 399 characters plus the terminator, so a long message is shortened
        // rather than overrunning the buffer.
        std::vsnprintf(text, sizeof text, format, arguments);
        messages.error = text;
        const std::string prefix = messages.name + ": ";
        // rfind with position 0 tests for a prefix without searching further. With the name
        // scan.tif, "scan.tif: Bad strip" becomes "Bad strip", while a message that mentions the
        // name later on stays whole.
        if (!messages.name.empty() && messages.error.rfind(prefix, 0) == 0)
            messages.error.erase(0, prefix.size());
    }
    // A non-zero result means the message has been dealt with, so libtiff does not pass it on to
    // its global handler, which would print it to stderr.
    return 1;
}

int OnWarning(TIFF*, void*, const char*, const char*, va_list)
{
    // Claims the warning as handled and drops it. Returning 0 would let libtiff's global warning
    // handler print it.
    return 1;
}

struct TiffCloser {
    // unique_ptr does not call its deleter for a null pointer, so a failed open can be wrapped in
    // a TiffHandle as it is.
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TiffHandle Open(Stream& stream, const std::string& name, const char* mode, Messages& messages)
{
    // Has to come before the open call, because libtiff reads the header there and may already
    // report an error through OnError.
    messages.name = name;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // Nothing has been recorded in messages or stream at this point, so Failed falls back to the
    // caller's own words.
    if (options == nullptr) return nullptr;
    // The handlers belong to this one handle, not to the process, and carry a pointer to messages.
    // Moving or destroying messages while the handle is open would leave that pointer dangling.
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, nullptr);
    TIFF* tiff = TIFFClientOpenExt(name.c_str(), mode, &stream, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);  // the handle keeps its own copy of the handlers
    return TiffHandle(tiff);
}

std::string Failed(const Messages& messages, const Stream& stream, const char* fallback)
{
    // The system error goes first because it names the cause, such as a full disk, where libtiff
    // could only say that a read or write failed.
    if (stream.error != 0) return std::strerror(stream.error);
    return messages.error.empty() ? fallback : messages.error;
}

// --- What the file holds, and whether we take it ----------------------------------------------

struct Layout {
    // The field widths matter: TIFFGetField writes through untyped variadic pointers, so
    // dimensions must be uint32_t and the other tags uint16_t. A missing dimension leaves 0, which
    // ReadTiff hands to WhySizeRefused.
    uint32_t width = 0, height = 0;
    uint16_t samplesPerPixel = 1, bitsPerSample = 1, sampleFormat = SAMPLEFORMAT_UINT;
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
    // Stays 0 when the file has no ExtraSamples tag, even if it has one sample more than its
    // colours need. ReadTiff then gives the alpha an unspecified meaning.
    uint16_t extraCount = 0;
    uint16_t extraMeaning = EXTRASAMPLE_UNSPECIFIED;
};

// How the file's samples become the image: pixel type, samples per pixel, alpha.
struct Mapping {
    // One of the TAV_PIX values. It decides the row format that StoreRows produces.
    int32_t pixelType;
    SampleLayout samples;
    // Grey rows are complemented in StoreRows, and complemented again in WriteTiff so that the
    // file keeps its own sense of black and white.
    bool minIsWhite;
    // Set for JPEG data stored as YCbCr. ReadTiff then asks libtiff for RGB, so the rest of the
    // reader sees plain RGB rows.
    bool ycbcrJpeg;
};

const char* PhotometricWords(uint16_t photometric)
{
    // A null result means there is no phrase for the value, and MapLayout prints its number
    // instead.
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

bool ReadLayout(TIFF* tiff, Layout& layout, std::string& why)
{
    // Results of the dimension queries are not checked: a missing tag leaves the 0 from Layout in
    // place. The Defaulted calls below fill in the standard's default where the file is silent,
    // for example one sample per pixel.
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &layout.sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &layout.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &layout.compression);
    // There is no default for this tag, and without it the samples could be grey, inverted grey or
    // palette indices, so its absence ends the read.
    if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1) {
        why = "the TIFF file does not say how its samples are meant (no photometric interpretation)";
        return false;
    }
    // libtiff returns a pointer to its own array, so the needed value is copied out at once. The
    // first entry is enough, because MapLayout accepts no more than one sample beyond the colours.
    uint16_t* meanings = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &layout.extraCount, &meanings) == 1 && layout.extraCount > 0)
        layout.extraMeaning = meanings[0];
    return true;
}

bool MapLayout(const Layout& layout, const ReadOptions& options, Mapping& mapping, std::string& why)
{
    // Checks run from the general to the particular: colour model, sample count, sample format,
    // then depth for that model. Mapping is filled in halfway, so its contents count only when the
    // result is true.
    const uint16_t bits = layout.bitsPerSample;
    uint32_t colour = 1;
    switch (layout.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: colour = 1; break;
    case PHOTOMETRIC_RGB: colour = 3; break;
    case PHOTOMETRIC_YCBCR:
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
    // With RGB, colour is 3, so 3 or 4 samples pass and 2 or 5 are refused. Grey and palette
    // images pass with 1 or 2 here, though palette and bilevel images with alpha are turned away
    // further down.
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
    // From here on float implies 32 bits, so the palette and RGB cases below reject float samples
    // through their depth checks alone.
    if (isFloat && bits != 32) {
        why = std::to_string(bits) + "-bit float samples are not supported (32-bit are)";
        return false;
    }
    const std::string depth = std::to_string(bits) + "-bit ";
    // GRAY8 and one byte per sample are starting values. The switch below replaces the type where
    // needed, and the sample size for grey deeper than 8 bits.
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
        if (bits != 8) {
            why = depth + "RGB is not supported (8-bit RGB is)";
            return false;
        }
        mapping.pixelType = TAV_PIX_RGB24;
        break;
    default:
        // Both grey forms end up here, since the first switch has already refused the other
        // photometric values.
        if (bits == 1 && !isFloat) {
            mapping.pixelType = TAV_PIX_BILEVEL;
        } else if (bits == 8 && !isFloat) {
            mapping.pixelType = TAV_PIX_GRAY8;
        } else if (bits == 12 && !isFloat) {
            // The file packs two 12-bit samples into three bytes, but StoreRows widens them to
            // 16-bit words before splitting, hence two bytes per sample.
            mapping.pixelType = TAV_PIX_GRAY12;
            mapping.samples.sampleBytes = 2;
        } else if (bits == 16 && !isFloat) {
            // 16-bit containers may hold 12-bit data, which the file's depth does not show, so the
            // caller's option decides.
            mapping.pixelType = options.gray12 ? TAV_PIX_GRAY12 : TAV_PIX_GRAY16;
            mapping.samples.sampleBytes = 2;
        } else if (bits == 32 && isFloat && !mapping.minIsWhite) {
            mapping.pixelType = TAV_PIX_FLOAT;
            mapping.samples.sampleBytes = 4;
        } else {
            // A float layout gets here only with 0 = white, because 32-bit float grey with 0 =
            // black was taken above. That is why the float wording needs no other case.
            why = (isFloat ? "float grey with 0 = white" : depth + "grey") + std::string(" is not supported");
            return false;
        }
        break;
    }
    // StoreRows copies bilevel rows as packed bits and unpacks small palette indices directly,
    // without a step that could separate an interleaved alpha sample.
    if (alpha && (mapping.pixelType == TAV_PIX_BILEVEL || mapping.pixelType == TAV_PIX_PAL8)) {
        why = std::string("an alpha sample beside ") + PixelTypeWords(mapping.pixelType) +
              " pixels is not supported";
        return false;
    }
    // InterleavePlane moves whole bytes, so 12-bit grey and alpha in separate planes cannot pass
    // through it. A single sample is exempt, because one plane is the same as contiguous data.
    if (layout.planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1 && bits % 8 != 0) {
        why = depth + "samples in separate planes are not supported";
        return false;
    }
    return true;
}

// --- Pixel data: the whole image decoded into interleaved rows --------------------------------

struct Decoded {
    // Rows are still as the file has them: at the file's depth, with alpha interleaved and grey
    // not yet complemented. ReadTiff sets rowBytes and allocates data before either decoder runs.
    std::unique_ptr<uint8_t[]> data;
    size_t rowBytes = 0;
};

// Copies one plane's samples (one per pixel, `sampleBytes` each) into their places in
// interleaved rows of `samplesPerPixel`.
void InterleavePlane(const uint8_t* plane, size_t planeRowBytes, uint32_t rows, uint32_t columns,
                     uint16_t sample, uint16_t samplesPerPixel, uint32_t sampleBytes, uint8_t* out,
                     size_t outRowBytes)
{
    // For 8-bit RGB, pixel 5 of plane 2 is read at byte 5 and lands at byte 5 * 3 + 2 = 17.
    // Calling this once for each plane fills the gaps the others leave.
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < columns; ++c)
            std::memcpy(out + r * outRowBytes + (size_t{c} * samplesPerPixel + sample) * sampleBytes,
                        plane + r * planeRowBytes + size_t{c} * sampleBytes, sampleBytes);
}

bool DecodeStrips(TIFF* tiff, const Layout& layout, Decoded& out)
{
    uint32_t rowsPerStrip = layout.height;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The tag's default is the largest 32-bit number, meaning one strip for the whole image.
    // Clamping it to the height also keeps the rounding sum below from overflowing and the divisor
    // from being 0.
    if (rowsPerStrip == 0 || rowsPerStrip > layout.height) rowsPerStrip = layout.height;
    // Rounded up so that a partial last strip counts: 100 rows in strips of 32 give (100 + 31) /
    // 32 = 4.
    const uint32_t stripsPerPlane = (layout.height + rowsPerStrip - 1) / rowsPerStrip;
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1;
    const uint16_t planes = separate ? layout.samplesPerPixel : 1;
    const uint32_t sampleBytes = layout.bitsPerSample / 8;
    // A separate plane has one sample per pixel, so its rows are shorter than the interleaved
    // ones. Whole bytes can be assumed there because MapLayout refused other depths.
    const size_t planeRowBytes = separate ? size_t{layout.width} * sampleBytes : out.rowBytes;
    std::unique_ptr<uint8_t[]> planeBuffer;
    if (separate) planeBuffer = std::make_unique_for_overwrite<uint8_t[]>(planeRowBytes * rowsPerStrip);
    for (uint16_t p = 0; p < planes; ++p) {
        for (uint32_t s = 0; s < stripsPerPlane; ++s) {
            const uint32_t top = s * rowsPerStrip;
            // The last strip may be short. With height 100 and 32 rows per strip, strip 3 starts
            // at row 96 and holds 4 rows, and asking for more would write past the image.
            const uint32_t rows = std::min(rowsPerStrip, layout.height - top);
            const auto bytes = static_cast<tmsize_t>(planeRowBytes * rows);
            // Contiguous strips are decoded straight into place. Separate ones pass through the
            // plane buffer, which is reused from strip to strip.
            uint8_t* target = separate ? planeBuffer.get() : out.data.get() + top * out.rowBytes;
            // Separate planes number their strips one plane after another: with 4 strips per
            // plane, strip 1 of plane 2 is number 9. A count other than the expected one means the
            // data is incomplete and fails the whole read.
            if (TIFFReadEncodedStrip(tiff, p * stripsPerPlane + s, target, bytes) != bytes) return false;
            if (separate)
                InterleavePlane(target, planeRowBytes, rows, layout.width, p, layout.samplesPerPixel,
                                sampleBytes, out.data.get() + top * out.rowBytes, out.rowBytes);
        }
    }
    return true;
}

bool DecodeTiles(TIFF* tiff, const Layout& layout, Decoded& out)
{
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    // Both values are loop steps below, so a zero would loop forever.
    if (tileWidth == 0 || tileHeight == 0) return false;
    const bool separate = layout.planar == PLANARCONFIG_SEPARATE && layout.samplesPerPixel > 1;
    const uint16_t planes = separate ? layout.samplesPerPixel : 1;
    const uint32_t pixelBits = (separate ? 1u : layout.samplesPerPixel) * layout.bitsPerSample;
    // The width of a tile row, not of an image row, rounded up to bytes: 16 pixels of 12-bit grey
    // take (192 + 7) / 8 = 24.
    const size_t tileRowBytes = (uint64_t{tileWidth} * pixelBits + 7) / 8;
    const tmsize_t tileBytes = TIFFTileSize(tiff);
    // The copies below step by tileRowBytes through a buffer of tileBytes. If libtiff's idea of
    // the tile were smaller than this layout implies, they would read beyond its end.
    if (tileBytes <= 0 || static_cast<size_t>(tileBytes) < tileRowBytes * tileHeight) return false;
    auto tile = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(tileBytes));
    for (uint16_t p = 0; p < planes; ++p) {
        for (uint32_t y = 0; y < layout.height; y += tileHeight) {
            for (uint32_t x = 0; x < layout.width; x += tileWidth) {
                // A tile is found by the pixel position it covers. The plane number p matters for
                // separate planes and is 0 for contiguous data.
                if (TIFFReadTile(tiff, tile.get(), x, y, 0, p) < 0) return false;
                // Tiles are stored at full size even where they stick out past the right or bottom
                // edge, so the padding is cut off here.
                const uint32_t rows = std::min(tileHeight, layout.height - y);
                const uint32_t columns = std::min(tileWidth, layout.width - x);
                uint8_t* target = out.data.get() + y * out.rowBytes;
                if (separate) {
                    const uint32_t sampleBytes = layout.bitsPerSample / 8;
                    InterleavePlane(tile.get(), tileRowBytes, rows, columns, p, layout.samplesPerPixel,
                                    sampleBytes, target + size_t{x} * layout.samplesPerPixel * sampleBytes,
                                    out.rowBytes);
                } else {
                    // Tile widths are multiples of 16, so a tile starts on a byte at any depth.
                    const size_t offset = uint64_t{x} * pixelBits / 8;
                    // Rounded up for a partial last byte. For a 1-bit image 100 pixels wide with
                    // 64-pixel tiles, the second tile starts at byte 8 and gives 36 pixels, (36 +
                    // 7) / 8 = 5 bytes, which completes the 13-byte row.
                    const size_t bytes = (uint64_t{columns} * pixelBits + 7) / 8;
                    for (uint32_t r = 0; r < rows; ++r)
                        std::memcpy(target + r * out.rowBytes + offset, tile.get() + r * tileRowBytes, bytes);
                }
            }
        }
    }
    return true;
}

// --- Palette ------------------------------------------------------------------------------------

// Some writers put 8-bit values in the 16-bit colour map; a map with no value above 255 is one of
// those (the rule libtiff's own tools use).
bool IsEightBitColormap(const std::vector<uint16_t>& colormap)
{
    // One larger value is enough to settle that the map is 16-bit. An all-black map counts as
    // 8-bit, which gives the same colours either way.
    for (uint16_t v : colormap)
        if (v > 255) return false;
    return true;
}

bool ReadColormap(TIFF* tiff, uint16_t bits, Picture& picture, TiffDetails& details, std::string& why)
{
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) {
        why = "the palette image has no colour map";
        return false;
    }
    // MapLayout lets palettes through at 1, 2, 4 or 8 bits, so this is at most 256 and fits the
    // 768-byte palette below.
    const size_t entries = size_t{1} << bits;
    // The three arrays are libtiff's, so they are copied. They are stored one after another, all
    // red values first, which is why entry i of channel k is found at k * entries + i.
    details.colormap.assign(red, red + entries);
    details.colormap.insert(details.colormap.end(), green, green + entries);
    details.colormap.insert(details.colormap.end(), blue, blue + entries);
    // A true 16-bit map keeps its high byte, so 65535 becomes 255. Shifting an 8-bit map in the
    // same way would turn it black.
    const int shift = IsEightBitColormap(details.colormap) ? 0 : 8;
    std::array<uint8_t, 768> palette{};
    for (size_t i = 0; i < entries; ++i)
        for (size_t k = 0; k < 3; ++k)
            palette[3 * i + k] = static_cast<uint8_t>(details.colormap[k * entries + i] >> shift);
    WritePalette(picture, palette);
    picture.paletteEntries = static_cast<uint32_t>(entries);
    return true;
}

// The colour map to write for a palette of 2^bits entries: entries that did not change keep the
// file's 16-bit values exactly, changed ones are widened in the file's own style.
std::vector<uint16_t> MakeColormap(const std::array<uint8_t, 768>& palette, uint16_t bits,
                                   const TiffDetails* details)
{
    const size_t entries = size_t{1} << bits;
    std::vector<uint16_t> map(3 * entries);
    const std::vector<uint16_t>* original =
        details && !details->colormap.empty() ? &details->colormap : nullptr;
    // Can be smaller than entries: a 4-bit file whose palette image now needs 8-bit indices has 16
    // original entries and 256 to write.
    const size_t originalEntries = original ? original->size() / 3 : 0;
    const bool eightBit = original && IsEightBitColormap(*original);
    for (size_t i = 0; i < entries; ++i) {
        for (size_t k = 0; k < 3; ++k) {
            const uint8_t v = palette[3 * i + k];
            // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128
            // becomes 32896. A shift by 8 would leave white short of full scale.
            uint16_t wide = eightBit ? v : static_cast<uint16_t>(v * 257);
            if (i < originalEntries) {
                const uint16_t was = (*original)[k * originalEntries + i];
                // Compares at the precision the palette was read with. A file value of 33023 was
                // read as 128, and if the palette still says 128 it goes back as 33023, not 32896.
                if ((eightBit ? was : was >> 8) == v) wide = was;
            }
            map[k * entries + i] = wide;
        }
    }
    return map;
}

// --- Metadata -----------------------------------------------------------------------------------

bool TakesPredictor(uint16_t compression)
{
    // Asked by the reader before it queries the tag and by the writer before it sets it, so both
    // sides agree on the list.
    return compression == COMPRESSION_LZW || compression == COMPRESSION_DEFLATE ||
           compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_LZMA ||
           compression == COMPRESSION_ZSTD;
}

void ReadMetadata(TIFF* tiff, Picture& picture, TiffDetails& details)
{
    uint32_t iccSize = 0;
    void* icc = nullptr;
    // The profile memory belongs to libtiff and goes away with the handle, so the bytes are copied
    // into the picture.
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccSize, &icc) == 1 && icc != nullptr)
        picture.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize);
    float x = 0, y = 0;
    // A resolution counts only when both directions are present and positive. Otherwise
    // picture.resolution is left alone and no unit is recorded.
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
    // Whether the tag was present is remembered separately, so that the writer can leave it out
    // when the file did not have it.
    if (details.compression == COMPRESSION_CCITTFAX3)
        details.hasT4Options = TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &details.t4Options) == 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &details.fillOrder);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &details.orientation);
    if (details.ycbcrJpeg)
        TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &details.ycbcrSubsampling[0],
                              &details.ycbcrSubsampling[1]);
    // A tiled file has no strip height to keep, so rowsPerStrip keeps its initial value and the
    // writer treats 0 as "let libtiff choose".
    if (!TIFFIsTiled(tiff)) {
        uint32_t rowsPerStrip = picture.height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        details.rowsPerStrip = std::min(rowsPerStrip, picture.height);
    }
    details.bigTiff = TIFFIsBigTIFF(tiff) != 0;
    details.bigEndian = TIFFIsBigEndian(tiff) != 0;
}

AlphaMeaning MeaningOf(uint16_t extraMeaning)
{
    switch (extraMeaning) {
    case EXTRASAMPLE_ASSOCALPHA: return AlphaMeaning::Associated;
    case EXTRASAMPLE_UNASSALPHA: return AlphaMeaning::Unassociated;
    // Any other value, including ones the standard does not define, is treated as an extra sample
    // without a stated meaning.
    default: return AlphaMeaning::Unspecified;
    }
}

uint16_t ExtraSampleOf(AlphaMeaning meaning)
{
    switch (meaning) {
    case AlphaMeaning::Associated: return EXTRASAMPLE_ASSOCALPHA;
    case AlphaMeaning::Unassociated: return EXTRASAMPLE_UNASSALPHA;
    case AlphaMeaning::Unspecified: return EXTRASAMPLE_UNSPECIFIED;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new meaning is added without a case.
    return EXTRASAMPLE_UNSPECIFIED;
}

// Decoded file rows into the image rows and the alpha plane.
void StoreRows(const Decoded& decoded, const Layout& layout, const Mapping& mapping, Picture& picture)
{
    const uint32_t width = picture.width;
    // Scratch space for one row of 12-bit samples, alpha included. It is empty at other depths,
    // and the loop uses that emptiness as its test.
    std::vector<uint16_t> words(layout.bitsPerSample == 12 ? size_t{width} * layout.samplesPerPixel : 0);
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* source = decoded.data.get() + y * decoded.rowBytes;
        uint8_t* row = PixelRow(picture, y);
        if (mapping.pixelType == TAV_PIX_BILEVEL) {
            // Bilevel rows stay packed at eight pixels to the byte, so 10 pixels copy 2 bytes.
            std::memcpy(row, source, (width + 7) / 8);
        } else if (mapping.pixelType == TAV_PIX_PAL8 && layout.bitsPerSample < 8) {
            UnpackSmall(source, row, width, layout.bitsPerSample);
        } else {
            if (!words.empty()) {
                Unpack12(source, words.data(), static_cast<uint32_t>(words.size()));
                // From here the row looks like ordinary 16-bit data, which matches the sampleBytes
                // of 2 that MapLayout chose for 12-bit grey.
                source = reinterpret_cast<const uint8_t*>(words.data());
            }
            SplitSamples(source, row, mapping.samples.alpha ? AlphaRow(picture, y) : nullptr, width,
                         mapping.samples);
        }
        // Runs after the split, so it touches the grey samples and leaves the alpha plane as the
        // file had it.
        if (mapping.minIsWhite) ComplementGrey(row, mapping.pixelType, width);
    }
}

}  // namespace

bool LooksLikeTiff(const uint8_t* head, size_t size)
{
    // Four bytes are needed for the byte-order letters and the version number after them. The
    // number is 42 for classic TIFF and 43 for BigTIFF, stored in the order the letters announce.
    if (size < 4) return false;
    return (head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43));
}

std::string TiffCompressionName(uint16_t compression)
{
    const TIFFCodec* codec = TIFFFindCODEC(compression);
    return codec ? codec->name : "compression " + std::to_string(compression);
}

bool ReadTiff(int fd, const std::string& name, const ReadOptions& options, Picture& picture, std::string& why)
{
    // stream and messages are declared before the handle, so they are destroyed after it.
    // TIFFClose runs in the handle's destructor and may still call back into both.
    Stream stream{fd};
    Messages messages;
    TiffHandle tiff = Open(stream, name, "r", messages);
    if (!tiff) {
        why = "not a readable TIFF file: " + Failed(messages, stream, "libtiff could not open it");
        return false;
    }
    const tdir_t pages = TIFFNumberOfDirectories(tiff.get());
    if (pages > 1) {
        why = "the TIFF file has " + std::to_string(pages) + " pages; only single-page files are supported";
        return false;
    }
    Layout layout;
    Mapping mapping{};
    if (!ReadLayout(tiff.get(), layout, why) || !MapLayout(layout, options, mapping, why)) return false;
    // Comes before the image and decode buffers are allocated, since the dimensions are just
    // numbers from the file.
    if (why = WhySizeRefused(layout.width, layout.height); !why.empty()) return false;
    // Makes the JPEG codec convert to RGB and undo chroma subsampling, so a row has three full
    // samples per pixel as rowBytes below assumes. It must be set before the first strip or tile
    // is read.
    if (mapping.ycbcrJpeg && TIFFSetField(tiff.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) != 1) {
        why = "JPEG-compressed YCbCr data cannot be decoded: " + Failed(messages, stream, "libtiff refused");
        return false;
    }
    if (!CreateImage(picture, mapping.pixelType, layout.width, layout.height)) {
        why = "not enough memory for a " + std::to_string(layout.width) + " x " +
              std::to_string(layout.height) + " image";
        return false;
    }
    picture.format = FileFormat::Tiff;
    picture.sampleBits = layout.bitsPerSample;
    TiffDetails details;
    details.compression = layout.compression;
    details.minIsWhite = mapping.minIsWhite;
    details.ycbcrJpeg = mapping.ycbcrJpeg;
    // From here on a failure leaves the picture partly filled, so callers must not use it after a
    // false result.
    if (mapping.pixelType == TAV_PIX_PAL8 &&
        !ReadColormap(tiff.get(), layout.bitsPerSample, picture, details, why))
        return false;
    ReadMetadata(tiff.get(), picture, details);
    if (mapping.samples.alpha) {
        picture.alpha.sampleBytes = mapping.samples.sampleBytes;
        picture.alpha.meaning =
            layout.extraCount > 0 ? MeaningOf(layout.extraMeaning) : AlphaMeaning::Unspecified;
        // Sized before StoreRows runs, because that writes each alpha row in place through
        // AlphaRow.
        picture.alpha.samples.resize(size_t{layout.width} * layout.height * picture.alpha.sampleBytes);
    }

    messages.error.clear();  // what went wrong with the pixel data, not with a tag before
    Decoded decoded;
    // Rounded up to whole bytes at the file's depth: 101 pixels of 12-bit grey are 1212 bits and
    // take 152 bytes.
    decoded.rowBytes = (uint64_t{layout.width} * layout.samplesPerPixel * layout.bitsPerSample + 7) / 8;
    decoded.data = std::make_unique_for_overwrite<uint8_t[]>(decoded.rowBytes * layout.height);
    if (!(TIFFIsTiled(tiff.get()) ? DecodeTiles(tiff.get(), layout, decoded)
                                  : DecodeStrips(tiff.get(), layout, decoded))) {
        why = "corrupt or truncated TIFF data: " +
              Failed(messages, stream, "the pixel data could not be decoded");
        return false;
    }
    StoreRows(decoded, layout, mapping, picture);
    // Handed over last, so the picture carries TIFF details only after the pixels were decoded.
    picture.details = std::move(details);
    return true;
}

// --- Writing ------------------------------------------------------------------------------------

namespace {

bool CanEncode(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
    case COMPRESSION_LZW:
    case COMPRESSION_JPEG:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PIXARLOG:
    case COMPRESSION_JBIG:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
    case COMPRESSION_WEBP:
    // Whether libtiff has an encoder at all is answered by this list. Whether this particular
    // build includes it, as with ZSTD or WebP, is known only at run time.
    case COMPRESSION_LERC: return TIFFIsCODECConfigured(compression) != 0;
    default: return false;  // old-style JPEG, ThunderScan, NeXT and the like are read-only in libtiff
    }
}

// Bits per index for a palette image: the file's depth while every index fits it, else 8.
uint16_t PaletteBits(const Picture& picture)
{
    const uint32_t bits = picture.sampleBits;
    // An 8-bit index fits a byte whatever its value, so the pixel scan is needed only for smaller
    // depths.
    if (bits >= 8) return 8;
    // For a 4-bit file the limit is 16, so a single index of 16 or more moves the whole image to 8
    // bits. Packing it at 4 bits would not keep that index.
    const uint32_t limit = 1u << bits;
    for (uint32_t y = 0; y < picture.height; ++y) {
        const uint8_t* row = PixelRow(picture, y);
        for (uint32_t x = 0; x < picture.width; ++x)
            if (row[x] >= limit) return 8;
    }
    return static_cast<uint16_t>(bits);
}

uint16_t FileBits(const Picture& picture)
{
    switch (picture.pixelType) {
    case TAV_PIX_BILEVEL: return 1;
    case TAV_PIX_PAL8: return PaletteBits(picture);
    // 12-bit grey that came from 16-bit samples goes back into 16 bits, so the file's depth does
    // not change.
    case TAV_PIX_GRAY12: return picture.sampleBits == 12 ? 12 : 16;
    case TAV_PIX_GRAY16: return 16;
    case TAV_PIX_FLOAT: return 32;
    default: return 8;
    }
}

void SetMetadata(TIFF* tiff, const Picture& picture)
{
    // The count is cast because variadic arguments are not converted to the type the callee
    // expects, and libtiff takes a uint32_t here.
    if (!picture.iccProfile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(picture.iccProfile.size()),
                     picture.iccProfile.data());
    if (picture.resolution) {
        const Resolution& r = *picture.resolution;
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(r.x));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(r.y));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT,
                     r.unit == ResolutionUnit::Inch         ? RESUNIT_INCH
                     : r.unit == ResolutionUnit::Centimetre ? RESUNIT_CENTIMETER
                                                            : RESUNIT_NONE);
    }
}

}  // namespace

bool WriteTiff(int fd, const Picture& picture, std::string& why, std::string& note)
{
    // Null when the picture did not come from a TIFF file. Each use below then falls back to a
    // default, such as LZW compression.
    const auto* details = std::get_if<TiffDetails>(&picture.details);
    const uint16_t bits = FileBits(picture);
    const SampleLayout samples{ColourSamples(picture.pixelType), picture.alpha.present(),
                               SampleBytes(picture.pixelType)};
    const uint16_t samplesPerPixel = static_cast<uint16_t>(samples.colourSamples + (samples.alpha ? 1 : 0));
    const size_t rowBytes = (uint64_t{picture.width} * samplesPerPixel * bits + 7) / 8;
    const bool minIsWhite = details && details->minIsWhite;
    const bool ycbcrJpeg = details && details->ycbcrJpeg && details->compression == COMPRESSION_JPEG;

    uint16_t compression = details ? details->compression : COMPRESSION_LZW;
    // The change is reported through note, not as a failure. The codec settings further down test
    // the compression actually used, so a predictor or T4 option is not set on a codec that lacks
    // it.
    if (!CanEncode(compression)) {
        note = "written with LZW compression: libtiff cannot write " + TiffCompressionName(compression);
        compression = COMPRESSION_LZW;
    }
    // Classic TIFF addresses 4 GiB; larger images need BigTIFF whatever the input was.
    const bool bigTiff = (details && details->bigTiff) || rowBytes * picture.height > (uint64_t{3} << 30);
    // A big-endian BigTIFF source gives "wb8". Without a byte-order letter libtiff writes in the
    // machine's own order.
    std::string mode = "w";
    if (details) mode += details->bigEndian ? "b" : "l";
    if (bigTiff) mode += "8";

    Stream stream{fd};
    Messages messages;
    TiffHandle tiff = Open(stream, "output", mode.c_str(), messages);
    if (!tiff) {
        why = Failed(messages, stream, "libtiff could not start the file");
        return false;
    }
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, picture.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, picture.height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samplesPerPixel);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT,
                 picture.pixelType == TAV_PIX_FLOAT ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    // Planes are written interleaved even if the input kept them separate, because the rows below
    // are built that way.
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    uint16_t photometric = minIsWhite ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    if (picture.pixelType == TAV_PIX_RGB24) photometric = ycbcrJpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB;
    if (picture.pixelType == TAV_PIX_PAL8) photometric = PHOTOMETRIC_PALETTE;
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    if (samples.alpha) {
        // The tag takes a count and an array, here one entry. Without it a reader could not tell
        // what the sample after the colours is for.
        const uint16_t meaning = ExtraSampleOf(picture.alpha.meaning);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t{1}, &meaning);
    }
    if (picture.pixelType == TAV_PIX_PAL8) {
        // libtiff takes 2^bits values from each of the three pointers, so BitsPerSample must
        // already be set and the map must have been made for the same bits.
        std::vector<uint16_t> map = MakeColormap(ReadPalette(picture), bits, details);
        const size_t entries = map.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + entries, map.data() + 2 * entries);
    }
    // Must precede the codec tags below: selecting the compression is what makes libtiff know
    // fields such as Predictor and Group3Options.
    if (TIFFSetField(t, TIFFTAG_COMPRESSION, compression) != 1) {
        why = Failed(messages, stream, "libtiff refused the compression");
        return false;
    }
    if (details) {
        if (details->predictor != PREDICTOR_NONE && TakesPredictor(compression))
            TIFFSetField(t, TIFFTAG_PREDICTOR, details->predictor);
        if (details->hasT4Options && compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, details->t4Options);
        TIFFSetField(t, TIFFTAG_FILLORDER, details->fillOrder);
        if (details->orientation != ORIENTATION_TOPLEFT)
            TIFFSetField(t, TIFFTAG_ORIENTATION, details->orientation);
        if (ycbcrJpeg) {
            TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, details->ycbcrSubsampling[0],
                         details->ycbcrSubsampling[1]);
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    }
    SetMetadata(t, picture);
    // The input's strip height is reused only with the input's compression. After a change to
    // another codec, or without TIFF details, libtiff picks a size.
    uint32_t rowsPerStrip = details && details->rowsPerStrip != 0 && compression == details->compression
                                ? details->rowsPerStrip
                                : TIFFDefaultStripSize(t, 0);
    // Not more rows than the image has, and at least one, since the value is used as a divisor
    // below.
    rowsPerStrip = std::max<uint32_t>(1, std::min(rowsPerStrip, picture.height));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);

    auto strip = std::make_unique_for_overwrite<uint8_t[]>(rowBytes * rowsPerStrip);
    std::vector<uint8_t> colour(PixelRowBytes(picture.pixelType, picture.width));
    std::vector<uint16_t> words(bits == 12 ? size_t{picture.width} * samplesPerPixel : 0);
    for (uint32_t y = 0; y < picture.height; ++y) {
        uint8_t* out = strip.get() + (y % rowsPerStrip) * rowBytes;
        const uint8_t* row = PixelRow(picture, y);
        // The picture is const and must keep its own values, so the complement is made in a
        // scratch row. Alpha is joined later from the picture and stays unchanged.
        if (minIsWhite) {
            std::memcpy(colour.data(), row, colour.size());
            ComplementGrey(colour.data(), picture.pixelType, picture.width);
            row = colour.data();
        }
        if (picture.pixelType == TAV_PIX_BILEVEL) {
            std::memcpy(out, row, rowBytes);
        } else if (picture.pixelType == TAV_PIX_PAL8 && bits < 8) {
            PackSmall(row, out, picture.width, bits);
        } else if (!words.empty()) {
            // 12-bit rows take two steps, the reverse of StoreRows: samples are first joined as
            // 16-bit words, then packed tightly into the strip.
            JoinSamples(reinterpret_cast<uint8_t*>(words.data()), row,
                        samples.alpha ? AlphaRow(picture, y) : nullptr, picture.width, samples);
            Pack12(words.data(), out, static_cast<uint32_t>(words.size()));
        } else {
            JoinSamples(out, row, samples.alpha ? AlphaRow(picture, y) : nullptr, picture.width, samples);
        }
        const uint32_t inStrip = y % rowsPerStrip + 1;
        // A strip goes out when it is full or the image ends. With 100 rows and 32 per strip, row
        // 31 writes strip 0, and row 99 has inStrip 4 and writes strip 3 with 4 rows.
        if (inStrip == rowsPerStrip || y + 1 == picture.height) {
            const auto bytes = static_cast<tmsize_t>(rowBytes * inStrip);
            if (TIFFWriteEncodedStrip(t, y / rowsPerStrip, strip.get(), bytes) != bytes) {
                why = Failed(messages, stream, "libtiff could not write the pixel data");
                return false;
            }
        }
    }
    // The directory is written after the strips because it records where they ended up.
    // stream.error is tested as well, to catch a failed write that libtiff did not report in its
    // result.
    if (TIFFWriteDirectory(t) != 1 || stream.error != 0) {
        why = Failed(messages, stream, "libtiff could not finish the file");
        return false;
    }
    // Closed by hand because closing can still flush data, and TIFFClose returns nothing. A
    // failure there shows only in stream.error, which has to be read before success is reported.
    tiff.reset();
    if (stream.error != 0) {
        why = std::strerror(stream.error);
        return false;
    }
    return true;
}

}  // namespace tavenh
