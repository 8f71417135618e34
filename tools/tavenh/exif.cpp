// exif.cpp - the orientation in an EXIF block, read with every offset checked against the block
#include "exif.h"

#include <cstddef>

namespace tavenh {
namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShort = 3;

struct Reader {
    const std::vector<uint8_t>& bytes;
    bool big;

    // Compares with what is left after `at` instead of adding the two, so a huge offset from the
    // file cannot overflow and pass.
    bool Has(size_t at, size_t size) const { return at <= bytes.size() && size <= bytes.size() - at; }
    uint32_t Get(size_t at, int size) const
    {
        uint32_t v = 0;
        for (int i = 0; i < size; ++i) {
            // Takes the most significant byte first in either order: little-endian bytes 12 01 are
            // visited as 01, 12 and give 0x0112. Bounds are the caller's duty, through Has.
            const uint32_t b = bytes[at + (big ? i : size - 1 - i)];
            v = v << 8 | b;
        }
        return v;
    }
};

// The offset of the orientation entry's value in the first directory, or 0.
size_t OrientationValueAt(const std::vector<uint8_t>& exif, bool& big)
{
    // Eight bytes are the whole header, which covers the unchecked reads at offsets 2 and 4 below.
    if (exif.size() < 8) return 0;
    if (exif[0] == 'I' && exif[1] == 'I')
        big = false;
    else if (exif[0] == 'M' && exif[1] == 'M')
        big = true;
    else
        return 0;
    const Reader r{exif, big};
    if (r.Get(2, 2) != 42) return 0;
    const size_t directory = r.Get(4, 4);
    if (!r.Has(directory, 2)) return 0;
    const size_t entries = r.Get(directory, 2);
    for (size_t e = 0; e < entries; ++e) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, they start at
        // 10, 22, 34.
        const size_t at = directory + 2 + 12 * e;
        if (!r.Has(at, 12)) return 0;
        // A single SHORT fits in the entry's own value field, so the value lies at offset 8 of the
        // entry and not behind a pointer. Has(at, 12) already covers it, so callers may read or
        // write two bytes there. The result is at least 10, which leaves 0 free to mean none.
        if (r.Get(at, 2) == kOrientationTag && r.Get(at + 2, 2) == kShort && r.Get(at + 4, 4) == 1)
            return at + 8;
    }
    return 0;
}

}  // namespace

uint16_t ExifOrientation(const std::vector<uint8_t>& exif)
{
    bool big = false;
    const size_t at = OrientationValueAt(exif, big);
    if (at == 0) return 1;
    const auto value = static_cast<uint16_t>(Reader{exif, big}.Get(at, 2));
    // A value outside 1 to 8 counts as 1, like a missing tag.
    return value >= 1 && value <= 8 ? value : 1;
}

bool SetExifOrientation(std::vector<uint8_t>& exif, uint16_t orientation)
{
    bool big = false;
    const size_t at = OrientationValueAt(exif, big);
    if (at == 0) return false;
    // The value keeps the block's own byte order: the high byte goes first in a big-endian block,
    // second in a little-endian one.
    exif[at + (big ? 0 : 1)] = static_cast<uint8_t>(orientation >> 8);
    exif[at + (big ? 1 : 0)] = static_cast<uint8_t>(orientation);
    return true;
}

std::vector<uint8_t> OrientationExif(uint16_t orientation)
{
    // Big-endian, 26 bytes in all: 8 of header, 2 of count, 12 of entry and 4 for the next
    // directory's offset. The value sits at 18, where OrientationValueAt finds it.
    return {'M',
            'M',
            0,
            42,
            0,
            0,
            0,
            8,  // header, directory at 8
            0,
            1,  // one entry
            0x01,
            0x12,
            0,
            kShort,
            0,
            0,
            0,
            1,  // orientation, SHORT, one value
            static_cast<uint8_t>(orientation >> 8),
            static_cast<uint8_t>(orientation),
            0,
            0,
            0,
            0,
            0,
            0};  // no further directory
}

}  // namespace tavenh
