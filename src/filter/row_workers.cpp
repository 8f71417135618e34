// row_workers.cpp - the nine row workers of the neighbourhood filters (weighted sum, gradient and
// line detector for 8-bit, 16-bit and float samples) and the colour rescaling of intensity mode
#include "row_workers.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "frame.h"

namespace tav {
namespace {

// The nine samples around output index i, named by compass direction; c is the pixel itself.
template <typename V>
struct Neighbourhood {
    V nw, n, ne, w, c, e, sw, s, se;
};

template <typename V, typename S, typename Load>
inline Neighbourhood<V> Gather(const S* above, const S* row, const S* below, int32_t i, Load load)
{
    return {load(above[i]), load(above[i + 1]), load(above[i + 2]),  //
            load(row[i]),   load(row[i + 1]),   load(row[i + 2]),    //
            load(below[i]), load(below[i + 1]), load(below[i + 2])};
}

// How samples enter the arithmetic. Integer samples as they are, in 32 bits (no sum of 16-bit
// samples overflows it). Float samples either in double precision (weighted sum), or truncated
// to integers (gradient and line); those are computed in 64 bits, since a truncated float may
// be as large as 2^31 and eight of them do not fit 32 bits.
struct AsInt {
    int32_t operator()(uint16_t v) const { return v; }
};
struct AsDouble {
    double operator()(float v) const { return v; }
    double operator()(double v) const { return v; }
};
struct AsTruncated {
    int64_t operator()(float v) const { return TruncateToInt32(v); }
};

// Nearest float to a double, defined beyond the float range too.
struct ToNearestFloat {
    float operator()(double v) const { return NearestFloat(v); }
};

// The pixel range of the 16-bit members: 0 .. 2^b - 1, its middle 2^(b - 1).
inline int32_t BitsOf(int32_t bitDepth)
{
    return std::clamp(bitDepth, 8, 16);
}
inline int32_t TopOf(int32_t bits)
{
    return (1 << bits) - 1;
}
inline int32_t MiddleOf(int32_t bits)
{
    return 1 << (bits - 1);
}

// --- Weighted sum ---------------------------------------------------------------------------

template <typename Acc>
struct SumRange {
    Acc divisor;  // 1 when the kernel does not divide: dividing by 1 changes nothing, exactly
    Acc bottom, top;
    Acc middle;  // what the offset mapping adds: a zero response lands mid-range
};

template <ResultMapping M, typename Acc>
inline Acc Map(Acc r, const SumRange<Acc>& range)
{
    if constexpr (M == ResultMapping::Inverted) return range.top - r;
    if constexpr (M == ResultMapping::Offset) return r + range.middle;
    return r;
}

template <ResultMapping M, typename Acc, typename D, typename S, typename Load, typename Store>
void WeightedSumRow(D* dst, const S* above, const S* row, const S* below, const FilterKernel& kernel,
                    const SumRange<Acc>& range, int32_t count, Load load, Store store)
{
    const int8_t* k = kernel.coeff;
    for (int32_t i = 0; i < count; ++i) {
        const Neighbourhood<Acc> v = Gather<Acc>(above, row, below, i, load);
        Acc r = k[0] * v.nw + k[1] * v.n + k[2] * v.ne + k[3] * v.w + k[4] * v.c + k[5] * v.e + k[6] * v.sw +
                k[7] * v.s + k[8] * v.se;
        r = Map<M>(r / range.divisor, range);
        // Written so that a float NaN, which is not at most the top, becomes the top.
        if (!(r <= range.top))
            r = range.top;
        else if (r < range.bottom)
            r = range.bottom;
        dst[i] = store(r);
    }
}

// The mapping is chosen once per row, not per pixel.
template <typename Acc, typename D, typename S, typename Load, typename Store>
void WeightedSum(D* dst, const S* above, const S* row, const S* below, const FilterPlan& plan,
                 const SumRange<Acc>& range, int32_t count, Load load, Store store)
{
    const FilterKernel& kernel = plan.kernel;
    switch (plan.mapping) {
    case ResultMapping::None:
        WeightedSumRow<ResultMapping::None>(dst, above, row, below, kernel, range, count, load, store);
        break;
    case ResultMapping::Inverted:
        WeightedSumRow<ResultMapping::Inverted>(dst, above, row, below, kernel, range, count, load, store);
        break;
    case ResultMapping::Offset:
        WeightedSumRow<ResultMapping::Offset>(dst, above, row, below, kernel, range, count, load, store);
        break;
    }
}

inline int32_t IntegerDivisor(const FilterKernel& kernel)
{
    return kernel.divisor > 1 ? kernel.divisor : 1;
}

// --- Gradient and line ----------------------------------------------------------------------

template <typename Acc>
struct Gradient {
    Acc gx, gy;
};

template <typename Acc>
inline Gradient<Acc> SobelOf(const Neighbourhood<Acc>& v)
{
    return {(v.nw + 2 * v.w + v.sw) - (v.ne + 2 * v.e + v.se),
            (v.nw + 2 * v.n + v.ne) - (v.sw + 2 * v.s + v.se)};
}

template <typename Acc>
inline Acc Magnitude(Acc v)
{
    return v < 0 ? -v : v;
}

// top - min(response, top): a strong response shows dark.
template <typename Acc>
inline Acc InvertedResponse(Acc response, Acc top)
{
    return top - std::min(response, top);
}

template <typename Acc, typename S, typename Load, typename Store>
void MagnitudeRow(S* dst, const S* above, const S* row, const S* below, Acc top, int32_t count, Load load,
                  Store store)
{
    for (int32_t i = 0; i < count; ++i) {
        const Gradient<Acc> g = SobelOf(Gather<Acc>(above, row, below, i, load));
        dst[i] = store(InvertedResponse(Magnitude(g.gx) + Magnitude(g.gy), top));
    }
}

struct DirectionAnchors {
    int32_t a1, a2, a3, a4;  // 90, 180, 270 and just below 360 degrees
    int32_t step;            // codes per unit of the arctangent table
};

inline DirectionAnchors AnchorsOf(int32_t bitDepth)
{
    const int32_t b = BitsOf(bitDepth);
    const int32_t quarter = 1 << (b - 2), half = 1 << (b - 1);
    return {quarter - 1, half - 1, half + quarter - 1, (1 << b) - 1, 1 << (b - 8)};
}

// The index into the arctangent table of the angle within its octant: floor(100 x smaller /
// larger) of the two magnitudes, 0..100. Integers divide exactly; doubles divide in double
// precision, and two infinite magnitudes (a quotient that is not a number) count as equal.
inline size_t OctantIndex(int64_t smaller, int64_t larger)
{
    return static_cast<size_t>(100 * smaller / larger);
}
inline size_t OctantIndex(double smaller, double larger)
{
    const double q = 100 * smaller / larger;
    return !(q < 100) ? 100 : static_cast<size_t>(q);
}

template <typename Acc>
inline int32_t Direction(Acc gx, Acc gy, const int32_t* table, const DirectionAnchors& d)
{
    // A gradient that is not a number has no direction: it gets the code of a flat area.
    if constexpr (std::is_floating_point_v<Acc>)
        if (gx != gx || gy != gy) return d.a2;
    if (gx == 0) return gy == 0 ? d.a2 : gy > 0 ? d.a1 : d.a3;
    if (gy == 0) return gx > 0 ? 0 : d.a2;
    // Integer magnitudes widened, so 100 x them cannot overflow.
    using Wide = std::conditional_t<std::is_floating_point_v<Acc>, double, int64_t>;
    const Wide ax = Magnitude<Wide>(gx), ay = Magnitude<Wide>(gy);
    // The angle within its octant, from the smaller component over the larger: index 0..100.
    const bool steep = ay >= ax;
    const size_t index = steep ? OctantIndex(ax, ay) : OctantIndex(ay, ax);
    const int32_t t = table[index] * d.step;
    int32_t code;
    if (gx > 0 && gy > 0)
        code = steep ? d.a1 - t : t;
    else if (gx < 0 && gy > 0)
        code = steep ? d.a1 + t : d.a2 - t;
    else if (gx < 0)
        code = steep ? d.a3 - t : d.a2 + t;
    else
        code = steep ? d.a3 + t : d.a4 - t;
    return std::min(code, d.a4);
}

template <typename Acc, typename S, typename Load, typename Store>
void DirectionRow(S* dst, const S* above, const S* row, const S* below, const int32_t* table,
                  const DirectionAnchors& anchors, int32_t count, Load load, Store store)
{
    for (int32_t i = 0; i < count; ++i) {
        const Gradient<Acc> g = SobelOf(Gather<Acc>(above, row, below, i, load));
        dst[i] = store(static_cast<Acc>(Direction(g.gx, g.gy, table, anchors)));
    }
}

template <typename Acc, typename S, typename Load, typename Store>
void GradientRow(S* dst, const S* above, const S* row, const S* below, const FilterPlan& plan, Acc top,
                 int32_t bitDepth, int32_t count, Load load, Store store)
{
    if (plan.family == Family::Direction)
        DirectionRow<Acc>(dst, above, row, below, plan.directionTable, AnchorsOf(bitDepth), count, load,
                          store);
    else
        MagnitudeRow<Acc>(dst, above, row, below, top, count, load, store);
}

template <typename Acc, typename S, typename Load, typename Store>
void LineRow(S* dst, const S* above, const S* row, const S* below, Acc top, int32_t count, Load load,
             Store store)
{
    for (int32_t i = 0; i < count; ++i) {
        const Neighbourhood<Acc> v = Gather<Acc>(above, row, below, i, load);
        const Acc h = (v.nw + v.n + v.ne) - 2 * (v.w + v.c + v.e) + (v.sw + v.s + v.se);
        const Acc u = (v.nw + v.w + v.sw) - 2 * (v.n + v.c + v.s) + (v.ne + v.e + v.se);
        dst[i] = store(InvertedResponse(Magnitude(h) + Magnitude(u), top));
    }
}

// Stores of results already limited to the pixel range.
struct Store8 {
    uint8_t operator()(int32_t v) const { return static_cast<uint8_t>(v); }
};
struct Store16 {
    uint16_t operator()(int32_t v) const { return static_cast<uint16_t>(v); }
};
struct StoreCode {
    float operator()(int64_t v) const { return static_cast<float>(v); }
};

// The float sum on float rows or on rows widened to double: the same values either way.
template <typename S>
void FloatSum(float* destination, const S* above, const S* row, const S* below, int32_t count,
              const FilterPlan& plan)
{
    if (!plan.hasKernel) return;
    // The middle of the float range, not its half width: with a range that does not start at 0
    // (say -1..1 or 100..200) adding the half width would push a zero response to an end of the
    // range and clip one side of the responses away.
    const double middle = plan.rangeMin + (plan.rangeMax - plan.rangeMin) / 2;
    const SumRange<double> range{static_cast<double>(IntegerDivisor(plan.kernel)), plan.rangeMin,
                                 plan.rangeMax, middle};
    WeightedSum(destination, above, row, below, plan, range, count, AsDouble{}, ToNearestFloat{});
}

constexpr int32_t kTop8 = 255;
constexpr int32_t kMiddle8 = 128;

}  // namespace

void KernelSum8(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                int32_t count, const FilterPlan& plan)
{
    if (!plan.hasKernel) return;
    const SumRange<int32_t> range{IntegerDivisor(plan.kernel), 0, kTop8, kMiddle8};
    WeightedSum(destination, above, row, below, plan, range, count, AsInt{}, Store8{});
}

void KernelSum16(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                 int32_t count, const FilterPlan& plan)
{
    if (!plan.hasKernel) return;
    const int32_t bits = BitsOf(plan.bitDepth);
    const SumRange<int32_t> range{IntegerDivisor(plan.kernel), 0, TopOf(bits), MiddleOf(bits)};
    WeightedSum(destination, above, row, below, plan, range, count, AsInt{}, Store16{});
}

void KernelSumFloat(float* destination, const float* above, const float* row, const float* below,
                    int32_t count, const FilterPlan& plan)
{
    FloatSum(destination, above, row, below, count, plan);
}

void KernelSumWide(float* destination, const double* above, const double* row, const double* below,
                   int32_t count, const FilterPlan& plan)
{
    FloatSum(destination, above, row, below, count, plan);
}

void WidenFloats(double* destination, const float* source, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) destination[i] = source[i];
}

