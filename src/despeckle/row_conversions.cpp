// row_conversions.cpp - despeckle's wide image rows to 8-bit working rows and back, and float
// rows to order keys
#include "row_conversions.h"

#include "frame.h"
#include "median_select.h"

namespace tav {
namespace {

// The cast keeps the low 8 bits of the shifted word: with a shift of 4, 0xABC becomes 0xAB, and a
// sample above 4095 wraps, 0x1234 to 0x23.
template <int kShift>
void LoadWords(uint8_t* work, const uint16_t* samples, uint32_t count)
{
    for (uint32_t x = 0; x < count; ++x) work[x] = static_cast<uint8_t>(samples[x] >> kShift);
}

// The byte is widened to int before the shift, so no high bit is lost: 0xAB becomes 0xAB0 or
// 0xAB00.
template <int kShift>
void StoreWords(uint16_t* samples, const uint8_t* work, uint32_t count)
{
    for (uint32_t x = 0; x < count; ++x) samples[x] = static_cast<uint16_t>(work[x] << kShift);
}

}  // namespace

void LoadGray12(uint8_t* work, const uint16_t* samples, uint32_t count)
{
    LoadWords<4>(work, samples, count);
}
void StoreGray12(uint16_t* samples, const uint8_t* work, uint32_t count)
{
    StoreWords<4>(samples, work, count);
}
void LoadGray16(uint8_t* work, const uint16_t* samples, uint32_t count)
{
    LoadWords<8>(work, samples, count);
}
void StoreGray16(uint16_t* samples, const uint8_t* work, uint32_t count)
{
    StoreWords<8>(samples, work, count);
}

void LoadFloat(uint8_t* work, const float* samples, uint32_t count)
{
    // The mask makes the wrap explicit for negative and large values: -1.5 truncates to -1 and
    // gives 255, 300.7 gives 44.
    for (uint32_t x = 0; x < count; ++x) work[x] = static_cast<uint8_t>(TruncateToInt32(samples[x]) & 0xFF);
}
void StoreFloat(float* samples, const uint8_t* work, uint32_t count)
{
    for (uint32_t x = 0; x < count; ++x) samples[x] = static_cast<float>(work[x]);
}

void LoadFloatKeys(int32_t* keys, const float* samples, uint32_t count)
{
    // The median is then picked by integer comparison, and FloatOfKey turns the chosen key back
    // into a float.
    for (uint32_t x = 0; x < count; ++x) keys[x] = KeyOfFloat(samples[x]);
}

}  // namespace tav
