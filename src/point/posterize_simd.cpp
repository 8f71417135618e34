// posterize_simd.cpp - TavPosterize's row kernels with SIMD (Highway), the twins of those in
// posterize.cpp: the levels looked up with byte shuffles
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "posterize_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cfloat>

#include "byte_lookup-inl.h"
#include "posterize.h"
#include "truncate-inl.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
#if TAV_BYTE_SHUFFLES
using tavinternal::HWY_NAMESPACE::LookupBytes;
using tavinternal::HWY_NAMESPACE::LookupBytesInTurn;
#endif

// Each kernel does what whole vectors reach and returns how many elements that was; the scalar
// definition does the rest.

size_t PosterizeBytesKernel(uint8_t* row, uint32_t count, const uint8_t* const* tables)
{
#if TAV_BYTE_SHUFFLES
    return LookupBytesInTurn(row, row, count, tables);
#else
    (void)row, (void)count, (void)tables;
    return 0;
#endif
}

// Two vectors of words give one vector of 8-bit samples, looked up at once and spread back.
template <int kShift>
size_t PosterizeWordsKernel(uint16_t* row, uint32_t count, const uint8_t* levels)
{
    size_t c = 0;
#if TAV_BYTE_SHUFFLES
    const hn::ScalableTag<uint16_t> d;
    const hn::Repartition<uint8_t, decltype(d)> d8;
    const hn::Half<decltype(d8)> d8h;
    const size_t n = hn::Lanes(d);
    const auto low = hn::Set(d, 0xFF);
    for (; c + 2 * n <= count; c += 2 * n) {
        const auto first = hn::And(hn::ShiftRight<kShift>(hn::LoadU(d, row + c)), low);
        const auto second = hn::And(hn::ShiftRight<kShift>(hn::LoadU(d, row + c + n)), low);
        const auto samples = hn::ConcatEven(d8, hn::BitCast(d8, second), hn::BitCast(d8, first));
        const auto posterized = LookupBytes(d8, levels, samples);
        hn::StoreU(hn::ShiftLeft<kShift>(hn::PromoteTo(d, hn::LowerHalf(d8h, posterized))), d, row + c);
        hn::StoreU(hn::ShiftLeft<kShift>(hn::PromoteTo(d, hn::UpperHalf(d8h, posterized))), d, row + c + n);
    }
#else
    (void)row, (void)count, (void)levels;
#endif
    return c;
}

size_t PosterizeGray12Kernel(uint16_t* row, uint32_t count, const uint8_t* levels)
{
    return PosterizeWordsKernel<4>(row, count, levels);
}
size_t PosterizeGray16Kernel(uint16_t* row, uint32_t count, const uint8_t* levels)
{
    return PosterizeWordsKernel<8>(row, count, levels);
}

// Four vectors of floats give one vector of 8-bit samples (the low byte of each integer part,
// which fits a byte, so demoting keeps it), looked up at once and spread back as whole floats.
size_t PosterizeFloatKernel(float* row, uint32_t count, const uint8_t* levels)
{
    size_t c = 0;
#if TAV_BYTE_SHUFFLES
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(df)> d8q;  // a quarter vector of bytes
    const hn::Twice<decltype(d8q)> d8h;           // half a vector
    const hn::Twice<decltype(d8h)> d8;            // a whole vector
    const hn::Rebind<uint32_t, decltype(df)> du;
    const size_t n = hn::Lanes(df);
    const auto sample = [&](size_t k) {
        return hn::DemoteTo(d8q, TruncatedLowByte(df, hn::LoadU(df, row + c + k * n)));
    };
    const auto store = [&](size_t k, hn::Vec<decltype(d8q)> level) {
        hn::StoreU(hn::ConvertTo(df, hn::BitCast(di, hn::PromoteTo(du, level))), df, row + c + k * n);
    };
    for (; c + 4 * n <= count; c += 4 * n) {
        const auto samples =
            hn::Combine(d8, hn::Combine(d8h, sample(3), sample(2)), hn::Combine(d8h, sample(1), sample(0)));
        const auto posterized = LookupBytes(d8, levels, samples);
        const auto low = hn::LowerHalf(d8h, posterized), high = hn::UpperHalf(d8h, posterized);
        store(0, hn::LowerHalf(d8q, low));
        store(1, hn::UpperHalf(d8q, low));
        store(2, hn::LowerHalf(d8q, high));
        store(3, hn::UpperHalf(d8q, high));
    }
#else
    (void)row, (void)count, (void)levels;
#endif
    return c;
}