void Gradient8(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
               int32_t count, const FilterPlan& plan)
{
    GradientRow<int32_t>(destination, above, row, below, plan, kTop8, 8, count, AsInt{}, Store8{});
}

void Gradient16(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                int32_t count, const FilterPlan& plan)
{
    const int32_t bits = BitsOf(plan.bitDepth);
    GradientRow<int32_t>(destination, above, row, below, plan, TopOf(bits), bits, count, AsInt{}, Store16{});
}

void GradientFloat(float* destination, const float* above, const float* row, const float* below,
                   int32_t count, const FilterPlan& plan)
{
    GradientRow<int64_t>(destination, above, row, below, plan, int64_t{kTop8}, 8, count, AsTruncated{},
                         StoreCode{});
}

void LineDetect8(uint8_t* destination, const uint8_t* above, const uint8_t* row, const uint8_t* below,
                 int32_t count, const FilterPlan& /*plan*/)
{
    LineRow<int32_t>(destination, above, row, below, kTop8, count, AsInt{}, Store8{});
}

void LineDetect16(uint16_t* destination, const uint16_t* above, const uint16_t* row, const uint16_t* below,
                  int32_t count, const FilterPlan& plan)
{
    LineRow<int32_t>(destination, above, row, below, TopOf(BitsOf(plan.bitDepth)), count, AsInt{}, Store16{});
}

