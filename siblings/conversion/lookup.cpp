// lookup.cpp - rows through a 768-byte mapping; wide samples interpolated between its entries
#include "lookup_kernels.h"
#include "simd_switch.h"
#include "tavcnv32.h"

namespace {

// A sample s of a range 0..top, placed on the 256 entries at p = 255 s / top and interpolated
// between its two neighbouring entries; exact for a neutral mapping (it gives s back).
template <uint32_t top>
inline uint16_t MapWide(const uint8_t* map, uint32_t s)
{
    // At most 255 x 65535 = 16711425, well within 32 bits. For top 4095 and s = 100, p is 25500,
    // so i = 6 and f = 930.
    const uint32_t p = 255u * s;
    const uint32_t i = p / top;
    const uint32_t f = p % top;
    const uint32_t lo = map[i];
    // At s = top, i is 255 and f is 0; the limit keeps the read inside the 256 entries.
    const uint32_t hi = map[i < 255 ? i + 1 : 255];
    // The weights add up to top, so dividing by 255 scales the result to 0..top, and the 127
    // rounds to nearest. With neutral entries 6 and 7 the example gives 6 x 3165 + 7 x 930 =
    // 25500, and back to 100.
    return static_cast<uint16_t>((lo * (top - f) + hi * f + 127u) / 255u);
}

template <uint32_t top>
void MapWideRow(uint16_t* dst, const uint16_t* src, const uint8_t* map, uint16_t count)
{
    // `top` doubles as a mask because it is one less than a power of two; for 4095 the upper four
    // bits are dropped.
    for (unsigned i = 0; i < count; ++i) dst[i] = MapWide<top>(map, src[i] & top);
}

template <uint32_t top>
uint16_t* MakeTable(const uint8_t* mapping, uint16_t* table)
{
    if (mapping == nullptr || table == nullptr) return nullptr;
    // The table needs top + 1 entries. The counter is 32 bits wide because a 16-bit one could
    // never exceed 65535.
    for (uint32_t s = 0; s <= top; ++s) table[s] = MapWide<top>(mapping, s);
    return table;
}

}  // namespace

TAV_API(void) TavCnvLutGray8(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    static const auto kernel = tavinternal::SimdEnabled() ? &tavcnv::LutGray8RowSimd : &tavcnv::LutGray8Row;
    kernel(dst, src, mapping, count);
}

TAV_API(void) TavCnvLutRgb24(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    static const auto kernel = tavinternal::SimdEnabled() ? &tavcnv::LutRgb24RowSimd : &tavcnv::LutRgb24Row;
    kernel(dst, src, mapping, count);
}

TAV_API(void) TavCnvLutGray12(uint16_t* dst, const uint16_t* src, const uint8_t* mapping, uint16_t count)
{
    MapWideRow<4095>(dst, src, mapping, count);
}

TAV_API(void) TavCnvLutGray16(uint16_t* dst, const uint16_t* src, const uint8_t* mapping, uint16_t count)
{
    MapWideRow<65535>(dst, src, mapping, count);
}

TAV_API(void)
TavCnvLutFloat(float* dst, const float* src, const uint8_t* mapping, uint16_t count, const double* range)
{
    static const auto kernel = tavinternal::SimdEnabled() ? &tavcnv::LutFloatRowSimd : &tavcnv::LutFloatRow;
    kernel(dst, src, mapping, count, range);
}

TAV_API(uint16_t*) TavCnvMakeTable12(const uint8_t* mapping, uint16_t* table)
{
    return MakeTable<4095>(mapping, table);
}

TAV_API(uint16_t*) TavCnvMakeTable16(const uint8_t* mapping, uint16_t* table)
{
    return MakeTable<65535>(mapping, table);
}

TAV_API(void)
TavCnvLutGray12Table(uint16_t* dst, const uint16_t* src, const uint16_t* table, uint16_t count)
{
    // With a table from TavCnvMakeTable12, this gives the same values as TavCnvLutGray12 without
    // interpolating for each sample.
    for (unsigned i = 0; i < count; ++i) dst[i] = table[src[i] & 0x0FFF];
}

TAV_API(void)
TavCnvLutGray16Table(uint16_t* dst, const uint16_t* src, const uint16_t* table, uint16_t count)
{
    for (unsigned i = 0; i < count; ++i) dst[i] = table[src[i]];
}
