// pixel_rows.cpp - row conversions between file sample layouts and image rows
#include "pixel_rows.h"

#include <algorithm>
#include <cstring>

#include "tavtypes.h"

namespace tavenh {

// Moves rows of samples between the arrangement a file uses and the one a picture keeps, and
// adjusts their values on the way. The functions come mostly in pairs, one per direction, and a
// pair agrees only when both calls get the same layout, count or bit width. They keep no state and
// allocate nothing: the caller supplies buffers large enough for the whole row. Splitting,
// joining, packing and unpacking go from one buffer to another, while the alpha and grey
// conversions rewrite the row in place.
void SplitSamples(const uint8_t* interleaved, uint8_t* colour, uint8_t* alpha, uint32_t width,
                  SampleLayout layout)
{
    const size_t colourBytes = size_t{layout.colourSamples} * layout.sampleBytes;
    // Without alpha both sides have the same layout, so one copy does the row and `alpha` is never
    // touched.
    if (!layout.alpha) {
        std::memcpy(colour, interleaved, colourBytes * width);
        return;
    }
    const size_t pixelBytes = colourBytes + layout.sampleBytes;
    for (uint32_t x = 0; x < width; ++x) {
        std::memcpy(colour + x * colourBytes, interleaved + x * pixelBytes, colourBytes);
        // With three 2-byte samples plus alpha, a pixel takes 8 bytes: pixel 2 has its colour at
        // byte 16 and its alpha at byte 22, which goes to byte 4 of the alpha row.
        std::memcpy(alpha + size_t{x} * layout.sampleBytes, interleaved + x * pixelBytes + colourBytes,
                    layout.sampleBytes);
    }
}

// Uses the same offsets as SplitSamples, so splitting and joining with one layout restores every
// byte.
void JoinSamples(uint8_t* interleaved, const uint8_t* colour, const uint8_t* alpha, uint32_t width,
                 SampleLayout layout)
{
    const size_t colourBytes = size_t{layout.colourSamples} * layout.sampleBytes;
    if (!layout.alpha) {
        std::memcpy(interleaved, colour, colourBytes * width);
        return;
    }
    const size_t pixelBytes = colourBytes + layout.sampleBytes;
    for (uint32_t x = 0; x < width; ++x) {
        std::memcpy(interleaved + x * pixelBytes, colour + x * colourBytes, colourBytes);
        std::memcpy(interleaved + x * pixelBytes + colourBytes, alpha + size_t{x} * layout.sampleBytes,
                    layout.sampleBytes);
    }
}

void Unpack12(const uint8_t* packed, uint16_t* words, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2, packed += 3) {
        // Bytes AB CD EF give the words 0xABC and 0xDEF; the middle byte is shared between them.
        words[i] = static_cast<uint16_t>(packed[0] << 4 | packed[1] >> 4);
        words[i + 1] = static_cast<uint16_t>((packed[1] & 0x0F) << 8 | packed[2]);
    }
    // An odd last sample fills a byte and a half, so just two bytes are read and the low half of
    // the second is ignored.
    if (i < count) words[i] = static_cast<uint16_t>(packed[0] << 4 | packed[1] >> 4);
}

void Pack12(const uint16_t* words, uint8_t* packed, uint32_t count)
{
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2, packed += 3) {
        // Without the mask, bits of `b` above the twelfth would spill into the low digit of `a` in
        // the shared byte.
        const uint32_t a = words[i] & 0xFFFu, b = words[i + 1] & 0xFFFu;
        packed[0] = static_cast<uint8_t>(a >> 4);
        packed[1] = static_cast<uint8_t>((a & 0x0F) << 4 | b >> 8);
        packed[2] = static_cast<uint8_t>(b);
    }
    if (i < count) {
        const uint32_t a = words[i] & 0xFFFu;
        packed[0] = static_cast<uint8_t>(a >> 4);
        packed[1] = static_cast<uint8_t>((a & 0x0F) << 4);  // the rest of the last byte is padding
    }
}

void UnpackSmall(const uint8_t* packed, uint8_t* bytes, uint32_t count, uint32_t bits)
{
    // `bits` must divide 8 evenly, since samples never straddle two bytes here.
    const uint32_t perByte = 8 / bits, mask = (1u << bits) - 1;
    for (uint32_t i = 0; i < count; ++i) {
        // The first sample sits in the highest bits: with 2 bits, sample 1 gets shift 4 and sample
        // 3 gets shift 0.
        const uint32_t shift = 8 - bits * (i % perByte + 1);
        bytes[i] = static_cast<uint8_t>(packed[i / perByte] >> shift & mask);
    }
}

