// invert_simd.cpp - TavInvert's row kernels with SIMD (Highway), the twins of those in invert.cpp
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "invert_simd.cpp"
#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "invert.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Stores of one vector: ordinary, or streaming (past the caches, to an aligned address).
template <bool kStream, class D, class V, typename T>
HWY_INLINE void Put(D d, V v, T* p)
{
    if constexpr (kStream)
        hn::Stream(v, d, p);
    else
        hn::StoreU(v, d, p);
}

// Elements before the first address a streaming store may take, at most `count`.
template <bool kStream, class D, typename T>
HWY_INLINE size_t Head(D d, const T* row, size_t count)
{
    if constexpr (!kStream) return 0;
    const size_t bytes = hn::Lanes(d) * sizeof(T);
    const size_t misaligned = reinterpret_cast<uintptr_t>(row) % bytes;
    return std::min(count, misaligned == 0 ? 0 : (bytes - misaligned) / sizeof(T));
}

// The pattern repeats every three bytes, so three vectors (a multiple of three bytes) are one
// period of it: each of the three takes its own copy of the pattern, shifted to its phase.
template <bool kStream>
void InvertBytesKernel(uint8_t* row, uint32_t count, const uint8_t* pattern)
{
    const hn::ScalableTag<uint8_t> d;
    const size_t n = hn::Lanes(d);
    size_t c = Head<kStream>(d, row, count);
    InvertBytes(row, static_cast<uint32_t>(c), pattern);
    using V = hn::Vec<decltype(d)>;
    V p0, p1, p2;
    if (pattern[0] == pattern[1] && pattern[1] == pattern[2]) {
        p0 = p1 = p2 = hn::Set(d, pattern[0]);  // grey and bilevel rows: one value throughout
    } else {
        HWY_ALIGN uint8_t lanes[3 * HWY_MAX_BYTES];
        for (size_t i = 0, k = c % 3; i < 3 * n; ++i, k = k == 2 ? 0 : k + 1) lanes[i] = pattern[k];
        p0 = hn::Load(d, lanes);
        p1 = hn::Load(d, lanes + n);
        p2 = hn::Load(d, lanes + 2 * n);
    }
    for (; c + 3 * n <= count; c += 3 * n) {
        Put<kStream>(d, hn::Xor(hn::LoadU(d, row + c), p0), row + c);
        Put<kStream>(d, hn::Xor(hn::LoadU(d, row + c + n), p1), row + c + n);
        Put<kStream>(d, hn::Xor(hn::LoadU(d, row + c + 2 * n), p2), row + c + 2 * n);
    }
    if (c + n <= count) {
        Put<kStream>(d, hn::Xor(hn::LoadU(d, row + c), p0), row + c);
        c += n;
        if (c + n <= count) {
            Put<kStream>(d, hn::Xor(hn::LoadU(d, row + c), p1), row + c);
            c += n;
        }
    }
    if constexpr (kStream) hwy::FlushStream();
    // Every lane was given the pattern byte of its own position, so the tail's phase is c mod 3.
    const uint8_t phased[3] = {pattern[c % 3], pattern[(c + 1) % 3], pattern[(c + 2) % 3]};
    InvertBytes(row + c, static_cast<uint32_t>(count - c), phased);
}

// ((~w >> shift) & 0xFF) << shift keeps exactly the complement's bits under the mask 0xFF << shift,
// so one AND-NOT does the whole.
template <int kShift, bool kStream>
void InvertWordsKernel(uint16_t* row, uint32_t count)
{
    const auto scalar = kShift == 4 ? &InvertGray12 : &InvertGray16;
    const hn::ScalableTag<uint16_t> d;
    const size_t n = hn::Lanes(d);
    const auto kept = hn::Set(d, static_cast<uint16_t>(0xFF << kShift));
    size_t c = Head<kStream>(d, row, count);
    scalar(row, static_cast<uint32_t>(c));
    for (; c + n <= count; c += n) Put<kStream>(d, hn::AndNot(hn::LoadU(d, row + c), kept), row + c);
    if constexpr (kStream) hwy::FlushStream();
    scalar(row + c, static_cast<uint32_t>(count - c));
}

