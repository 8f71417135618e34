// row_workers_simd.cpp - the neighbourhood filters' row workers with SIMD (Highway), the twins
// of those in row_workers.cpp
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "row_workers_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>

#include "row_workers.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// 8-bit samples are computed in 16-bit lanes, 16-bit samples in 32-bit lanes: a vector of the
// wide lanes is filled from half a vector of samples and stored back to one.
using D16 = hn::ScalableTag<int16_t>;
using DU16 = hn::RebindToUnsigned<D16>;
using D32 = hn::ScalableTag<int32_t>;
using V16 = hn::Vec<D16>;
using V32 = hn::Vec<D32>;

// The loads and stores of a descriptor of wide lanes d: the full vectors, or fewer lanes for a
// row narrower than a vector.
template <class D>
HWY_INLINE hn::Vec<D> Load8In(D d, const uint8_t* p)
{
    return hn::PromoteTo(d, hn::LoadU(hn::Rebind<uint8_t, D>(), p));
}
template <class D>
HWY_INLINE hn::Vec<D> Load16In(D d, const uint16_t* p)
{
    return hn::PromoteTo(d, hn::LoadU(hn::Rebind<uint16_t, D>(), p));
}
// Results already within 0..255 or 0..65535 (8-bit: demoting saturates to 0..255, which is the
// limit the definition applies).
template <class D>
HWY_INLINE void Store8In(D /*d*/, hn::Vec<D> v, uint8_t* p)
{
    const hn::Rebind<uint8_t, D> d8;
    hn::StoreU(hn::DemoteTo(d8, v), d8, p);
}
template <class D>
HWY_INLINE void Store16In(D /*d*/, hn::Vec<D> v, uint16_t* p)
{
    const hn::Rebind<uint16_t, D> dw;
    hn::StoreU(hn::DemoteTo(dw, v), dw, p);
}

HWY_INLINE V16 Load8(const uint8_t* p)
{
    return Load8In(D16(), p);
}
HWY_INLINE V32 Load16(const uint16_t* p)
{
    return Load16In(D32(), p);
}
HWY_INLINE void Store8(V16 v, uint8_t* p)
{
    Store8In(D16(), v, p);
}
HWY_INLINE void Store16(V32 v, uint16_t* p)
{
    Store16In(D32(), v, p);
}

// The 128-bit descriptors of the same lanes, for rows narrower than a full vector.
using D16Narrow = hn::CappedTag<int16_t, 8>;
using D32Narrow = hn::CappedTag<int32_t, 4>;

// Rows are walked a vector of n outputs at a time, at i = 0, n, 2n, ...; a row that does not
// end on a whole vector ends with one more, overlapping, that ends at count: outputs depend on
// the input rows alone, so the ones computed twice come out the same. The start of the vector
// after the one at i (count or beyond: none):
HWY_INLINE size_t NextVector(size_t i, size_t n, size_t count)
{
    return i + n < count && i + 2 * n > count ? count - n : i + n;
}
// How many outputs the walk makes: all of them, or none when the row is shorter than a vector.
HWY_INLINE size_t Walked(size_t n, size_t count)
{
    return count < n ? 0 : count;
}

// --- Weighted sum ---------------------------------------------------------------------------

template <class V>
struct Coefficients {
    V k[9];
};

template <class D>
HWY_INLINE Coefficients<hn::Vec<D>> CoefficientsOf(D d, const FilterKernel& kernel)
{
    Coefficients<hn::Vec<D>> c;
    for (int j = 0; j < 9; ++j) c.k[j] = hn::Set(d, static_cast<hn::TFromD<D>>(kernel.coeff[j]));
    return c;
}

// The weighted sum at output index i, the terms added in the definition's order.
template <class V, typename S, class Load>
HWY_INLINE V SumAt(const Coefficients<V>& c, const S* above, const S* row, const S* below, size_t i,
                   Load load)
{
    V r = hn::Mul(c.k[0], load(above + i));
    r = hn::Add(r, hn::Mul(c.k[1], load(above + i + 1)));
    r = hn::Add(r, hn::Mul(c.k[2], load(above + i + 2)));
    r = hn::Add(r, hn::Mul(c.k[3], load(row + i)));
    r = hn::Add(r, hn::Mul(c.k[4], load(row + i + 1)));
    r = hn::Add(r, hn::Mul(c.k[5], load(row + i + 2)));
    r = hn::Add(r, hn::Mul(c.k[6], load(below + i)));
    r = hn::Add(r, hn::Mul(c.k[7], load(below + i + 1)));
    return hn::Add(r, hn::Mul(c.k[8], load(below + i + 2)));
}

// Whether the eight neighbours share one coefficient (sharpen, blur, Laplace).
inline bool IsRing(const FilterKernel& kernel)
{
    const int8_t* k = kernel.coeff;
    return k[0] == k[1] && k[1] == k[2] && k[2] == k[3] && k[3] == k[5] && k[5] == k[6] && k[6] == k[7] &&
           k[7] == k[8];
}

