// lookup.cpp - rows through a 768-byte mapping; wide samples interpolated between its entries
#include <cmath>
#include <cstring>

#include "lookup.h"
#include "simd.h"
#include "tavcnv32.h"

namespace {

// A sample s of a range 0..top, placed on the 256 entries at p = 255 s / top and interpolated
// between its two neighbouring entries; exact for a neutral mapping (it gives s back).
template <uint32_t top>
inline uint16_t MapWide(const uint8_t* map, uint32_t s)
{
    const uint32_t p = 255u * s;
    const uint32_t i = p / top;
    const uint32_t f = p % top;
    const uint32_t lo = map[i];
    const uint32_t hi = map[i < 255 ? i + 1 : 255];
    return static_cast<uint16_t>((lo * (top - f) + hi * f + 127u) / 255u);
}

template <uint32_t top>
void MapWideRow(uint16_t* dst, const uint16_t* src, const uint8_t* map, uint16_t count)
{
    for (unsigned i = 0; i < count; ++i) dst[i] = MapWide<top>(map, src[i] & top);
}

template <uint32_t top>
uint16_t* MakeTable(const uint8_t* mapping, uint16_t* table)
{
    if (mapping == nullptr || table == nullptr) return nullptr;
    for (uint32_t s = 0; s <= top; ++s) table[s] = MapWide<top>(mapping, s);
    return table;
}

}  // namespace

namespace tavcnv {

void LutGray8Row(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    for (unsigned i = 0; i < count; ++i) dst[i] = mapping[src[i]];
}

void LutRgb24Row(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    for (unsigned i = 0; i < count; ++i, dst += 3, src += 3) {
        dst[0] = mapping[src[0]];
        dst[1] = mapping[256 + src[1]];
        dst[2] = mapping[512 + src[2]];
    }
}

void LutFloatRow(float* dst, const float* src, const uint8_t* mapping, uint16_t count, const double* range)
{
    const double lo = range[0];
    const double width = range[1] - range[0];
    if (!(width > 0) || !std::isfinite(width)) {
        if (dst != src) std::memmove(dst, src, count * sizeof(float));
        return;
    }
    for (unsigned i = 0; i < count; ++i) {
        const float v = src[i];
        if (std::isnan(v)) {
            dst[i] = v;
            continue;
        }
        double p = (v - lo) / width * 255.0;
        p = p < 0 ? 0 : (p > 255 ? 255 : p);
        const int k = static_cast<int>(p);  // 0..255, p is limited above
        const double f = p - k;
        const double y = mapping[k] + (mapping[k < 255 ? k + 1 : 255] - mapping[k]) * f;
        dst[i] = static_cast<float>(lo + y / 255.0 * width);
    }
}

}  // namespace tavcnv

TAV_API(void) TavCnvLutGray8(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    static const auto kernel = tav::Pick(&tavcnv::LutGray8Row, &tavcnv::LutGray8RowSimd);
    kernel(dst, src, mapping, count);
}

TAV_API(void) TavCnvLutRgb24(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    static const auto kernel = tav::Pick(&tavcnv::LutRgb24Row, &tavcnv::LutRgb24RowSimd);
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
    static const auto kernel = tav::Pick(&tavcnv::LutFloatRow, &tavcnv::LutFloatRowSimd);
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
    for (unsigned i = 0; i < count; ++i) dst[i] = table[src[i] & 0x0FFF];
}

TAV_API(void)
TavCnvLutGray16Table(uint16_t* dst, const uint16_t* src, const uint16_t* table, uint16_t count)
{
    for (unsigned i = 0; i < count; ++i) dst[i] = table[src[i]];
}
