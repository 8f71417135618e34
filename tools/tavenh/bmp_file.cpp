// bmp_file.cpp - BMP: file and info headers (12, 40, 52, 56, 108, 124 bytes), palettes, rows padded
// to four bytes, RLE8 and RLE4 decoding, the V5 header's embedded ICC profile
#include "bmp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "stdio_file.h"
#include "stop.h"

namespace tavenh {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;
constexpr uint32_t kEmbeddedProfile = 0x4D424544;  // 'MBED'

// Little-endian, for sizes up to 4. Each byte is widened before the shift: 0x13 0x0B gives 0x13 +
// 0x0B00 = 0x0B13, or 2835.
uint32_t Get(const uint8_t* b, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; ++i) v |= uint32_t{b[i]} << 8 * i;
    return v;
}

// The inverse of Get: appends the low `size` bytes of `v`, lowest first.
void Put(std::vector<uint8_t>& b, uint32_t v, int size)
{
    for (int i = 0; i < size; ++i) b.push_back(static_cast<uint8_t>(v >> 8 * i));
}

// Everything the headers say.
struct Header {
    // `dataOffset` counts from the start of the file. Fields a 12-byte header lacks (compression,
    // resolution, palette count) keep these zeros.
    uint32_t dataOffset = 0, headerSize = 0, width = 0, height = 0, bits = 0, compression = 0;
    bool topDown = false;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    uint32_t paletteEntries = 0;
    // Stays empty for more than 8 bits per pixel.
    std::vector<uint8_t> palette;  // 768 bytes, RGB
    int32_t xPerMetre = 0, yPerMetre = 0;
    std::vector<uint8_t> icc;
};