// The weighted sum of such a kernel: the neighbours added first and weighed once, the centre
// beside them; two coefficients held instead of nine. The integer members take it only where no
// partial sum in any order leaves their lanes' range, so the order of the terms changes nothing.
template <class V, typename S, class Load>
HWY_INLINE V RingSumAt(V ring, V centre, const S* above, const S* row, const S* below, size_t i, Load load)
{
    const V top = hn::Add(hn::Add(load(above + i), load(above + i + 1)), load(above + i + 2));
    const V bottom = hn::Add(hn::Add(load(below + i), load(below + i + 1)), load(below + i + 2));
    const V sides = hn::Add(load(row + i), load(row + i + 2));
    return hn::Add(hn::Mul(ring, hn::Add(hn::Add(top, bottom), sides)), hn::Mul(centre, load(row + i + 1)));
}

// The sums of one row by the kernel's own form: the ring's two coefficients, or all nine.
template <class V>
struct SumForm {
    bool ring;
    V ringCoefficient, centre;
    Coefficients<V> c;
};

template <class D>
HWY_INLINE SumForm<hn::Vec<D>> SumFormOf(D d, const FilterKernel& kernel)
{
    using T = hn::TFromD<D>;
    return {IsRing(kernel), hn::Set(d, static_cast<T>(kernel.coeff[0])),
            hn::Set(d, static_cast<T>(kernel.coeff[4])), CoefficientsOf(d, kernel)};
}

// Calls walk with std::true_type for a ring kernel, std::false_type for any other: the row's
// loop is made once for each form.
template <class V, class Walk>
HWY_INLINE void ByForm(const SumForm<V>& form, Walk walk)
{
    if (form.ring)
        walk(std::true_type());
    else
        walk(std::false_type());
}

template <bool kRing, class V, typename S, class Load>
HWY_INLINE V FormSumAt(const SumForm<V>& form, const S* above, const S* row, const S* below, size_t i,
                       Load load)
{
    if constexpr (kRing)
        return RingSumAt(form.ringCoefficient, form.centre, above, row, below, i, load);
    else
        return SumAt(form.c, above, row, below, i, load);
}

// Signed division truncating toward zero of 16-bit values by d (2 .. 32767): |r| is divided
// with a multiply-high, |r| < 2^15, and the sign put back. With l = ceil(log2 d) and
// m = floor(2^(15 + l) / d) + 1 (below 2^16), floor(a m / 2^(15 + l)) = floor(a / d) for every
// a < 2^15: the error a (m d - 2^(15 + l)) / (d 2^(15 + l)) stays below 1 / d.
struct Reciprocal16 {
    uint16_t multiplier;
    int shift;  // l - 1
};

inline Reciprocal16 ReciprocalOf(int32_t d)
{
    int l = 0;
    while ((int32_t{1} << l) < d) ++l;
    const uint64_t m = (uint64_t{1} << (15 + l)) / static_cast<uint64_t>(d) + 1;
    return {static_cast<uint16_t>(m), l - 1};
}

template <class V>
HWY_INLINE V DivideTruncating(V r, hn::Vec<hn::RebindToUnsigned<hn::DFromV<V>>> multiplier, int shift)
{
    const hn::DFromV<V> d;
    const hn::RebindToUnsigned<decltype(d)> du;
    const auto q = hn::ShiftRightSame(hn::MulHigh(hn::BitCast(du, hn::Abs(r)), multiplier), shift);
    const V sign = hn::ShiftRight<15>(r);  // 0 or -1
    return hn::Sub(hn::Xor(hn::BitCast(d, q), sign), sign);
}

// One row of 8-bit weighted sums in vectors of D (16-bit lanes): every output when the row
// holds at least a vector of them, else none.
template <ResultMapping M, class D>
void WeightedSum8(D d, uint8_t* dst, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                  const FilterKernel& kernel, size_t count, size_t& done)
{
    using V = hn::Vec<D>;
    const size_t n = hn::Lanes(d);
    const bool divides = kernel.divisor > 1;
    const Reciprocal16 reciprocal = ReciprocalOf(divides ? kernel.divisor : 2);
    const auto multiplier = hn::Set(hn::RebindToUnsigned<D>(), reciprocal.multiplier);
    // The mapping saturates in 16 bits; anything it saturates lies far outside 0..255, where
    // the limit puts it anyway.
    const V top = hn::Set(d, 255), middle = hn::Set(d, 128);
    const SumForm<V> form = SumFormOf(d, kernel);
    const auto load = [d](const uint8_t* p) { return Load8In(d, p); };
    ByForm(form, [&](auto ring) {
        for (size_t i = 0; i + n <= count; i = NextVector(i, n, count)) {
            V r = FormSumAt<decltype(ring)::value>(form, above, row, below, i, load);
            if (divides) r = DivideTruncating(r, multiplier, reciprocal.shift);
            if constexpr (M == ResultMapping::Inverted) r = hn::SaturatedSub(top, r);
            if constexpr (M == ResultMapping::Offset) r = hn::SaturatedAdd(r, middle);
            Store8In(d, r, dst + i);
        }
    });
    done = Walked(n, count);
}