void LineDetectFloat(float* destination, const float* above, const float* row, const float* below,
                     int32_t count, const FilterPlan& /*plan*/)
{
    LineRow<int64_t>(destination, above, row, below, int64_t{kTop8}, count, AsTruncated{}, StoreCode{});
}

namespace {

// The float range's limits on a response in double precision: anything not at most the maximum
// (a NaN included) gives the maximum, anything below the minimum the minimum.
inline double LimitToRange(double r, const FilterPlan& plan)
{
    if (!(r <= plan.rangeMax)) return plan.rangeMax;
    if (r < plan.rangeMin) return plan.rangeMin;
    return r;
}

// Line responses of doubles in a fixed order: H = (rows above and below) - 2 x own row, V = (left
// and right columns) - 2 x centre column, each sum formed as written.
inline double LineResponse(const Neighbourhood<double>& v)
{
    const double rows = ((v.nw + v.n) + v.ne) + ((v.sw + v.s) + v.se);
    const double own = (v.w + v.c) + v.e;
    const double columns = ((v.nw + v.w) + v.sw) + ((v.ne + v.e) + v.se);
    const double centre = (v.n + v.c) + v.s;
    return std::fabs(rows - (own + own)) + std::fabs(columns - (centre + centre));
}

}  // namespace

void GradientFloatFull(float* destination, const float* above, const float* row, const float* below,
                       int32_t count, const FilterPlan& plan)
{
    if (plan.family == Family::Direction) {
        const DirectionAnchors anchors = AnchorsOf(8);
        for (int32_t i = 0; i < count; ++i) {
            const Gradient<double> g = SobelOf(Gather<double>(above, row, below, i, AsDouble{}));
            destination[i] = static_cast<float>(Direction(g.gx, g.gy, plan.directionTable, anchors));
        }
        return;
    }
    for (int32_t i = 0; i < count; ++i) {
        const Gradient<double> g = SobelOf(Gather<double>(above, row, below, i, AsDouble{}));
        destination[i] =
            NearestFloat(LimitToRange(plan.rangeMax - (std::fabs(g.gx) + std::fabs(g.gy)), plan));
    }
}

void LineDetectFloatFull(float* destination, const float* above, const float* row, const float* below,
                         int32_t count, const FilterPlan& plan)
{
    for (int32_t i = 0; i < count; ++i) {
        const double response = LineResponse(Gather<double>(above, row, below, i, AsDouble{}));
        destination[i] = NearestFloat(LimitToRange(plan.rangeMax - response, plan));
    }
}

int32_t DirectionCode(int64_t gx, int64_t gy, const int32_t* directionTable, int32_t bitDepth)
{
    return Direction<int64_t>(gx, gy, directionTable, AnchorsOf(bitDepth));
}

void RescaleRgbToIntensity(uint8_t* rgb, const uint8_t* intensity, int32_t count)
{
    for (int32_t i = 0; i < count; ++i, rgb += 3) {
        const uint32_t v = intensity[i];
        const uint32_t mean = (uint32_t{rgb[0]} + rgb[1] + rgb[2]) / 3;
        for (int k = 0; k < 3; ++k)
            rgb[k] = static_cast<uint8_t>(mean == 0 ? v : std::min<uint32_t>(v * rgb[k] / mean, 255));
    }
}

}  // namespace tav
