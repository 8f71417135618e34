// layout.cpp - row conversions between pixel layouts: bilevel bits, palette colours, planes, intensity
#include <cstring>

#include "layout_kernels.h"
#include "simd_switch.h"
#include "tavcnv32.h"

// Converts single rows of pixels between packed bits, bytes, palette indices, interleaved colour
// and separate planes. Bit packing and palette expansion are plain loops here, while the three RGB
// conversions call through a table of kernels that KernelsInUse fills once, all SIMD or all
// scalar. Bits are numbered from the most significant end of each byte.
TAV_API(void) TavCnvUnpackBits(uint8_t* bytes, const uint8_t* bits, uint16_t count, int32_t bitOffset)
{
    unsigned bit = static_cast<unsigned>(bitOffset) & 7u;
    for (unsigned i = 0; i < count; ++i, ++bit) {
        bytes[i] = (bits[bit >> 3] >> (7 - (bit & 7))) & 1 ? 255 : 0;
    }
}

TAV_API(void)
TavCnvPackBits(uint8_t* bits, const uint8_t* bytes, uint16_t count, int32_t threshold, int32_t bitOffset)
{
    // Only the offset within a byte counts: 11 becomes 3, so the caller advances `bits` by whole
    // bytes itself.
    unsigned bit = static_cast<unsigned>(bitOffset) & 7u;
    for (unsigned i = 0; i < count; ++i, ++bit) {
        uint8_t mask = static_cast<uint8_t>(0x80u >> (bit & 7));
        // Bits outside the run keep their values, because each step changes one bit of the
        // existing byte. A threshold of 0 or less sets the whole run and one above 255 clears it.
        if (bytes[i] >= threshold)
            bits[bit >> 3] |= mask;
        else
            bits[bit >> 3] &= static_cast<uint8_t>(~mask);
    }
}

TAV_API(void)
TavCnvPaletteToRgb(uint8_t* triples, const uint8_t* indices, const uint8_t* palette, uint16_t count)
{
    for (unsigned i = 0; i < count; ++i) std::memcpy(triples + 3 * i, palette + 3 * indices[i], 3);
}

namespace {

// The kernels that run, chosen once.
struct LayoutKernels {
    decltype(&tavcnv::SplitRgb) split;
    decltype(&tavcnv::JoinRgb) join;
    decltype(&tavcnv::RgbToGray) gray;
};

const LayoutKernels& KernelsInUse()
{
    // A function-local static is initialised once, even when threads arrive together.
    static const LayoutKernels kernels =
        tavinternal::SimdEnabled()
            ? LayoutKernels{tavcnv::SplitRgbSimd, tavcnv::JoinRgbSimd, tavcnv::RgbToGraySimd}
            : LayoutKernels{tavcnv::SplitRgb, tavcnv::JoinRgb, tavcnv::RgbToGray};
    return kernels;
}

}  // namespace

TAV_API(void) TavCnvRgbToGray(uint8_t* gray, const uint8_t* rgb, uint16_t count)
{
    KernelsInUse().gray(gray, rgb, count);
}

TAV_API(void) TavCnvSplitRgb(uint8_t* planes, const uint8_t* rgb, uint16_t count)
{
    // The planes lie back to back in one buffer of 3 x count bytes: with count 100 they start at
    // 0, 100 and 200.
    KernelsInUse().split(planes, planes + count, planes + 2 * count, rgb, count);
}

TAV_API(void) TavCnvJoinRgb(uint8_t* rgb, const uint8_t* planes, uint16_t count)
{
    KernelsInUse().join(rgb, planes, planes + count, planes + 2 * count, count);
}