// The same for 16-bit samples, in vectors of D (32-bit lanes).
template <ResultMapping M, class D>
void WeightedSum16(D d, uint16_t* dst, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                   const FilterKernel& kernel, int32_t bits, size_t count, size_t& done)
{
    using V = hn::Vec<D>;
    const hn::RebindToFloat<D> df;
    const size_t n = hn::Lanes(d);
    const bool divides = kernel.divisor > 1;
    const auto divisor = hn::Set(df, static_cast<float>(kernel.divisor));
    const V zero = hn::Zero(d), top = hn::Set(d, (1 << bits) - 1), middle = hn::Set(d, 1 << (bits - 1));
    // No partial sum of nine 16-bit samples with 8-bit coefficients, in any order, leaves 32 bits.
    const SumForm<V> form = SumFormOf(d, kernel);
    const auto load = [d](const uint16_t* p) { return Load16In(d, p); };
    ByForm(form, [&](auto ring) {
        for (size_t i = 0; i + n <= count; i = NextVector(i, n, count)) {
            V r = FormSumAt<decltype(ring)::value>(form, above, row, below, i, load);
            // Exact: |r| < 2^24 and the divisor below 2^24 (checked by the caller), so the rounded
            // float quotient never reaches the next integer, and converting truncates toward zero.
            if (divides) r = hn::ConvertTo(d, hn::Div(hn::ConvertTo(df, r), divisor));
            if constexpr (M == ResultMapping::Inverted) r = hn::Sub(top, r);
            if constexpr (M == ResultMapping::Offset) r = hn::Add(r, middle);
            Store16In(d, hn::Min(hn::Max(r, zero), top), dst + i);
        }
    });
    done = Walked(n, count);
}

int32_t SumOfMagnitudes(const FilterKernel& kernel)
{
    int32_t sum = 0;
    for (int8_t k : kernel.coeff) sum += k < 0 ? -k : k;
    return sum;
}

template <class Row>
void ByMapping(ResultMapping mapping, Row row)
{
    switch (mapping) {
    case ResultMapping::None: row(std::integral_constant<ResultMapping, ResultMapping::None>()); break;
    case ResultMapping::Inverted:
        row(std::integral_constant<ResultMapping, ResultMapping::Inverted>());
        break;
    case ResultMapping::Offset: row(std::integral_constant<ResultMapping, ResultMapping::Offset>()); break;
    }
}

void KernelSum8Kernel(uint8_t* dst, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                      int32_t count, const FilterPlan& plan)
{
    size_t done = 0;
    const FilterKernel& kernel = plan.kernel;
    // 16-bit lanes hold every partial sum when 255 x sum |coefficient| fits them.
    if (plan.hasKernel && count > 0 && 255 * SumOfMagnitudes(kernel) <= 32767 && kernel.divisor <= 32767) {
        ByMapping(plan.mapping, [&](auto mapping) {
            constexpr ResultMapping M = decltype(mapping)::value;
            const auto samples = static_cast<size_t>(count);
            WeightedSum8<M>(D16(), dst, above, row, below, kernel, samples, done);
            // A row narrower than a vector (a small region's) in 128-bit vectors.
            if (done == 0) WeightedSum8<M>(D16Narrow(), dst, above, row, below, kernel, samples, done);
        });
    }
    const auto rest = static_cast<int32_t>(done);
    KernelSum8(dst + rest, above + rest, row + rest, below + rest, count - rest, plan);
}

void KernelSum16Kernel(uint16_t* dst, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                       int32_t count, const FilterPlan& plan)
{
    size_t done = 0;
    const FilterKernel& kernel = plan.kernel;
    const int32_t bits = std::clamp(plan.bitDepth, 8, 16);
    // No sum of 16-bit samples overflows 32 bits; one that divides must stay below 2^24.
    const bool exact =
        kernel.divisor <= 1 || (int64_t{(1 << bits) - 1} * SumOfMagnitudes(kernel) < (int64_t{1} << 24) &&
                                kernel.divisor < (1 << 24));
    if (plan.hasKernel && count > 0 && exact) {
        ByMapping(plan.mapping, [&](auto mapping) {
            constexpr ResultMapping M = decltype(mapping)::value;
            const auto samples = static_cast<size_t>(count);
            WeightedSum16<M>(D32(), dst, above, row, below, kernel, bits, samples, done);
            if (done == 0) WeightedSum16<M>(D32Narrow(), dst, above, row, below, kernel, bits, samples, done);
        });
    }
    const auto rest = static_cast<int32_t>(done);
    KernelSum16(dst + rest, above + rest, row + rest, below + rest, count - rest, plan);
}

// Float samples in double lanes, summed in the definition's order. A float times an 8-bit
// coefficient is exact in a double (24 + 8 bits), so a fused multiply-add, which rounds the exact
// sum of the product and the partial sum once, rounds exactly what a product and a sum rounded
// one after the other give: the same bits, in half the instructions.
using DF64 = hn::ScalableTag<double>;
using DFS = hn::Rebind<float, DF64>;  // the samples of a double vector
using VF64 = hn::Vec<DF64>;

// Whether MulAdd is one fused instruction on this target (rounded once).
#if HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL) && \
    !defined(HWY_DISABLE_BMI2_FMA)
