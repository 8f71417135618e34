// lookup_simd.cpp - the 8-bit lookups with SIMD (Highway), the twins of those in lookup.cpp: the
// mapping's tables looked up with byte shuffles
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lookup_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "byte_lookup-inl.h"
#include "lookup.h"

HWY_BEFORE_NAMESPACE();
namespace tavcnv {
namespace HWY_NAMESPACE {

// Bytes through the tables in turn as far as whole vectors reach; returns how many were done.
size_t LutBytesKernel(uint8_t* dst, const uint8_t* src, size_t count, const uint8_t* const* tables)
{
#if TAV_BYTE_SHUFFLES
    return tav::HWY_NAMESPACE::LookupBytesInTurn(dst, src, count, tables);
#else
    (void)dst, (void)src, (void)count, (void)tables;
    return 0;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace tavcnv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavcnv {

HWY_EXPORT(LutBytesKernel);

void LutGray8RowSimd(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    const uint8_t* const tables[3] = {mapping, mapping, mapping};
    const auto done = static_cast<uint16_t>(HWY_DYNAMIC_DISPATCH(LutBytesKernel)(dst, src, count, tables));
    LutGray8Row(dst + done, src + done, mapping, static_cast<uint16_t>(count - done));
}

void LutRgb24RowSimd(uint8_t* dst, const uint8_t* src, const uint8_t* mapping, uint16_t count)
{
    // Three tables at different addresses: the kernel stops at a whole pixel.
    const uint8_t* const tables[3] = {mapping, mapping + 256, mapping + 512};
    const size_t done = HWY_DYNAMIC_DISPATCH(LutBytesKernel)(dst, src, 3 * size_t{count}, tables);
    LutRgb24Row(dst + done, src + done, mapping, static_cast<uint16_t>(count - done / 3));
}

}  // namespace tavcnv
#endif  // HWY_ONCE