void PackSmall(const uint8_t* bytes, uint8_t* packed, uint32_t count, uint32_t bits)
{
    const uint32_t perByte = 8 / bits, mask = (1u << bits) - 1;
    // Samples are ORed in below, so old contents must go first; this also zeroes the padding. Ten
    // 1-bit samples clear 2 bytes.
    std::memset(packed, 0, (size_t{count} * bits + 7) / 8);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t shift = 8 - bits * (i % perByte + 1);
        packed[i / perByte] = static_cast<uint8_t>(packed[i / perByte] | (bytes[i] & mask) << shift);
    }
}

namespace {

// Replaces each colour sample by `change(colour, alpha)` of its pixel. Samples go through memcpy
// because the byte rows need not be aligned for 16-bit access, and are widened to 64 bits so that
// the products in `change` cannot overflow.
template <typename Sample, typename Change>
void EachColourSample(uint8_t* colour, const uint8_t* alpha, uint32_t width, uint32_t colourSamples,
                      Change change)
{
    for (uint32_t x = 0; x < width; ++x) {
        Sample a;
        std::memcpy(&a, alpha + size_t{x} * sizeof a, sizeof a);
        for (uint32_t k = 0; k < colourSamples; ++k) {
            uint8_t* at = colour + (size_t{x} * colourSamples + k) * sizeof(Sample);
            Sample c;
            std::memcpy(&c, at, sizeof c);
            c = static_cast<Sample>(change(uint64_t{c}, uint64_t{a}));
            std::memcpy(at, &c, sizeof c);
        }
    }
}

}  // namespace

void Unpremultiply(uint8_t* colour, const uint8_t* alpha, uint32_t width, uint32_t colourSamples,
                   uint32_t sampleBytes, uint32_t maximum)
{
    const auto change = [maximum](uint64_t c, uint64_t a) -> uint64_t {
        // Must come before the division; a fully transparent pixel has no colour to recover.
        if (a == 0) return 0;
        // Adding half the divisor rounds to nearest: with maximum 255, c = 100 and a = 200 give
        // 25600 / 200 = 128. The limit matters when c exceeds a: 200 over 100 would give 510 and
        // becomes 255.
        return std::min<uint64_t>(maximum, (c * maximum + a / 2) / a);
    };
    // Every size but 1 is handled as 16-bit words, so wider samples must not be passed.
    if (sampleBytes == 1)
        EachColourSample<uint8_t>(colour, alpha, width, colourSamples, change);
    else
        EachColourSample<uint16_t>(colour, alpha, width, colourSamples, change);
}

void Premultiply(uint8_t* colour, const uint8_t* alpha, uint32_t width, uint32_t colourSamples,
                 uint32_t sampleBytes, uint32_t maximum)
{
    const auto change = [maximum](uint64_t c, uint64_t a) -> uint64_t {
        // Reverses the example above: (128 x 200 + 127) / 255 = 100.
        return (c * a + maximum / 2) / maximum;
    };
    if (sampleBytes == 1)
        EachColourSample<uint8_t>(colour, alpha, width, colourSamples, change);
    else
        EachColourSample<uint16_t>(colour, alpha, width, colourSamples, change);
}

namespace {

// Samples above the maximum (only 16-bit words read as 12-bit samples can be) stay as they are,
// so the check that refuses them names the value the file holds.
template <typename Sample>
void ComplementSamples(uint8_t* row, uint32_t width, Sample maximum)
{
    for (uint32_t x = 0; x < width; ++x) {
        Sample v;
        std::memcpy(&v, row + x * sizeof v, sizeof v);
        if (v <= maximum) v = static_cast<Sample>(maximum - v);
        std::memcpy(row + x * sizeof v, &v, sizeof v);
    }
}

}  // namespace

// Complementing twice restores the row, so the same call serves both directions.
void ComplementGrey(uint8_t* row, int32_t pixelType, uint32_t width)
{
    switch (pixelType) {
    case TAV_PIX_BILEVEL:
        // Whole bytes are flipped, padding included: a width of 10 flips 16 bits.
        for (uint32_t i = 0; i < (width + 7) / 8; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        break;
    case TAV_PIX_GRAY8: ComplementSamples<uint8_t>(row, width, 255); break;
    case TAV_PIX_GRAY12: ComplementSamples<uint16_t>(row, width, 4095); break;
    case TAV_PIX_GRAY16: ComplementSamples<uint16_t>(row, width, 65535); break;
    // Other pixel types, such as palette indices and RGB, are left unchanged.
    default: break;
    }
}

}  // namespace tavenh