constexpr bool kFusedMulAdd = true;
#else
constexpr bool kFusedMulAdd = false;
#endif

HWY_INLINE VF64 LoadFloat(const float* p)
{
    return hn::PromoteTo(DF64(), hn::LoadU(DFS(), p));
}
HWY_INLINE VF64 LoadWidened(const double* p)
{
    return hn::LoadU(DF64(), p);
}

// The nearest float, an infinity beyond the largest float plus half its last step, as the
// scalar definition says it; converting lanes may saturate at the largest float instead.
HWY_INLINE void StoreNearestFloat(VF64 v, float* p)
{
    const DF64 d;
    const DFS df;
    const VF64 largest = hn::Set(d, static_cast<double>(FLT_MAX));
    if (hn::AllTrue(d, hn::Le(hn::Abs(v), largest))) {  // the usual case: all within the float range
        hn::StoreU(hn::DemoteTo(df, v), df, p);
        return;
    }
    const VF64 roundsToInfinity = hn::Set(d, 0x1.ffffffp127);
    const auto inRange = hn::DemoteTo(df, hn::Min(hn::Max(v, hn::Neg(largest)), largest));
    const VF64 sign = hn::IfThenElseZero(hn::Ge(v, roundsToInfinity), hn::Set(d, 1.0));
    const VF64 negative = hn::IfThenElseZero(hn::Le(v, hn::Neg(roundsToInfinity)), hn::Set(d, -1.0));
    const auto beyond = hn::DemoteTo(df, hn::Add(sign, negative));  // 1, -1 or 0
    const auto infinity = hn::Set(df, std::numeric_limits<float>::infinity());
    auto result = hn::IfThenElse(hn::Eq(beyond, hn::Set(df, 1.0f)), infinity, inRange);
    result = hn::IfThenElse(hn::Eq(beyond, hn::Set(df, -1.0f)), hn::Neg(infinity), result);
    // A NaN (a NaN top) is not in range: it passes the limits above as the scalar conversion
    // passes it.
    result =
        hn::IfThenElse(hn::Eq(hn::DemoteTo(df, hn::IfThenElseZero(hn::Not(hn::Eq(v, v)), hn::Set(d, 1.0))),
                              hn::Set(df, 1.0f)),
                       hn::DemoteTo(df, v), result);
    hn::StoreU(result, df, p);
}

// r / d rounded to nearest, for an integer divisor d > 1, without a division where multiply-adds
// are fused. q = r y with y the rounded 1 / d is within 1.5 units in the last place of r / d, so
// the remainder e = r - q d is exact (a multiple of q's last place, at most 1.5 d of them), and
// q + e y differs from r / d by at most 1.5 last places x 2^-53, while r / d lies at least
// 1 / (2 d) of a last place from every midpoint between doubles (r and d m are multiples of
// half of q's last place, for a midpoint m): q + e y, rounded once, is r / d rounded. A zero
// remainder means q is the quotient already (and keeps the sign of a zero r); an infinite or
// NaN r gives a NaN remainder, and q is then the quotient too.
struct FloatDivisor {
    VF64 d, reciprocal;
};

HWY_INLINE VF64 Divide(VF64 r, const FloatDivisor& divisor)
{
    if constexpr (kFusedMulAdd) {
        const DF64 d;
        const VF64 q = hn::Mul(r, divisor.reciprocal);
        const VF64 e = hn::NegMulAdd(q, divisor.d, r);
        const VF64 corrected = hn::MulAdd(e, divisor.reciprocal, q);
        return hn::IfThenElse(hn::And(hn::Ne(e, hn::Zero(d)), hn::Eq(e, e)), corrected, q);
    } else {
        return hn::Div(r, divisor.d);
    }
}

// kCount weighted sums at i, i + n, ... side by side, each with the terms added in the
// definition's order, each product added to its partial sum by one multiply-add (see above: the
// same bits as a product and a sum). Each sum is a chain of nine dependent operations; several
// chains in flight keep the multiply-add units busy while each waits on itself. 32-bit code has
// eight vector registers, which the nine coefficients already outnumber: two chains there.
constexpr size_t kChains = HWY_ARCH_X86_32 ? 2 : 4;

template <size_t kCount>
HWY_INLINE void FloatSumsAt(const Coefficients<VF64>& c, const double* above, const double* row,
                            const double* below, size_t i, size_t n, VF64 (&r)[kCount])
{
    const double* rows[3] = {above, row, below};
    for (size_t s = 0; s < kCount; ++s) r[s] = hn::Mul(c.k[0], LoadWidened(above + i + s * n));
    for (int j = 1; j < 9; ++j) {
        const double* p = rows[j / 3] + i + j % 3;
        for (size_t s = 0; s < kCount; ++s) r[s] = hn::MulAdd(c.k[j], LoadWidened(p + s * n), r[s]);
    }
}