// Reads `bytes` at `offset`, all of them, or false.
bool ReadAt(int fd, uint64_t offset, void* out, size_t bytes)
{
    // pread may deliver less than asked, so reading goes on until all bytes are in. A signal's
    // interruption is retried; a return of 0 is the end of the file and counts as failure.
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n =
            pread(fd, static_cast<uint8_t*>(out) + done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadHeader(int fd, uint64_t fileSize, Header& h, std::string& why)
{
    uint8_t file[14], info[124] = {};
    // Only the first 4 bytes of the info header are read at first, because they hold its size,
    // which decides how much more there is.
    if (!ReadAt(fd, 0, file, 14) || !ReadAt(fd, 14, info, 4)) {
        why = "corrupt BMP file: its headers are cut short";
        return false;
    }
    h.dataOffset = Get(file + 10, 4);
    h.headerSize = Get(info, 4);
    const bool core = h.headerSize == 12;
    if (!core && h.headerSize != 40 && h.headerSize != 52 && h.headerSize != 56 && h.headerSize != 108 &&
        h.headerSize != 124) {
        why = "BMP info header of " + std::to_string(h.headerSize) + " bytes is not supported";
        return false;
    }
    // The size is one of those listed above, at most 124, so it fits `info`. Bytes past a shorter
    // header stay zero.
    if (!ReadAt(fd, 14, info, h.headerSize)) {
        why = "corrupt BMP file: its headers are cut short";
        return false;
    }
    int32_t height = 0;
    if (core) {
        h.width = Get(info + 4, 2);
        height = static_cast<int16_t>(Get(info + 6, 2));
        h.bits = Get(info + 10, 2);
    } else {
        const auto width = static_cast<int32_t>(Get(info + 4, 4));
        height = static_cast<int32_t>(Get(info + 8, 4));
        if (width <= 0) {
            why = "corrupt BMP file: its width is " + std::to_string(width);
            return false;
        }
        h.width = static_cast<uint32_t>(width);
        h.bits = Get(info + 14, 2);
        h.compression = Get(info + 16, 4);
        h.xPerMetre = static_cast<int32_t>(Get(info + 24, 4));
        h.yPerMetre = static_cast<int32_t>(Get(info + 28, 4));
        h.paletteEntries = Get(info + 32, 4);
    }
    // INT32_MIN has no positive counterpart, so negating it below would overflow; it is turned
    // into a height of 0 instead.
    if (height == INT32_MIN) height = 0;
    h.topDown = height < 0;
    h.height = static_cast<uint32_t>(height < 0 ? -height : height);
    // Masks: in the header from 52 bytes on, after a 40-byte one otherwise.
    if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
        uint8_t masks[16] = {};
        const int count = h.compression == kAlphaBitfields ? 4 : 3;
        // A 52-byte header holds three masks (12 bytes), one of 56 bytes or more also holds alpha
        // (16 bytes). After a 40-byte header they start at file offset 54. A 12-byte header never
        // gets here, as its compression stays 0.
        if (h.headerSize >= 52)
            std::memcpy(masks, info + 40, h.headerSize >= 56 ? 16 : 12);
        else if (!ReadAt(fd, 14 + 40, masks, 4 * count)) {
            why = "corrupt BMP file: its colour masks are cut short";
            return false;
        }
        for (int k = 0; k < 4; ++k) h.masks[k] = Get(masks + 4 * k, 4);
    } else if (h.headerSize >= 56) {
        // The alpha mask is picked up without bitfields compression too; ReadBmp uses it to decide
        // what the alpha means.
        h.masks[3] = Get(info + 52, 4);
    }
    if (h.headerSize == 124 && Get(info + 56, 4) == kEmbeddedProfile) {
        // The profile's offset counts from the info header, hence the 14 bytes of file header. The
        // sum is made in 64 bits so that it cannot wrap before the comparison with the file size.
        const uint64_t at = 14 + uint64_t{Get(info + 112, 4)}, size = Get(info + 116, 4);
        // A profile that is empty, 16 MiB or more, or reaches past the file is left out, and so is
        // one that fails to read; the picture is still read without it.
        if (size > 0 && size < (16u << 20) && at + size <= fileSize) {
            h.icc.resize(size);
            if (!ReadAt(fd, at, h.icc.data(), size)) h.icc.clear();
        }
    }
    if (h.bits <= 8) {
        const uint32_t most = 1u << h.bits;
        // A count of 0 means the full table, such as 16 entries for 4 bits; a larger count than
        // the bits can index is cut to that.
        if (h.paletteEntries == 0 || h.paletteEntries > most) h.paletteEntries = most;
        // The 12-byte header goes with 3-byte entries, the others with 4-byte ones whose last byte
        // is skipped.
        const uint32_t entryBytes = core ? 3 : 4;
        uint64_t at = 14 + uint64_t{h.headerSize};
        // Three 4-byte masks lie between a 40-byte header and the palette.
        if (h.compression == kBitfields && h.headerSize == 40) at += 12;
        std::vector<uint8_t> raw(size_t{h.paletteEntries} * entryBytes);
        if (!ReadAt(fd, at, raw.data(), raw.size())) {
            why = "corrupt BMP file: its palette is cut short";
            return false;
        }
        // Always the full 768 bytes, zero past the entries read, so MapHeader can look at entry 1
        // even if the file has only one.
        h.palette.assign(768, 0);
        for (uint32_t i = 0; i < h.paletteEntries; ++i)
            for (int k = 0; k < 3; ++k)
                h.palette[3 * i + k] = raw[i * entryBytes + 2 - k];  // stored blue first
    }
    return true;
}

struct Mapping {
    int32_t pixelType;
    bool alpha;       // the fourth byte of 32-bit pixels
    bool whiteFirst;  // bilevel stored with white as entry 0
};

// Chooses the image type the pixels are read into, or refuses the file with `why`. It starts from
// the 8-bit palette type, which 1 and 4-bit files keep unless they prove to be plain black and
// white, and which 8-bit files keep unless their palette is a gray ramp.
bool MapHeader(const Header& h, Mapping& m, std::string& why)
{
    m = {TAV_PIX_PAL8, false, false};
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    if ((h.compression == kRle8 && h.bits != 8) || (h.compression == kRle4 && h.bits != 4)) {
        why = "corrupt BMP file: RLE compression with " + std::to_string(h.bits) + " bits per pixel";
        return false;
    }
    if (rle && h.topDown) {
        why = "corrupt BMP file: RLE compression in a top-down bitmap";
        return false;
    }
    switch (h.bits) {
    case 1: {
        const bool black =
            std::all_of(h.palette.begin(), h.palette.begin() + 3, [](uint8_t v) { return v == 0; });
        const bool white =
            std::all_of(h.palette.begin(), h.palette.begin() + 3, [](uint8_t v) { return v == 255; });
        const bool secondBlack =
            std::all_of(h.palette.begin() + 3, h.palette.begin() + 6, [](uint8_t v) { return v == 0; });
        const bool secondWhite =
            std::all_of(h.palette.begin() + 3, h.palette.begin() + 6, [](uint8_t v) { return v == 255; });
        // Bilevel needs exactly one pure black and one pure white entry, in either order. Any
        // other pair of colours stays a palette image, so that its colours are kept.
        if (h.paletteEntries == 2 && ((black && secondWhite) || (white && secondBlack))) {
            m.pixelType = TAV_PIX_BILEVEL;
            m.whiteFirst = white;
        }
        return true;
    }
    case 4: return true;
    case 8: {
        // When all 256 entries equal their own index, the index already is the gray level and the
        // palette can be dropped.
        bool ramp = h.paletteEntries == 256;
        for (uint32_t i = 0; ramp && i < 256; ++i)
            ramp = h.palette[3 * i] == i && h.palette[3 * i + 1] == i && h.palette[3 * i + 2] == i;
        if (ramp) m.pixelType = TAV_PIX_GRAY8;
        return true;
    }
    case 24:
        // 24-bit pixels with any compression or masks leave the switch and get the refusal at the
        // end.
        if (h.compression != kRgb) break;
        m.pixelType = TAV_PIX_RGB24;
        return true;
    case 32: {
        // StoreRow takes the colours from fixed byte positions, so masks are accepted only if they
        // describe that same order: 0x00FF0000 is the third byte of a little-endian pixel, which
        // is red. Uncompressed files have this order without masks.
        const bool standard = h.compression == kRgb ||
                              (h.masks[0] == 0x00FF0000 && h.masks[1] == 0x0000FF00 &&
                               h.masks[2] == 0x000000FF && (h.masks[3] == 0 || h.masks[3] == 0xFF000000));
        if (!standard) {
            why =
                "32-bit BMP with colour masks other than 8 bits each of blue, green, red and alpha is not "
                "supported";
            return false;
        }
        m.pixelType = TAV_PIX_RGB24;
        // The fourth byte is always read as alpha at first; ReadBmp drops the plane again if an
        // uncompressed file has only zeros there.
        m.alpha = true;
        return true;
    }
    default: break;
    }
    why = std::to_string(h.bits) + "-bit BMP" + (h.compression == kBitfields ? " with colour masks" : "") +
          " is not supported (1, 4, 8, 24 and 32-bit are)";
    return false;
}

// One file row of 1, 4, 8, 24 or 32-bit pixels into image row y (and alpha).
void StoreRow(const uint8_t* source, uint32_t y, const Header& h, const Mapping& m, Picture& picture)
{
    uint8_t* row = PixelRow(picture, y);
    const uint32_t width = picture.width;
    // Bilevel rows stay packed at 8 pixels a byte. A 1 bit means white in the image, so a file
    // with white as entry 0 has its bits inverted.
    if (m.pixelType == TAV_PIX_BILEVEL) {
        for (uint32_t i = 0; i < (width + 7) / 8; ++i)
            row[i] = m.whiteFirst ? static_cast<uint8_t>(~source[i]) : source[i];
        return;
    }
    switch (h.bits) {
    case 1:
    case 4:
        for (uint32_t x = 0; x < width; ++x) {
            // Unpacks to one index per byte, leftmost pixel in the highest bits. With 4 bits, x =
            // 0 gives shift 4 and x = 1 gives shift 0; with 1 bit, x = 0 gives 7 and x = 7 gives
            // 0.
            const uint32_t perByte = 8 / h.bits, shift = 8 - h.bits * (x % perByte + 1);
            row[x] = static_cast<uint8_t>(source[x / perByte] >> shift & ((1u << h.bits) - 1));
        }
        return;
    case 8: std::memcpy(row, source, width); return;
    default: {
        const uint32_t bytes = h.bits / 8;
        uint8_t* alpha = m.alpha ? AlphaRow(picture, y) : nullptr;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* pixel = source + size_t{x} * bytes;
            // The file has blue first, the image red first.
            row[3 * x] = pixel[2];
            row[3 * x + 1] = pixel[1];
            row[3 * x + 2] = pixel[0];
            if (alpha) alpha[x] = pixel[3];
        }
    }
    }
}

