// truncate-inl.h - the low byte of a float's integer part with SIMD (Highway), as TruncateToInt32
// defines the integer part, for the per-target code of the float kernels that work at 8-bit
// precision (invert, posterize, despeckle). Include it after hwy/highway.h in a file compiled once
// per target (hwy/foreach_target.h).

// Per-target include guard: the file is included once for every target.
#if defined(TAV_FRAME_TRUNCATE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAV_FRAME_TRUNCATE_INL_H_
#undef TAV_FRAME_TRUNCATE_INL_H_
#else
#define TAV_FRAME_TRUNCATE_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// (TruncateToInt32(v) & 0xFF) per lane: toward zero, saturating at the 32-bit limits (INT32_MAX
// ends in 0xFF, INT32_MIN in 0), NaN as 0.
template <class DF>
HWY_INLINE hn::Vec<hn::RebindToSigned<DF>> TruncatedLowByte(DF df, hn::Vec<DF> v)
{
    const hn::RebindToSigned<DF> di;
    const auto lowest = hn::Set(df, -2147483648.0f);
    const auto highest = hn::Set(df, 2147483520.0f);  // the largest float below 2^31
    const auto ff = hn::Set(di, 0xFF);
    auto t = hn::ConvertTo(di, hn::Min(hn::Max(v, lowest), highest));
    t = hn::IfThenElse(hn::RebindMask(di, hn::Ge(v, hn::Set(df, 2147483648.0f))), ff, t);
    t = hn::IfThenElseZero(hn::RebindMask(di, hn::Eq(v, v)), t);
    return hn::And(t, ff);
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#endif  // TAV_FRAME_TRUNCATE_INL_H_