template <ResultMapping M>
void WeightedSumFloat(float* dst, const double* above, const double* row, const double* below,
                      const FilterPlan& plan, size_t count, size_t& done)
{
    const DF64 d;
    const size_t n = hn::Lanes(d);
    const Coefficients<VF64> c = CoefficientsOf(d, plan.kernel);
    const bool divides = plan.kernel.divisor > 1;
    const auto divisorValue = static_cast<double>(plan.kernel.divisor);
    const FloatDivisor divisor{hn::Set(d, divisorValue), hn::Set(d, 1.0 / divisorValue)};
    const VF64 bottom = hn::Set(d, plan.rangeMin), top = hn::Set(d, plan.rangeMax);
    const VF64 middle = hn::Set(d, plan.rangeMin + (plan.rangeMax - plan.rangeMin) / 2);
    // Every limited result is the top, the bottom or lies between them: when both are floats,
    // so is every result, and converting lanes rounds it to the nearest float as it is.
    const bool withinFloats = std::abs(plan.rangeMin) <= FLT_MAX && std::abs(plan.rangeMax) <= FLT_MAX;
    const auto finish = [&](VF64 r, float* out) {
        if (divides) r = Divide(r, divisor);  // dividing by 1 would change nothing, not even a NaN
        if constexpr (M == ResultMapping::Inverted) r = hn::Sub(top, r);
        if constexpr (M == ResultMapping::Offset) r = hn::Add(r, middle);
        // A NaN, which is not at most the top, becomes the top.
        r = hn::IfThenElse(hn::Not(hn::Le(r, top)), top, hn::IfThenElse(hn::Lt(r, bottom), bottom, r));
        if (withinFloats)
            hn::StoreU(hn::DemoteTo(DFS(), r), DFS(), out);
        else
            StoreNearestFloat(r, out);
    };
    size_t i = 0;
    for (; i + kChains * n <= count; i += kChains * n) {
        VF64 r[kChains];
        FloatSumsAt(c, above, row, below, i, n, r);
        for (size_t s = 0; s < kChains; ++s) finish(r[s], dst + i + s * n);
    }
    // The vector that ends the row may overlap the last turn (see NextVector).
    if (i < count && count >= n) i = std::min(i, count - n);
    for (; i + n <= count; i = NextVector(i, n, count)) {
        VF64 r[1];
        FloatSumsAt(c, above, row, below, i, n, r);
        finish(r[0], dst + i);
    }
    done = Walked(n, count);
}

void KernelSumWideKernel(float* dst, const double* above, const double* row, const double* below,
                         int32_t count, const FilterPlan& plan)
{
    size_t done = 0;
    if (plan.hasKernel && count > 0) {
        ByMapping(plan.mapping, [&](auto mapping) {
            WeightedSumFloat<decltype(mapping)::value>(dst, above, row, below, plan,
                                                       static_cast<size_t>(count), done);
        });
    }
    const auto rest = static_cast<int32_t>(done);
    KernelSumWide(dst + rest, above + rest, row + rest, below + rest, count - rest, plan);
}

void WidenFloatsKernel(double* dst, const float* src, int32_t count)
{
    const DF64 d;
    const size_t n = hn::Lanes(d);
    size_t i = 0;
    if (count > 0)
        for (; i + n <= static_cast<size_t>(count); i += n) hn::StoreU(LoadFloat(src + i), d, dst + i);
    const auto rest = static_cast<int32_t>(i);
    WidenFloats(dst + rest, src + rest, count - rest);
}

// --- Gradient magnitude and line response -----------------------------------------------------

// Sobel: Gx = left column (1, 2, 1) minus right column, Gy = row above (1, 2, 1) minus row below.
template <class V, typename S, class Load>
HWY_INLINE V SobelMagnitudeAt(const S* above, const S* row, const S* below, size_t i, Load load)
{
    const V nw = load(above + i), n = load(above + i + 1), ne = load(above + i + 2);
    const V w = load(row + i), e = load(row + i + 2);
    const V sw = load(below + i), s = load(below + i + 1), se = load(below + i + 2);
    const V gx = hn::Sub(hn::Add(hn::Add(nw, hn::Add(w, w)), sw), hn::Add(hn::Add(ne, hn::Add(e, e)), se));
    const V gy = hn::Sub(hn::Add(hn::Add(nw, hn::Add(n, n)), ne), hn::Add(hn::Add(sw, hn::Add(s, s)), se));
    return hn::Add(hn::Abs(gx), hn::Abs(gy));
}

// H = row above + row below - 2 x own row, V = left column + right column - 2 x centre column.
template <class V, typename S, class Load>
HWY_INLINE V LineResponseAt(const S* above, const S* row, const S* below, size_t i, Load load)
{
    const V nw = load(above + i), n = load(above + i + 1), ne = load(above + i + 2);
    const V w = load(row + i), c = load(row + i + 1), e = load(row + i + 2);
    const V sw = load(below + i), s = load(below + i + 1), se = load(below + i + 2);
    const V rows = hn::Add(hn::Add(hn::Add(nw, n), ne), hn::Add(hn::Add(sw, s), se));
    const V own = hn::Add(hn::Add(w, c), e);
    const V columns = hn::Add(hn::Add(hn::Add(nw, w), sw), hn::Add(hn::Add(ne, e), se));
    const V centre = hn::Add(hn::Add(n, c), s);
    const V h = hn::Sub(rows, hn::Add(own, own));
    const V v = hn::Sub(columns, hn::Add(centre, centre));
    return hn::Add(hn::Abs(h), hn::Abs(v));
}