// RLE8 and RLE4 data into rows of one index per pixel, bottom row first; pixels the data leaves
// out (by a delta or an early end) are index 0. False when the data runs past the picture.
bool DecodeRle(const std::vector<uint8_t>& data, const Header& h, Picture& picture)
{
    const bool four = h.compression == kRle4;
    uint32_t x = 0, line = 0;  // line 0 is the bottom row
    // Pixels outside the picture are dropped, but `x` still advances, so a run that is too long is
    // clipped and does not wrap into the next row.
    auto put = [&](uint8_t index) {
        if (x < picture.width && line < picture.height)
            PixelRow(picture, picture.height - 1 - line)[x] = index;
        ++x;
    };
    for (size_t at = 0; at + 1 < data.size();) {
        // Codes come in pairs of bytes. A first byte above 0 is a run length; a first byte of 0
        // makes the second an escape code.
        const uint8_t count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            // In RLE4 a run alternates between the two halves of the byte, high half first: count
            // 3 with value 0x5A gives indices 5, 10, 5.
            for (uint32_t i = 0; i < count; ++i)
                put(four ? static_cast<uint8_t>(i % 2 ? value & 0x0F : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++line;
        } else if (value == 1) {  // end of bitmap
            return true;
        } else if (value == 2) {  // delta
            if (at + 2 > data.size()) return false;
            x += data[at];
            line += data[at + 1];
            at += 2;
        } else {  // a run of `value` pixels given one by one, padded to a word
            // Five RLE4 pixels take (5 + 1) / 2 = 3 bytes and one byte of padding; three RLE8
            // pixels likewise take 3 + 1.
            const size_t bytes = four ? (value + 1u) / 2 : value;
            // The padding byte is not part of this check, so data that ends without it is still
            // accepted.
            if (at + bytes > data.size()) return false;
            for (uint32_t i = 0; i < value; ++i)
                put(four ? static_cast<uint8_t>(i % 2 ? data[at + i / 2] & 0x0F : data[at + i / 2] >> 4)
                         : data[at + i]);
            at += bytes + (bytes % 2);
        }
        // `line` may equal the height, because an end-of-line code after the top row moves it
        // there; only going beyond that is an error.
        if (line > picture.height) return false;
        // A stop also returns false; ReadBmp asks StopRequested to tell it from corrupt data.
        if (StopRequestedWhile(Phase::Reading, line, picture.height)) return false;
    }
    // Data that ends without the end-of-bitmap code counts as complete.
    return true;
}

}  // namespace

