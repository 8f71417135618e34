// pixel_rows.h - row conversions between a file's sample layout and the image's rows: colour
// and alpha samples interleaved or apart, 12-bit and sub-byte samples packed or one per word
#pragma once

#include <cstdint>

namespace tavenh {

// One pixel of a file row: `colourSamples` (1 or 3) samples, then an alpha sample if `alpha`,
// each of `sampleBytes` bytes (1, 2 or 4) in native order.
struct SampleLayout {
    uint32_t colourSamples;
    bool alpha;
    uint32_t sampleBytes;
};

// Interleaved samples of `width` pixels into the colour row and the alpha row (null without alpha).
void SplitSamples(const uint8_t* interleaved, uint8_t* colour, uint8_t* alpha, uint32_t width,
                  SampleLayout layout);

// The reverse of SplitSamples.
void JoinSamples(uint8_t* interleaved, const uint8_t* colour, const uint8_t* alpha, uint32_t width,
                 SampleLayout layout);

// `count` 12-bit samples packed most significant bit first (as TIFF stores them) to words and
// back; packing takes the low 12 bits of each word.
void Unpack12(const uint8_t* packed, uint16_t* words, uint32_t count);
void Pack12(const uint16_t* words, uint8_t* packed, uint32_t count);

// `count` samples of `bits` bits (1, 2 or 4), packed most significant bit first, to one byte each
// and back; packing takes the low `bits` bits of each byte.
void UnpackSmall(const uint8_t* packed, uint8_t* bytes, uint32_t count, uint32_t bits);
void PackSmall(const uint8_t* bytes, uint8_t* packed, uint32_t count, uint32_t bits);

// Colour premultiplied by alpha (associated alpha) to colour as it is meant, and back, for
// `colourSamples` samples of `sampleBytes` bytes (1: bytes; 2: native words) per pixel whose
// largest value is `maximum`: c' = c x maximum / a rounded to nearest and limited to maximum (0
// where a is 0); back, c = c' x a / maximum rounded to nearest. With an odd maximum neither
// division meets a tie, so a pixel with c <= a comes back exactly as it was, and inverting c'
// stores a - c.
void Unpremultiply(uint8_t* colour, const uint8_t* alpha, uint32_t width, uint32_t colourSamples,
                   uint32_t sampleBytes, uint32_t maximum);
void Premultiply(uint8_t* colour, const uint8_t* alpha, uint32_t width, uint32_t colourSamples,
                 uint32_t sampleBytes, uint32_t maximum);

// Turns a row of grey samples stored with 0 = white into 0 = black, or back: bilevel bits flip,
// 8-bit samples become 255 - v, 12-bit 4095 - v (words above 4095 are left alone), 16-bit 65535 - v.
void ComplementGrey(uint8_t* row, int32_t pixelType, uint32_t width);

}  // namespace tavenh