// top - min(response, top) along the row (see NextVector); the number of samples done.
template <class Response>
size_t InvertedResponses8(uint8_t* dst, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                          size_t count, Response response)
{
    const D16 d;
    const size_t n = hn::Lanes(d);
    const V16 top = hn::Set(d, 255);
    for (size_t i = 0; i + n <= count; i = NextVector(i, n, count)) {
        Store8(hn::Sub(top, hn::Min(response(above, row, below, i), top)), dst + i);
    }
    return Walked(n, count);
}

template <class Response>
size_t InvertedResponses16(uint16_t* dst, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                           int32_t bits, size_t count, Response response)
{
    const D32 d;
    const size_t n = hn::Lanes(d);
    const V32 top = hn::Set(d, (1 << bits) - 1);
    for (size_t i = 0; i + n <= count; i = NextVector(i, n, count)) {
        Store16(hn::Sub(top, hn::Min(response(above, row, below, i), top)), dst + i);
    }
    return Walked(n, count);
}

// |Gx| + |Gy| <= 2040 and |H| + |V| <= 3060 fit 16-bit lanes; 16-bit samples take 32.
struct Sobel8 {
    V16 operator()(const uint8_t* a, const uint8_t* r, const uint8_t* b, size_t i) const
    {
        return SobelMagnitudeAt<V16>(a, r, b, i, Load8);
    }
};
struct Sobel16 {
    V32 operator()(const uint16_t* a, const uint16_t* r, const uint16_t* b, size_t i) const
    {
        return SobelMagnitudeAt<V32>(a, r, b, i, Load16);
    }
};
struct Lines8 {
    V16 operator()(const uint8_t* a, const uint8_t* r, const uint8_t* b, size_t i) const
    {
        return LineResponseAt<V16>(a, r, b, i, Load8);
    }
};
struct Lines16 {
    V32 operator()(const uint16_t* a, const uint16_t* r, const uint16_t* b, size_t i) const
    {
        return LineResponseAt<V32>(a, r, b, i, Load16);
    }
};

// Float samples truncated to integers as TruncateToInt32 does (toward zero, saturating, NaN as
// 0), in double lanes: every sum of them is an integer below 2^36, exact in a double.
struct LoadTruncated {
    VF64 operator()(const float* p) const
    {
        const DF64 d;
        const VF64 v = LoadFloat(p);
        const VF64 t = hn::Min(hn::Max(hn::Trunc(v), hn::Set(d, -2147483648.0)), hn::Set(d, 2147483647.0));
        return hn::IfThenElseZero(hn::Eq(v, v), t);
    }
};

template <class Response>
size_t InvertedResponsesFloat(float* dst, const float* above, const float* row, const float* below,
                              size_t count, Response response)
{
    const DF64 d;
    const size_t n = hn::Lanes(d);
    const VF64 top = hn::Set(d, 255.0);
    for (size_t i = 0; i + n <= count; i = NextVector(i, n, count)) {
        hn::StoreU(hn::DemoteTo(DFS(), hn::Sub(top, hn::Min(response(above, row, below, i), top))), DFS(),
                   dst + i);
    }
    return Walked(n, count);
}

struct SobelFloat {
    VF64 operator()(const float* a, const float* r, const float* b, size_t i) const
    {
        return SobelMagnitudeAt<VF64>(a, r, b, i, LoadTruncated());
    }
};
struct LinesFloat {
    VF64 operator()(const float* a, const float* r, const float* b, size_t i) const
    {
        return LineResponseAt<VF64>(a, r, b, i, LoadTruncated());
    }
};

inline size_t Count(int32_t count)
{
    return count > 0 ? static_cast<size_t>(count) : 0;
}

// Full width: responses of the float values themselves, inverted within the float range and
// limited to it as the weighted sum is.
template <class Response>
size_t RangeInvertedResponsesFloat(float* dst, const float* above, const float* row, const float* below,
                                   const FilterPlan& plan, size_t count, Response response)
{
    const DF64 d;
    const size_t n = hn::Lanes(d);
    const VF64 bottom = hn::Set(d, plan.rangeMin), top = hn::Set(d, plan.rangeMax);
    for (size_t i = 0; i + n <= count; i = NextVector(i, n, count)) {
        const VF64 r = hn::Sub(top, response(above, row, below, i));
        StoreNearestFloat(
            hn::IfThenElse(hn::Not(hn::Le(r, top)), top, hn::IfThenElse(hn::Lt(r, bottom), bottom, r)),
            dst + i);
    }
    return Walked(n, count);
}

struct SobelFloatFull {
    VF64 operator()(const float* a, const float* r, const float* b, size_t i) const
    {
        return SobelMagnitudeAt<VF64>(a, r, b, i, LoadFloat);
    }
};
struct LinesFloatFull {
    VF64 operator()(const float* a, const float* r, const float* b, size_t i) const
    {
        return LineResponseAt<VF64>(a, r, b, i, LoadFloat);
    }
};