bool LooksLikeBmp(const uint8_t* head, size_t size)
{
    // 18 bytes are the 14 of the file header and the 4 of the info header's size. The sizes
    // accepted must stay the same as in ReadHeader.
    if (size < 18 || head[0] != 'B' || head[1] != 'M') return false;
    const uint32_t header = Get(head + 14, 4);
    return header == 12 || header == 40 || header == 52 || header == 56 || header == 108 || header == 124;
}

bool ReadBmp(int fd, const ReadOptions& options, Picture& picture, std::string& why)
{
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const auto fileSize = static_cast<uint64_t>(status.st_size);
    Header h;
    Mapping m{};
    // The order matters: MapHeader relies on the palette ReadHeader has filled in.
    if (!ReadHeader(fd, fileSize, h, why) || !MapHeader(h, m, why)) return false;
    if (why = WhySizeRefused(h.width, h.height); !why.empty()) return false;
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    // Rows are rounded up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 units, so 16 bytes.
    const uint64_t stride = (uint64_t{h.width} * h.bits + 31) / 32 * 4;
    // The first test keeps the subtraction in the second from wrapping below zero. RLE data is
    // left out, as its length does not follow from the picture's size.
    if (!rle && (h.dataOffset > fileSize || stride * h.height > fileSize - h.dataOffset)) {
        why = "corrupt or truncated BMP file: its " + std::to_string(stride * h.height) +
              " bytes of pixels are not in the " + std::to_string(fileSize) + "-byte file";
        return false;
    }
    picture.format = FileFormat::Bmp;
    picture.pixelType = m.pixelType;
    picture.width = h.width;
    picture.height = h.height;
    picture.sampleBits = m.pixelType == TAV_PIX_BILEVEL ? 1 : m.pixelType == TAV_PIX_PAL8 ? h.bits : 8;
    if (m.pixelType == TAV_PIX_PAL8) picture.paletteEntries = h.paletteEntries;
    // The file has pixels per metre: 2835 becomes 28.35 per centimetre. Unless both values are
    // positive, no resolution is set.
    if (h.xPerMetre > 0 && h.yPerMetre > 0)
        picture.resolution = Resolution{ResolutionUnit::Centimetre, h.xPerMetre / 100.0, h.yPerMetre / 100.0};
    picture.iccProfile = h.icc;
    BmpDetails details{static_cast<uint16_t>(h.bits), h.topDown, h.headerSize, h.compression, m.whiteFirst};
    if (m.alpha) {
        // Only the description of the alpha is set here; its samples are allocated further down,
        // after the header-only return.
        picture.alpha.sampleBytes = 1;
        picture.alpha.meaning =
            h.masks[3] == 0xFF000000 ? AlphaMeaning::Unassociated : AlphaMeaning::Unspecified;
    }
    // Returns before memory is claimed or any pixel is read, so damage in the pixel data goes
    // unnoticed in this mode.
    if (options.headerOnly) {
        picture.details = details;
        return true;
    }
    // RLE data is taken to run from its offset to the end of the file. With an offset past the
    // end, std::min makes this 0 and not a huge wrapped number.
    const uint64_t rleBytes = rle ? fileSize - std::min<uint64_t>(fileSize, h.dataOffset) : 0;
    // The size passed last is that of the read buffer: the whole data for RLE, which is decoded
    // from memory, and a single row otherwise.
    if (!ClaimPictureMemory(options, FileFormat::Bmp, m.pixelType, h.width, h.height, m.alpha ? 1 : 0,
                            rle ? rleBytes : stride, why))
        return false;
    if (!CreateImage(picture, m.pixelType, h.width, h.height) ||
        (m.alpha && !(picture.alpha.samples = TryAllocate(uint64_t{h.width} * h.height)))) {
        why = "not enough memory for a " + std::to_string(h.width) + " x " + std::to_string(h.height) +
              " image";
        return false;
    }
    if (m.pixelType == TAV_PIX_PAL8 || m.pixelType == TAV_PIX_GRAY8 || m.pixelType == TAV_PIX_BILEVEL) {
        if (m.pixelType == TAV_PIX_PAL8) {
            std::array<uint8_t, 768> palette{};
            std::copy(h.palette.begin(), h.palette.end(), palette.begin());
            SetFilePalette(picture, palette);
        }
    }
    if (rle) {
        std::vector<uint8_t> data(rleBytes);
        if (!ReadAt(fd, h.dataOffset, data.data(), data.size()) || !DecodeRle(data, h, picture)) {
            why = StopRequested() ? "interrupted"
                                  : "corrupt RLE data in the BMP file: it runs past the picture";
            return false;
        }
    } else {
        std::vector<uint8_t> row(stride);
        for (uint32_t line = 0; line < h.height; ++line) {
            if (StopRequestedWhile(Phase::Reading, line, h.height)) {
                why = "interrupted";
                return false;
            }
            if (!ReadAt(fd, h.dataOffset + line * stride, row.data(), row.size())) {
                why = "corrupt or truncated BMP file: a row could not be read";
                return false;
            }
            StoreRow(row.data(), h.topDown ? line : h.height - 1 - line, h, m, picture);
        }
    }
    // A file may have fewer palette entries than its bits can index, so each index is checked
    // against the count. Pixels RLE data leaves out pass, since index 0 always exists.
    if (m.pixelType == TAV_PIX_PAL8) {
        for (uint32_t y = 0; y < h.height; ++y) {
            const uint8_t* row = PixelRow(picture, y);
            for (uint32_t x = 0; x < h.width; ++x)
                if (row[x] >= h.paletteEntries) {
                    why = "corrupt BMP data: the pixel at " + std::to_string(x) + "," + std::to_string(y) +
                          " is palette entry " + std::to_string(row[x]) + ", past the palette's " +
                          std::to_string(h.paletteEntries) + " entries";
                    return false;
                }
        }
    }
    // A BI_RGB file's fourth bytes are most often unused: all zero, they are no alpha.
    if (m.alpha && h.compression == kRgb) {
        const uint8_t* alpha = picture.alpha.samples.get();
        // Only uncompressed files are tested; one with bitfields keeps its plane even when it is
        // all zero.
        if (std::all_of(alpha, alpha + uint64_t{h.width} * h.height, [](uint8_t v) { return v == 0; })) {
            picture.alpha = AlphaPlane{};
        }
    }
    picture.details = details;
    return true;
}