// Full width: the kept bits ORed with their copies shifted down by bits, 2 x bits, ...
size_t PosterizeWordsFullKernel(uint16_t* row, uint32_t count, uint32_t bits, uint32_t width)
{
    const hn::ScalableTag<uint16_t> d;
    const size_t n = hn::Lanes(d);
    const auto keep = hn::Set(d, static_cast<uint16_t>(((1u << bits) - 1) << (width - bits)));
    const int step = static_cast<int>(bits);
    size_t c = 0;
    for (; c + n <= count; c += n) {
        const auto kept = hn::And(hn::LoadU(d, row + c), keep);
        auto level = kept;
        for (int shift = step; shift < static_cast<int>(width); shift += step)
            level = hn::Or(level, hn::ShiftRightSame(kept, shift));
        hn::StoreU(level, d, row + c);
    }
    return c;
}

// Full width on floats, in double lanes, each step as FloatLevel writes it. Rows whose range ends
// lie beyond the floats, or that have no range to spread over, go the scalar way.
size_t PosterizeFloatFullKernel(float* row, uint32_t count, const FloatLevels& levels)
{
    const double low = levels.low, high = levels.high;
    if (!(high > low) || !(low >= -FLT_MAX) || !(high <= FLT_MAX)) return 0;
    const hn::ScalableTag<double> d;
    const hn::Rebind<float, decltype(d)> df;
    const size_t n = hn::Lanes(d);
    const double topLevel = static_cast<double>((uint32_t{1} << levels.bits) - 1);
    const auto lo = hn::Set(d, low), hi = hn::Set(d, high), span = hn::Set(d, high - low);
    const auto top = hn::Set(d, topLevel), parts = hn::Set(d, topLevel + 1), one = hn::Set(d, 1.0);
    const auto zero = hn::Zero(d);
    size_t c = 0;
    for (; c + n <= count; c += n) {
        const auto samples = hn::LoadU(df, row + c);
        const auto v = hn::PromoteTo(d, samples);
        const auto scaled = hn::Mul(hn::Div(hn::Sub(v, lo), span), parts);
        // Below 1 (a NaN included) is part 0; from the top part on, the top part.
        auto part = hn::IfThenElse(hn::Ge(scaled, top), top, hn::Floor(scaled));
        part = hn::IfThenElse(hn::Ge(scaled, one), part, zero);
        auto level = hn::Add(lo, hn::Div(hn::Mul(span, part), top));
        level = hn::IfThenElse(hn::Eq(part, zero), lo, hn::IfThenElse(hn::Eq(part, top), hi, level));
        // A NaN keeps its own bits.
        const auto isNumber = hn::Eq(samples, samples);
        hn::StoreU(hn::IfThenElse(isNumber, hn::DemoteTo(df, level), samples), df, row + c);
    }
    return c;
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tav {

HWY_EXPORT(PosterizeBytesKernel);
HWY_EXPORT(PosterizeGray12Kernel);
HWY_EXPORT(PosterizeGray16Kernel);
HWY_EXPORT(PosterizeFloatKernel);
HWY_EXPORT(PosterizeWordsFullKernel);
HWY_EXPORT(PosterizeFloatFullKernel);

void PosterizeBytesSimd(uint8_t* row, uint32_t count, const uint8_t* const tables[3])
{
    const auto done = static_cast<uint32_t>(HWY_DYNAMIC_DISPATCH(PosterizeBytesKernel)(row, count, tables));
    const uint8_t* const phased[3] = {tables[done % 3], tables[(done + 1) % 3], tables[(done + 2) % 3]};
    PosterizeBytes(row + done, count - done, phased);
}

void PosterizeWordsSimd(uint16_t* row, uint32_t count, const uint8_t levels[256], unsigned shift)
{
    size_t done = 0;
    if (shift == 4) done = HWY_DYNAMIC_DISPATCH(PosterizeGray12Kernel)(row, count, levels);
    if (shift == 8) done = HWY_DYNAMIC_DISPATCH(PosterizeGray16Kernel)(row, count, levels);
    PosterizeWords(row + done, count - static_cast<uint32_t>(done), levels, shift);
}

void PosterizeFloatSimd(float* row, uint32_t count, const uint8_t levels[256])
{
    const auto done = static_cast<uint32_t>(HWY_DYNAMIC_DISPATCH(PosterizeFloatKernel)(row, count, levels));
    PosterizeFloat(row + done, count - done, levels);
}

void PosterizeWordsFullSimd(uint16_t* row, uint32_t count, uint32_t bits, uint32_t width)
{
    const auto done =
        static_cast<uint32_t>(HWY_DYNAMIC_DISPATCH(PosterizeWordsFullKernel)(row, count, bits, width));
    PosterizeWordsFull(row + done, count - done, bits, width);
}

void PosterizeFloatFullSimd(float* row, uint32_t count, const FloatLevels& levels)
{
    const auto done =
        static_cast<uint32_t>(HWY_DYNAMIC_DISPATCH(PosterizeFloatFullKernel)(row, count, levels));
    PosterizeFloatFull(row + done, count - done, levels);
}

}  // namespace tav
#endif  // HWY_ONCE