void GradientFloatFullKernel(float* dst, const float* above, const float* row, const float* below,
                             int32_t count, const FilterPlan& plan)
{
    const auto done = plan.family == Family::Direction
                          ? 0
                          : static_cast<int32_t>(RangeInvertedResponsesFloat(dst, above, row, below, plan,
                                                                             Count(count), SobelFloatFull()));
    GradientFloatFull(dst + done, above + done, row + done, below + done, count - done, plan);
}

void LineDetectFloatFullKernel(float* dst, const float* above, const float* row, const float* below,
                               int32_t count, const FilterPlan& plan)
{
    const auto done = static_cast<int32_t>(
        RangeInvertedResponsesFloat(dst, above, row, below, plan, Count(count), LinesFloatFull()));
    LineDetectFloatFull(dst + done, above + done, row + done, below + done, count - done, plan);
}

// The direction code looks its arctangent up per pixel: it stays with the scalar definition.
void Gradient8Kernel(uint8_t* dst, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                     int32_t count, const FilterPlan& plan)
{
    const auto done =
        plan.family == Family::Direction
            ? 0
            : static_cast<int32_t>(InvertedResponses8(dst, above, row, below, Count(count), Sobel8()));
    Gradient8(dst + done, above + done, row + done, below + done, count - done, plan);
}

void Gradient16Kernel(uint16_t* dst, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                      int32_t count, const FilterPlan& plan)
{
    const int32_t bits = std::clamp(plan.bitDepth, 8, 16);
    const auto done = plan.family == Family::Direction
                          ? 0
                          : static_cast<int32_t>(
                                InvertedResponses16(dst, above, row, below, bits, Count(count), Sobel16()));
    Gradient16(dst + done, above + done, row + done, below + done, count - done, plan);
}

void GradientFloatKernel(float* dst, const float* above, const float* row, const float* below, int32_t count,
                         const FilterPlan& plan)
{
    const auto done = plan.family == Family::Direction
                          ? 0
                          : static_cast<int32_t>(
                                InvertedResponsesFloat(dst, above, row, below, Count(count), SobelFloat()));
    GradientFloat(dst + done, above + done, row + done, below + done, count - done, plan);
}

void LineDetectFloatKernel(float* dst, const float* above, const float* row, const float* below,
                           int32_t count, const FilterPlan& plan)
{
    const auto done =
        static_cast<int32_t>(InvertedResponsesFloat(dst, above, row, below, Count(count), LinesFloat()));
    LineDetectFloat(dst + done, above + done, row + done, below + done, count - done, plan);
}

void LineDetect8Kernel(uint8_t* dst, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                       int32_t count, const FilterPlan& plan)
{
    const auto done =
        static_cast<int32_t>(InvertedResponses8(dst, above, row, below, Count(count), Lines8()));
    LineDetect8(dst + done, above + done, row + done, below + done, count - done, plan);
}

void LineDetect16Kernel(uint16_t* dst, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                        int32_t count, const FilterPlan& plan)
{
    const int32_t bits = std::clamp(plan.bitDepth, 8, 16);
    const auto done =
        static_cast<int32_t>(InvertedResponses16(dst, above, row, below, bits, Count(count), Lines16()));
    LineDetect16(dst + done, above + done, row + done, below + done, count - done, plan);
}

// --- Colour pixels rescaled to a new intensity ------------------------------------------------

#if HWY_TARGET != HWY_SCALAR  // a vector of one lane has no halves
// Pixels from `from` on in whole vectors of DU (16-bit lanes); returns the first pixel not done.
template <class DU>
size_t RescaleVectors(DU du, uint8_t* rgb, const uint8_t* intensity, size_t from, size_t count)
{
    const hn::RebindToSigned<DU> di;
    const hn::Half<DU> dh;
    const hn::Rebind<int32_t, decltype(dh)> d32;
    const hn::RebindToFloat<decltype(d32)> df;
    const hn::Rebind<uint8_t, DU> d8;
    const size_t n = hn::Lanes(du);
    const auto third = hn::Set(du, 43691);  // floor(2^17 / 3) + 1
    const auto cap = hn::Set(du, 255);
    const auto dividend = hn::Set(df, 65535.0f);
    auto reciprocalOf = [&](auto halfOfMeans) {
        // A black pixel's reciprocal is infinite, saturates, and is not used.
        return hn::DemoteTo(
            dh, hn::ConvertTo(d32, hn::Div(dividend, hn::ConvertTo(df, hn::PromoteTo(d32, halfOfMeans)))));
    };
    size_t i = from;
    for (; i + n <= count; i += n) {
        hn::Vec<decltype(d8)> a8, b8, c8;
        hn::LoadInterleaved3(d8, rgb + 3 * i, a8, b8, c8);
        const auto a = hn::PromoteTo(du, a8), b = hn::PromoteTo(du, b8), c = hn::PromoteTo(du, c8);
        const auto v = hn::PromoteTo(du, hn::LoadU(d8, intensity + i));
        const auto mean = hn::ShiftRight<1>(hn::MulHigh(hn::Add(hn::Add(a, b), c), third));
        const auto black = hn::Eq(mean, hn::Zero(du));
        const auto r =
            hn::Combine(du, reciprocalOf(hn::UpperHalf(dh, mean)), reciprocalOf(hn::LowerHalf(dh, mean)));
        const auto signedMean = hn::BitCast(di, mean);
        auto follow = [&](hn::Vec<DU> x) {
            const auto p = hn::Mul(v, x);
            auto q = hn::MulHigh(p, r);
            const auto remainder = hn::BitCast(di, hn::Sub(p, hn::Mul(q, mean)));
            q = hn::Sub(q, hn::BitCast(du, hn::VecFromMask(di, hn::Not(hn::Lt(remainder, signedMean)))));
            return hn::DemoteTo(d8, hn::BitCast(di, hn::IfThenElse(black, v, hn::Min(q, cap))));
        };
        hn::StoreInterleaved3(follow(a), follow(b), follow(c), d8, rgb + 3 * i);
    }
    return i;
}
#endif