// --- Writing ------------------------------------------------------------------------------------

bool WriteBmp(int fd, const Picture& picture, std::string& why, std::string& note)
{
    // Null when the picture did not come from a BMP file; the choices below then fall back to
    // common defaults.
    const auto* d = std::get_if<BmpDetails>(&picture.details);
    const bool alpha = picture.alpha.present();
    uint32_t bits = 24;
    switch (picture.pixelType) {
    case TAV_PIX_BILEVEL: bits = 1; break;
    case TAV_PIX_GRAY8: bits = 8; break;
    case TAV_PIX_PAL8: {
        bits = 8;
        // The input's bits per index where every index fits them (BMP takes 1, 4 or 8).
        const uint32_t wanted = d                         ? d->bitsPerPixel
                                : picture.sampleBits <= 1 ? 1
                                : picture.sampleBits <= 4 ? 4
                                                          : 8;
        // The indices themselves decide: for 4 bits the highest may be 15, and a single 16 makes
        // the file 8-bit. A picture from a 24 or 32-bit BMP wants more than 8 and stays at 8
        // without the scan.
        if (wanted < 8) {
            uint32_t most = 0;
            for (uint32_t y = 0; y < picture.height; ++y) {
                const uint8_t* row = PixelRow(picture, y);
                for (uint32_t x = 0; x < picture.width; ++x) most = std::max<uint32_t>(most, row[x]);
            }
            if (most < (1u << wanted)) bits = wanted;
        }
        break;
    }
    // A 32-bit input stays 32-bit even without alpha; its fourth bytes are then written as 0.
    default: bits = alpha || (d && d->bitsPerPixel == 32) ? 32 : 24;
    }
    if (d && (d->compression == kRle8 || d->compression == kRle4))
        note = "written uncompressed: the tool reads RLE bitmaps but writes them uncompressed";
    const bool topDown = d && d->topDown;
    const bool icc = !picture.iccProfile.empty();
    // The V5 header where a profile goes with the file, or alpha is declared by its mask; else the
    // input's header, or the common 40-byte one.
    const bool alphaMask = alpha && picture.alpha.meaning != AlphaMeaning::Unspecified;
    // An input with the 12-byte header gets the 40-byte one, as everything below writes fields of
    // the longer layouts.
    uint32_t headerSize = icc || alphaMask ? 124 : d && d->headerSize >= 40 ? d->headerSize : 40;
    // The code below fills in only headers of 40, 108 and 124 bytes, so the two sizes between move
    // up to the next of these.
    if (headerSize == 52 || headerSize == 56) headerSize = 108;
    // Masks are written only into headers with room for them; 32-bit pixels after a 40-byte header
    // are marked as plain uncompressed.
    const uint32_t compression = bits == 32 && headerSize >= 108 ? kBitfields : kRgb;
    uint32_t entries = 0;
    std::array<uint8_t, 768> palette{};
    if (bits <= 8) {
        entries = 1u << bits;
        if (picture.pixelType == TAV_PIX_PAL8) {
            palette = ReadPalette(picture);
            // Starts from the picture's own count, held between 1 and what the bits can index; the
            // loop then raises it to cover each index in use. With 3 entries and a highest index
            // of 6, 7 are written, so ReadBmp will not find an index past the palette.
            entries = std::max<uint32_t>(1, std::min(entries, std::max(picture.paletteEntries, 1u)));
            for (uint32_t y = 0; y < picture.height; ++y) {
                const uint8_t* row = PixelRow(picture, y);
                for (uint32_t x = 0; x < picture.width; ++x)
                    entries = std::max<uint32_t>(entries, row[x] + 1u);
            }
        } else if (picture.pixelType == TAV_PIX_GRAY8) {
            for (uint32_t i = 0; i < 256; ++i)
                palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
        } else {
            // The white entry goes to position 0 or 1 and the other stays black. This must agree
            // with the inversion of the bits in the row loop below, or the picture would come out
            // negative.
            const bool whiteFirst = d && d->whiteFirst;
            std::fill(palette.begin() + (whiteFirst ? 0 : 3), palette.begin() + (whiteFirst ? 3 : 6),
                      uint8_t{255});
        }
    }
    const uint64_t stride = (uint64_t{picture.width} * bits + 31) / 32 * 4;
    // The file is laid out as headers, palette, pixels, then the profile.
    const uint64_t pixelOffset = 14 + uint64_t{headerSize} + uint64_t{entries} * 4;
    const uint64_t pixelBytes = stride * picture.height;
    const uint64_t total = pixelOffset + pixelBytes + (icc ? picture.iccProfile.size() : 0);
    // The sums are made in 64 bits and tested here, before the casts to the header's 32-bit fields
    // and before anything is written.
    if (total > UINT32_MAX) {
        why = "the bitmap would pass the 4 GiB a BMP file can address";
        return false;
    }
    std::vector<uint8_t> head;
    head.push_back('B');
    head.push_back('M');
    Put(head, static_cast<uint32_t>(total), 4);
    Put(head, 0, 4);
    Put(head, static_cast<uint32_t>(pixelOffset), 4);
    Put(head, headerSize, 4);
    Put(head, picture.width, 4);
    // A negative height marks rows stored top first: 100 rows are written as -100.
    Put(head, topDown ? static_cast<uint32_t>(-static_cast<int64_t>(picture.height)) : picture.height, 4);
    Put(head, 1, 2);
    Put(head, bits, 2);
    Put(head, compression, 4);
    Put(head, static_cast<uint32_t>(pixelBytes), 4);
    uint32_t perMetre[2] = {0, 0};
    if (picture.resolution && picture.resolution->unit != ResolutionUnit::None) {
        // Converts to pixels per metre, rounded: 72 per inch is 72 * 100 / 2.54 = 2834.6, written
        // as 2835. Without a unit both stay 0, which ReadBmp takes as no resolution.
        const double scale = picture.resolution->unit == ResolutionUnit::Inch ? 100 / 2.54 : 100;
        perMetre[0] = static_cast<uint32_t>(picture.resolution->x * scale + 0.5);
        perMetre[1] = static_cast<uint32_t>(picture.resolution->y * scale + 0.5);
    }
    Put(head, perMetre[0], 4);
    Put(head, perMetre[1], 4);
    Put(head, bits <= 8 ? entries : 0, 4);
    Put(head, 0, 4);
    if (headerSize >= 108) {
        const bool masks = compression == kBitfields;
        Put(head, masks ? 0x00FF0000 : 0, 4);
        Put(head, masks ? 0x0000FF00 : 0, 4);
        Put(head, masks ? 0x000000FF : 0, 4);
        Put(head, masks && alpha ? 0xFF000000 : 0, 4);
        Put(head, icc ? kEmbeddedProfile : 0x73524742, 4);  // embedded, or 'sRGB'
        head.resize(14 + 108, 0);                           // endpoints and gamma: unused
    }
    if (headerSize == 124) {
        Put(head, 4, 4);  // intent: perceptual
        // Counted from the info header and not from the start of the file, hence the 14 taken off;
        // ReadHeader adds them back.
        Put(head, icc ? static_cast<uint32_t>(pixelOffset + pixelBytes - 14) : 0, 4);
        Put(head, icc ? static_cast<uint32_t>(picture.iccProfile.size()) : 0, 4);
        Put(head, 0, 4);
    }
    // `head` now holds 14 + headerSize bytes. With 4 more per entry it ends exactly at
    // `pixelOffset`, so a field added or left out above would shift the pixels from where the
    // header says they are.
    for (uint32_t i = 0; i < entries; ++i) {
        head.push_back(palette[3 * i + 2]);
        head.push_back(palette[3 * i + 1]);
        head.push_back(palette[3 * i]);
        head.push_back(0);
    }
    StdioFile file = OpenStdio(fd, "wb");
    if (!file) {
        why = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(head.data(), 1, head.size(), file.get()) == head.size();
    std::vector<uint8_t> row(stride);
    for (uint32_t line = 0; ok && line < picture.height; ++line) {
        if (StopRequestedWhile(Phase::Writing, line, picture.height)) {
            why = "interrupted";
            return false;
        }
        const uint32_t y = topDown ? line : picture.height - 1 - line;
        const uint8_t* source = PixelRow(picture, y);
        // The buffer is used again for each row; clearing it zeroes the padding and gives the OR
        // of packed indices below empty bits to start from.
        std::fill(row.begin(), row.end(), uint8_t{0});
        if (bits == 1 && picture.pixelType == TAV_PIX_BILEVEL) {
            const bool whiteFirst = d && d->whiteFirst;
            for (uint32_t i = 0; i < (picture.width + 7) / 8; ++i)
                row[i] = whiteFirst ? static_cast<uint8_t>(~source[i]) : source[i];
            // Clears the bits past the last pixel, which the inversion may have set. For a width
            // of 10, 0xFF00 >> 2 is 0x3FC0, whose low byte 0xC0 keeps the two pixels in use.
            if (picture.width % 8)
                row[picture.width / 8] &= static_cast<uint8_t>(0xFF00u >> (picture.width % 8));
        } else if (bits <= 8) {
            for (uint32_t x = 0; x < picture.width; ++x) {
                // Packs as StoreRow unpacks, leftmost pixel in the highest bits. Every index fits
                // its bits, as checked when `bits` was chosen, so no pixel spills into its
                // neighbour.
                const uint32_t perByte = 8 / bits, shift = 8 - bits * (x % perByte + 1);
                row[x / perByte] = static_cast<uint8_t>(row[x / perByte] | source[x] << shift);
            }
        } else {
            const uint32_t bytes = bits / 8;
            const uint8_t* a = alpha ? AlphaRow(picture, y) : nullptr;
            for (uint32_t x = 0; x < picture.width; ++x) {
                uint8_t* pixel = row.data() + size_t{x} * bytes;
                pixel[0] = source[3 * x + 2];
                pixel[1] = source[3 * x + 1];
                pixel[2] = source[3 * x];
                if (bytes == 4) pixel[3] = a ? a[x] : 0;
            }
        }
        ok = std::fwrite(row.data(), 1, row.size(), file.get()) == row.size();
    }
    if (ok && icc)
        ok = std::fwrite(picture.iccProfile.data(), 1, picture.iccProfile.size(), file.get()) ==
             picture.iccProfile.size();
    // The close stands first in the test so that it also runs after a failed write, and its own
    // failure makes the whole write fail.
    if (!CloseWritten(std::move(file)) || !ok) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace tavenh
