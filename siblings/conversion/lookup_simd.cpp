// lookup_simd.cpp - the 8-bit and float lookups with SIMD (Highway), the twins of those in
// lookup_kernels.cpp: the mapping's tables looked up with byte shuffles; float samples placed and
// interpolated in double precision, operation for operation as the definition does it (the
// build never contracts them into fused multiply-adds, which would round differently)
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "lookup_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cmath>
#include <cstring>

#include "byte_lookup-inl.h"
#include "lookup_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace tavcnv {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Bytes through the tables in turn as far as whole vectors reach; returns how many were done.
size_t LutBytesKernel(uint8_t* dst, const uint8_t* src, size_t count, const uint8_t* const* tables)
{
#if TAV_BYTE_SHUFFLES
    return tavinternal::HWY_NAMESPACE::LookupBytesInTurn(dst, src, count, tables);
#else
    (void)dst, (void)src, (void)count, (void)tables;
    return 0;
#endif
}

// Float samples through the mapping, a vector of doubles at a time: each is placed at
// p = (v - lo) / width x 255 limited to 0..255, and interpolated between entries k = (int)p and
// k + 1 by the fraction p - k; NaN stays as it is. `entry` and `step` are the mapping's entries
// and the differences to their successors, widened for gathering. Returns the samples done.
size_t LutFloatKernel(float* dst, const float* src, size_t count, const int32_t* entry, const int32_t* step,
                      double lo, double width)
{
    size_t c = 0;
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128  // emulated gathers gain nothing
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> df;
    const hn::Rebind<int32_t, decltype(d)> di;
    const size_t n = hn::Lanes(d);
    const auto zero = hn::Zero(d), top = hn::Set(d, 255.0), low = hn::Set(d, lo), range = hn::Set(d, width);
    for (; c + n <= count; c += n) {
        const auto samples = hn::LoadU(df, src + c);
        const auto nan = hn::IsNaN(samples);
        const auto v = hn::PromoteTo(d, samples);
        auto p = hn::Mul(hn::Div(hn::Sub(v, low), range), top);
        p = hn::IfThenElse(hn::Lt(p, zero), zero, hn::IfThenElse(hn::Gt(p, top), top, p));
        p = hn::IfThenElse(hn::IsNaN(p), zero, p);  // a NaN sample's place, unused, indexes the table
        const auto k = hn::DemoteTo(di, p);
        const auto f = hn::Sub(p, hn::PromoteTo(d, k));
        const auto base = hn::PromoteTo(d, hn::GatherIndex(di, entry, k));
        const auto y = hn::Add(base, hn::Mul(hn::PromoteTo(d, hn::GatherIndex(di, step, k)), f));
        const auto mapped = hn::DemoteTo(df, hn::Add(low, hn::Mul(hn::Div(y, top), range)));
        hn::StoreU(hn::IfThenElse(nan, samples, mapped), df, dst + c);
    }
#else
    (void)dst, (void)src, (void)count, (void)entry, (void)step, (void)lo, (void)width;
#endif
    return c;
}

}  // namespace HWY_NAMESPACE
}  // namespace tavcnv
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tavcnv {

HWY_EXPORT(LutBytesKernel);
HWY_EXPORT(LutFloatKernel);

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

void LutFloatRowSimd(float* dst, const float* src, const uint8_t* mapping, uint16_t count,
                     const double* range)
{
    const double lo = range[0];
    const double width = range[1] - range[0];
    const auto d = reinterpret_cast<uintptr_t>(dst), s = reinterpret_cast<uintptr_t>(src);
    // A degenerate range copies; a destination ahead inside the source reads what it wrote.
    if (!(width > 0) || !std::isfinite(width) || (d > s && d < s + count * sizeof(float)))
        return LutFloatRow(dst, src, mapping, count, range);
    int32_t entry[256], step[256];
    for (int k = 0; k < 256; ++k) {
        entry[k] = mapping[k];
        step[k] = mapping[k < 255 ? k + 1 : 255] - mapping[k];
    }
    const size_t done = HWY_DYNAMIC_DISPATCH(LutFloatKernel)(dst, src, count, entry, step, lo, width);
    LutFloatRow(dst + done, src + done, mapping, static_cast<uint16_t>(count - done), range);
}

}  // namespace tavcnv
#endif  // HWY_ONCE