// In 16-bit lanes: the channel mean m (sum / 3 with a multiply-high, exact below 2^15), the
// products p = v x (at most 65,025) and floor(p / m) from one reciprocal per pixel,
// r = floor(65,535 / m) (a float quotient, exact as in WeightedSum16). q = floor(p r / 2^16) is
// floor(p / m) or one less, since p r / 2^16 = p / m - p e / (2^16 m) with e = 1 + 65,535 mod m
// <= m and p < 2^16; the remainder p - q m (below 2m) says which. Whole vectors first, then
// 128-bit ones for what is left (a narrow region's row, or the end of a wide one).
void RescaleRgbToIntensityKernel(uint8_t* rgb, const uint8_t* intensity, int32_t count)
{
    size_t i = 0;
#if HWY_TARGET != HWY_SCALAR
    i = RescaleVectors(DU16(), rgb, intensity, i, Count(count));
    i = RescaleVectors(hn::CappedTag<uint16_t, 8>(), rgb, intensity, i, Count(count));
#endif
    RescaleRgbToIntensity(rgb + 3 * i, intensity + i, count - static_cast<int32_t>(i));
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tav {

HWY_EXPORT(KernelSum8Kernel);
HWY_EXPORT(KernelSum16Kernel);
HWY_EXPORT(Gradient8Kernel);
HWY_EXPORT(Gradient16Kernel);
HWY_EXPORT(LineDetect8Kernel);
HWY_EXPORT(LineDetect16Kernel);
HWY_EXPORT(KernelSumWideKernel);
HWY_EXPORT(WidenFloatsKernel);
HWY_EXPORT(GradientFloatKernel);
HWY_EXPORT(LineDetectFloatKernel);
HWY_EXPORT(RescaleRgbToIntensityKernel);
HWY_EXPORT(GradientFloatFullKernel);
HWY_EXPORT(LineDetectFloatFullKernel);

void KernelSum8Simd(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                    int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(KernelSum8Kernel)(destination, above, row, below, count, plan);
}
void KernelSum16Simd(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                     int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(KernelSum16Kernel)(destination, above, row, below, count, plan);
}
void Gradient8Simd(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                   int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(Gradient8Kernel)(destination, above, row, below, count, plan);
}
void Gradient16Simd(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                    int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(Gradient16Kernel)(destination, above, row, below, count, plan);
}
void LineDetect8Simd(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                     int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(LineDetect8Kernel)(destination, above, row, below, count, plan);
}
void LineDetect16Simd(uint16_t* destination, const uint16_t* above, const uint16_t* row,
                      const uint16_t* below, int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(LineDetect16Kernel)(destination, above, row, below, count, plan);
}
void KernelSumWideSimd(float* destination, const double* above, const double* row, const double* below,
                       int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(KernelSumWideKernel)(destination, above, row, below, count, plan);
}
void WidenFloatsSimd(double* destination, const float* source, int32_t count)
{
    HWY_DYNAMIC_DISPATCH(WidenFloatsKernel)(destination, source, count);
}
void GradientFloatSimd(float* destination, const float* above, const float* row, const float* below,
                       int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(GradientFloatKernel)(destination, above, row, below, count, plan);
}
void LineDetectFloatSimd(float* destination, const float* above, const float* row, const float* below,
                         int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(LineDetectFloatKernel)(destination, above, row, below, count, plan);
}
void RescaleRgbToIntensitySimd(uint8_t* rgb, const uint8_t* intensity, int32_t count)
{
    HWY_DYNAMIC_DISPATCH(RescaleRgbToIntensityKernel)(rgb, intensity, count);
}

void GradientFloatFullSimd(float* destination, const float* above, const float* row, const float* below,
                           int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(GradientFloatFullKernel)(destination, above, row, below, count, plan);
}
void LineDetectFloatFullSimd(float* destination, const float* above, const float* row, const float* below,
                             int32_t count, const FilterPlan& plan)
{
    HWY_DYNAMIC_DISPATCH(LineDetectFloatFullKernel)(destination, above, row, below, count, plan);
}

}  // namespace tav
#endif  // HWY_ONCE