// Truncation as TruncateToInt32 defines it: toward zero, saturating, NaN as 0. Only the low
// byte of the integer matters, so values at or above 2^31 need their saturated low byte 0xFF.
template <bool kStream>
void InvertFloatKernel(float* row, uint32_t count)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const size_t n = hn::Lanes(df);
    const auto lowest = hn::Set(df, -2147483648.0f);
    const auto highest = hn::Set(df, 2147483520.0f);  // the largest float below 2^31
    const auto limit = hn::Set(df, 2147483648.0f);
    const auto ff = hn::Set(di, 0xFF);
    size_t c = Head<kStream>(df, row, count);
    InvertFloat(row, static_cast<uint32_t>(c));
    for (; c + n <= count; c += n) {
        const auto v = hn::LoadU(df, row + c);
        auto t = hn::ConvertTo(di, hn::Min(hn::Max(v, lowest), highest));
        t = hn::IfThenElse(hn::RebindMask(di, hn::Ge(v, limit)), ff, t);
        t = hn::IfThenElseZero(hn::RebindMask(di, hn::Eq(v, v)), t);
        Put<kStream>(df, hn::ConvertTo(df, hn::Xor(hn::And(t, ff), ff)), row + c);
    }
    if constexpr (kStream) hwy::FlushStream();
    InvertFloat(row + c, static_cast<uint32_t>(count - c));
}

void InvertBytesStored(uint8_t* row, uint32_t count, const uint8_t* pattern)
{
    InvertBytesKernel<false>(row, count, pattern);
}
void InvertBytesStreamed(uint8_t* row, uint32_t count, const uint8_t* pattern)
{
    InvertBytesKernel<true>(row, count, pattern);
}
void InvertGray12Stored(uint16_t* row, uint32_t count)
{
    InvertWordsKernel<4, false>(row, count);
}
void InvertGray12Streamed(uint16_t* row, uint32_t count)
{
    InvertWordsKernel<4, true>(row, count);
}
void InvertGray16Stored(uint16_t* row, uint32_t count)
{
    InvertWordsKernel<8, false>(row, count);
}
void InvertGray16Streamed(uint16_t* row, uint32_t count)
{
    InvertWordsKernel<8, true>(row, count);
}
void InvertFloatStored(float* row, uint32_t count)
{
    InvertFloatKernel<false>(row, count);
}
void InvertFloatStreamed(float* row, uint32_t count)
{
    InvertFloatKernel<true>(row, count);
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tav {

HWY_EXPORT(InvertBytesStored);
HWY_EXPORT(InvertBytesStreamed);
HWY_EXPORT(InvertGray12Stored);
HWY_EXPORT(InvertGray12Streamed);
HWY_EXPORT(InvertGray16Stored);
HWY_EXPORT(InvertGray16Streamed);
HWY_EXPORT(InvertFloatStored);
HWY_EXPORT(InvertFloatStreamed);

void InvertBytesSimd(uint8_t* row, uint32_t count, const uint8_t pattern[3])
{
    HWY_DYNAMIC_DISPATCH(InvertBytesStored)(row, count, pattern);
}
void InvertBytesStreamSimd(uint8_t* row, uint32_t count, const uint8_t pattern[3])
{
    HWY_DYNAMIC_DISPATCH(InvertBytesStreamed)(row, count, pattern);
}

template <bool kStream>
void InvertBilevelWith(uint8_t* row, uint32_t count, EdgeMasks masks)
{
    if (count <= 2) return InvertBilevel(row, count, masks);
    static const uint8_t all[3] = {0xFF, 0xFF, 0xFF};
    row[0] ^= masks.first;
    (kStream ? InvertBytesStreamSimd : InvertBytesSimd)(row + 1, count - 2, all);
    row[count - 1] ^= masks.last;
}
void InvertBilevelSimd(uint8_t* row, uint32_t count, EdgeMasks masks)
{
    InvertBilevelWith<false>(row, count, masks);
}
void InvertBilevelStreamSimd(uint8_t* row, uint32_t count, EdgeMasks masks)
{
    InvertBilevelWith<true>(row, count, masks);
}

void InvertGray12Simd(uint16_t* row, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(InvertGray12Stored)(row, count);
}
void InvertGray12StreamSimd(uint16_t* row, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(InvertGray12Streamed)(row, count);
}
void InvertGray16Simd(uint16_t* row, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(InvertGray16Stored)(row, count);
}
void InvertGray16StreamSimd(uint16_t* row, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(InvertGray16Streamed)(row, count);
}
void InvertFloatSimd(float* row, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(InvertFloatStored)(row, count);
}
void InvertFloatStreamSimd(float* row, uint32_t count)
{
    HWY_DYNAMIC_DISPATCH(InvertFloatStreamed)(row, count);
}

}  // namespace tav
#endif  // HWY_ONCE
