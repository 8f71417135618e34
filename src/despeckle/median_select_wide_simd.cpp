// median_select_wide_simd.cpp - the full-width despeckle selectors with SIMD (Highway), the twins
// of those in median_select_wide.cpp: 3 x 3 windows a vector of outputs at a time from columns
// sorted once; 5 x 5 and 7 x 7 windows four vectors at a time, from columns sorted into four
// phases, so that four neighbouring windows share the merges of the columns they have in common
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "median_select_wide_simd.cpp"
#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>

#include "median_network-inl.h"
#include "median_network.h"
#include "median_select.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The single-lane target has no halves of vectors to take doubles from; it runs the scalar
// definitions, which are what it would do anyway. So do emulated vectors under the sanitizers:
// instrumented, their lane loops take minutes to compile, and the same loops on real vectors are
// checked on the other targets.
#undef TAV_WIDE_SCALAR
#if HWY_TARGET == HWY_SCALAR || (HWY_TARGET == HWY_EMU128 && defined(TAV_NETWORK_LOOPS))
#define TAV_WIDE_SCALAR 1
#endif

#ifndef TAV_WIDE_SCALAR

// The lanes: 16-bit words, and the order keys of floats.
using DWords = hn::ScalableTag<uint16_t>;
using DKeys = hn::ScalableTag<int32_t>;

// How far ahead of the columns being sorted their rows are fetched into the cache, in bytes.
constexpr int32_t kAheadBytes = 1024;

// --- The replacement rule ----------------------------------------------------------------------
// Each rule takes the medians of a vector of output samples and writes the samples back: those
// further than the threshold from their median take it, the others keep their bits.

// Words: the distance of two words without leaving the lanes, taken in both directions. With a
// threshold of 0 every sample takes its median: one equal to it is the same word.
template <bool kEveryDifference>
struct ReplaceWords {
    using Out = uint16_t;
    hn::Vec<DWords> threshold;

    HWY_INLINE void operator()(uint16_t* out, hn::Vec<DWords> median) const
    {
        const DWords d;
        if constexpr (kEveryDifference) return hn::StoreU(median, d, out);
        const auto sample = hn::LoadU(d, out);
        const auto distance = hn::Or(hn::SaturatedSub(sample, median), hn::SaturatedSub(median, sample));
        const auto near = hn::Eq(hn::SaturatedSub(distance, threshold), hn::Zero(d));
        hn::StoreU(hn::IfThenElse(near, sample, median), d, out);
    }
};

// Floats: the difference taken in double precision, half a vector at a time; a NaN difference is
// more than no threshold, so a NaN is neither replaced nor replaces. With a threshold of 0 the
// doubles are not needed: two floats that are not NaN differ by more than 0 exactly when they are
// unequal (-0 and +0 are equal), and their difference in double precision is never 0.
template <bool kEveryDifference>
struct ReplaceFloats {
    using Out = float;
    double threshold;

    HWY_INLINE void operator()(float* out, hn::Vec<DKeys> key) const
    {
        const DKeys di;
        const hn::RebindToUnsigned<DKeys> du;
        const hn::RebindToFloat<DKeys> df;
        const hn::Half<decltype(df)> dh;
        const hn::Rebind<double, decltype(dh)> dd;
        const auto medianBits =
            hn::Xor(key, hn::BitCast(di, hn::ShiftRight<1>(hn::BitCast(du, hn::ShiftRight<31>(key)))));
        const auto sampleBits = hn::BitCast(di, hn::LoadU(df, out));
        const auto median = hn::BitCast(df, medianBits), sample = hn::BitCast(df, sampleBits);
        if constexpr (kEveryDifference) {
            const auto numbers = hn::And(hn::Eq(sample, sample), hn::Eq(median, median));
            const auto replaced = hn::RebindMask(di, hn::And(numbers, hn::Ne(sample, median)));
            return hn::StoreU(hn::BitCast(df, hn::IfThenElse(replaced, medianBits, sampleBits)), df, out);
        }
        const auto limit = hn::Set(dd, threshold);
        const auto far = [&](auto s, auto m) {
            return hn::BitCast(di, hn::VecFromMask(dd, hn::Gt(hn::Abs(hn::Sub(s, m)), limit)));
        };
        const auto farLow =
            far(hn::PromoteTo(dd, hn::LowerHalf(dh, sample)), hn::PromoteTo(dd, hn::LowerHalf(dh, median)));
        const auto farHigh =
            far(hn::PromoteTo(dd, hn::UpperHalf(dh, sample)), hn::PromoteTo(dd, hn::UpperHalf(dh, median)));
        // Each double lane's mask fills both of its 32-bit halves; the even halves are the floats'.
        const auto replaced = hn::MaskFromVec(hn::ConcatEven(di, farHigh, farLow));
        hn::StoreU(hn::BitCast(df, hn::IfThenElse(replaced, medianBits, sampleBits)), df, out);
    }
};

// --- 3 x 3 windows ----------------------------------------------------------------------------

// Output samples are taken in chunks: first every window column of the chunk is sorted into a
// small table, then each median reads its window's sorted columns from the table.
constexpr int32_t kChunk = 512;

template <class D>
struct SortedColumns3 {
    hn::TFromD<D> rank[3][kChunk + 2 + HWY_MAX_BYTES];  // rank r: the r-th smallest of each column
};

// Columns `from` .. `from` + count - 1 into the table, a vector of columns at a time; the last
// vector ends at the last column (count is at least a vector).
template <class D>
HWY_INLINE void SortColumns3(const hn::TFromD<D>* const* rows, int32_t from, int32_t count,
                             SortedColumns3<D>& table)
{
    const D d;
    const auto n = static_cast<int32_t>(hn::Lanes(d));
    constexpr int32_t ahead = kAheadBytes / sizeof(hn::TFromD<D>);
    for (int32_t p = 0;; p += n) {
        if (p + n > count) p = count - n;
        hn::Vec<D> v[3];
        for (int32_t r = 0; r < 3; ++r) hwy::Prefetch(rows[r] + from + p + ahead);
        for (int32_t r = 0; r < 3; ++r) v[r] = hn::LoadU(d, rows[r] + from + p);
        SortColumn<3>(v);
        for (int32_t r = 0; r < 3; ++r) hn::StoreU(v[r], d, table.rank[r] + p);
        if (p + n >= count) break;
    }
}

// Of nine samples in three sorted columns, the median is the median of the largest column
// minimum, the median of the column medians and the smallest column maximum.
template <class D>
HWY_INLINE hn::Vec<D> Median3x3At(const SortedColumns3<D>& table, int32_t i)
{
    const D d;
    const auto* low = table.rank[0] + i;
    const auto* middle = table.rank[1] + i;
    const auto* high = table.rank[2] + i;
    const auto lowest = hn::Max(hn::Max(hn::LoadU(d, low), hn::LoadU(d, low + 1)), hn::LoadU(d, low + 2));
    const auto highest = hn::Min(hn::Min(hn::LoadU(d, high), hn::LoadU(d, high + 1)), hn::LoadU(d, high + 2));
    const auto centre = Median3(hn::LoadU(d, middle), hn::LoadU(d, middle + 1), hn::LoadU(d, middle + 2));
    return Median3(lowest, centre, highest);
}

// Output samples first .. last, at least a vector of them. The last vector of a chunk, and the
// last chunk, end at the last sample and may filter some samples again, which leaves them as they
// are: a sample that took its median is within 0 of it.
template <class D, class Replace>
void Select3x3(const hn::TFromD<D>* const* rows, typename Replace::Out* out, int32_t first, int32_t last,
               const Replace& replace)
{
    const D d;
    const auto n = static_cast<int32_t>(hn::Lanes(d));
    SortedColumns3<D> table;
    for (int32_t from = first; from <= last; from += kChunk) {
        int32_t outputs = std::min(last + 1 - from, kChunk);
        if (outputs < n) {
            from = last + 1 - n;
            outputs = n;
        }
        SortColumns3<D>(rows, from - 1, outputs + 2, table);
        for (int32_t i = 0;; i += n) {
            if (i + n > outputs) i = outputs - n;
            replace(out + from + i, Median3x3At<D>(table, i));
            if (i + n >= outputs) break;
        }
    }
}

// --- 5 x 5 and 7 x 7 windows in four phases ------------------------------------------------
//
// Outputs go four vectors (a unit) at a time. Column c of a chunk belongs to phase c mod 4; the
// columns of each phase are sorted into a table of their own, so that lane j of a vector loaded
// at entry k of phase q is column 4 (j + k) + q. The four windows whose left columns are
// 4 j + 0 .. 4 j + 3 then read their columns from entries 0 .. 2 of the four phases, lane j
// alike, and one network (kAdjacentMedianNetwork) gives their four medians, merging the columns
// they share once.

constexpr int32_t kUnitsPerChunk = 8;

template <class D, int32_t kSide>
struct PhaseColumns {
    static constexpr size_t kLanes = HWY_MAX_BYTES / sizeof(hn::TFromD<D>);
    // Phase q, rank r: the r-th smallest sample of columns q, q + 4, q + 8, ...; one vector more
    // than the units, for the columns the last windows reach past them.
    hn::TFromD<D> rank[4][kSide][(kUnitsPerChunk + 1) * kLanes];
    hn::TFromD<D> medians[kUnitsPerChunk * 4 * kLanes];  // of the chunk's outputs, in their order
};

// Columns of one unit, 4 n from sources[r] of window row r, sorted into entries `entry` ..
// `entry` + n - 1 of the phase tables. Unrolled: the rows are compile-time indices.
template <class D, int32_t kSide, size_t... R>
HWY_INLINE void SortUnit(D d, const hn::TFromD<D>* const* sources, PhaseColumns<D, kSide>& table,
                         int32_t entry, std::index_sequence<R...>)
{
    hn::Vec<D> v[4][kSide];
    (hn::LoadInterleaved4(d, sources[R], v[0][R], v[1][R], v[2][R], v[3][R]), ...);
    for (int32_t q = 0; q < 4; ++q) {
        SortColumn<kSide>(v[q]);
        ((hn::StoreU(v[q][R], d, table.rank[q][R] + entry)), ...);
    }
}

// Sorts the columns from `base` of `units` + 1 units into the phase tables. Columns at or past
// `end` (the rows' length) are not read: the part of the last unit beyond it comes from copies
// padded with zeros, whose columns no output reaches.
template <class D, int32_t kSide>
HWY_INLINE void SortPhases(const hn::TFromD<D>* const* rows, int32_t base, int32_t units, int32_t end,
                           PhaseColumns<D, kSide>& table)
{
    using T = hn::TFromD<D>;
    const D d;
    const auto n = static_cast<int32_t>(hn::Lanes(d));
    constexpr int32_t ahead = kAheadBytes / sizeof(T);
    constexpr auto rowIndices = std::make_index_sequence<static_cast<size_t>(kSide)>();
    const T* sources[kSide];
    int32_t t = 0;
    for (; t <= units && base + 4 * n * (t + 1) <= end; ++t) {
        for (int32_t r = 0; r < kSide; ++r) {
            sources[r] = rows[r] + base + 4 * n * t;
            hwy::Prefetch(sources[r] + ahead);
        }
        SortUnit<D, kSide>(d, sources, table, t * n, rowIndices);
    }
    if (t > units) return;
    HWY_ALIGN T padded[kSide][4 * PhaseColumns<D, kSide>::kLanes] = {};
    const int32_t at = base + 4 * n * t;
    for (int32_t r = 0; r < kSide; ++r) {
        if (end > at) std::memcpy(padded[r], rows[r] + at, static_cast<size_t>(end - at) * sizeof(T));
        sources[r] = padded[r];
    }
    SortUnit<D, kSide>(d, sources, table, t * n, rowIndices);
}

// Wire c x side + r of the network is rank r of column c: of phase c mod 4, entry c / 4 from
// `entry`. Unrolled, so that the loads are the network's first steps.
template <int32_t kSide, class D, size_t... W>
HWY_INLINE void LoadWires(D d, hn::Vec<D>* wire, const PhaseColumns<D, kSide>& table, int32_t entry,
                          std::index_sequence<W...>)
{
    ((wire[W] = hn::LoadU(d, table.rank[(W / kSide) % 4][W % kSide] + entry + (W / kSide) / 4)), ...);
}

// The medians of the 4 n windows of unit t, in their order, into the table. Not inlined: the
// network is then compiled once per lane type and window, not once more per replacement rule,
// which halves the file's compile time; a call per unit of hundreds of steps costs nothing.
template <class D, int32_t kSide>
HWY_NOINLINE void MediansOfUnit(PhaseColumns<D, kSide>& table, int32_t t)
{
    const D d;
    const auto n = static_cast<int32_t>(hn::Lanes(d));
    constexpr const auto& network = kAdjacentMedianNetwork<kSide>;
    hn::Vec<D> wire[network.wires];
    LoadWires<kSide>(d, wire, table, t * n,
                     std::make_index_sequence<static_cast<size_t>(kSide * (kSide + 3))>());
    RunNetwork<network>(wire);
    hn::StoreInterleaved4(wire[network.medians[0]], wire[network.medians[1]], wire[network.medians[2]],
                          wire[network.medians[3]], d, table.medians + 4 * n * t);
}

// Output samples from `from` of `units` units, the rows `end` samples long.
template <class D, int32_t kSide, class Replace>
HWY_INLINE void SelectUnits(const hn::TFromD<D>* const* rows, typename Replace::Out* out, int32_t from,
                            int32_t units, int32_t end, const Replace& replace, PhaseColumns<D, kSide>& table)
{
    const D d;
    const auto n = static_cast<int32_t>(hn::Lanes(d));
    SortPhases<D, kSide>(rows, from - kSide / 2, units, end, table);
    for (int32_t t = 0; t < units; ++t) MediansOfUnit<D, kSide>(table, t);
    for (int32_t i = 0; i < 4 * n * units; i += n) replace(out + from + i, hn::LoadU(d, table.medians + i));
}

// Output samples first .. last, at least a unit of them; the last unit ends at the last sample
// and may filter samples again, which leaves them as they are.
template <class D, int32_t kSide, class Replace>
void SelectPhased(const hn::TFromD<D>* const* rows, typename Replace::Out* out, int32_t first, int32_t last,
                  int32_t end, const Replace& replace)
{
    const D d;
    const auto unit = static_cast<int32_t>(4 * hn::Lanes(d));
    PhaseColumns<D, kSide> table;
    int32_t from = first;
    while (last + 1 - from >= unit) {
        const int32_t units = std::min(kUnitsPerChunk, (last + 1 - from) / unit);
        SelectUnits<D, kSide>(rows, out, from, units, end, replace, table);
        from += units * unit;
    }
    if (from <= last) SelectUnits<D, kSide>(rows, out, last + 1 - unit, 1, end, replace, table);
}

// --- The selectors -----------------------------------------------------------------------------

using Selector = void (*)(const DespeckleWindow&, const DespeckleParams&, int32_t);

// One plane of a square window of the driver's: the SIMD loops where the plane holds enough
// outputs for them, the scalar definition otherwise (and for any other window).
template <class D, class Replace>
void SelectPlane(const DespeckleWindow& window, int32_t plane, const Replace& replace, Selector scalar,
                 const DespeckleParams& params)
{
    using T = hn::TFromD<D>;
    const int32_t side = window.kernelCols;
    const auto n = static_cast<int32_t>(hn::Lanes(D()));
    const int32_t outputs = window.lastCol - window.firstCol + 1;
    const bool square =
        window.kernelRows == side && window.firstCol == side / 2 && (side == 3 || side == 5 || side == 7);
    if (!square || outputs < (side == 3 ? n : 4 * n)) return scalar(window, params, plane);
    const int32_t offset = plane * window.planeStride;
    const T* rows[7];
    for (int32_t r = 0; r < side; ++r) rows[r] = reinterpret_cast<const T*>(window.rows[r]) + offset;
    auto* out = reinterpret_cast<typename Replace::Out*>(window.rows[side]) + offset;
    const int32_t end = window.planeStride;
    if (side == 3)
        Select3x3<D>(rows, out, window.firstCol, window.lastCol, replace);
    else if (side == 5)
        SelectPhased<D, 5>(rows, out, window.firstCol, window.lastCol, end, replace);
    else
        SelectPhased<D, 7>(rows, out, window.firstCol, window.lastCol, end, replace);
}

#endif  // TAV_WIDE_SCALAR

void MedianSelectWordsKernel(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
#ifdef TAV_WIDE_SCALAR
    MedianSelectWords(window, params, plane);
#else
    if (window.lastCol < window.firstCol) return;
    // A threshold at or above 2^31 counts as negative, which replaces every difference as 0 does.
    const auto threshold = std::max(static_cast<int32_t>(params.threshold), 0);
    if (threshold >= 65535) return;  // no two words are further apart
    const auto limit = hn::Set(DWords(), static_cast<uint16_t>(threshold));
    if (threshold == 0)
        return SelectPlane<DWords>(window, plane, ReplaceWords<true>{limit}, MedianSelectWords, params);
    SelectPlane<DWords>(window, plane, ReplaceWords<false>{limit}, MedianSelectWords, params);
#endif
}

void MedianSelectFloatKeysKernel(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
#ifdef TAV_WIDE_SCALAR
    MedianSelectFloatKeys(window, params, plane);
#else
    if (window.lastCol < window.firstCol) return;
    if (!(params.floatThreshold < HUGE_VAL)) return;  // +infinity (or NaN) replaces nothing
    const double threshold = params.floatThreshold;
    if (threshold == 0)
        return SelectPlane<DKeys>(window, plane, ReplaceFloats<true>{0}, MedianSelectFloatKeys, params);
    SelectPlane<DKeys>(window, plane, ReplaceFloats<false>{threshold}, MedianSelectFloatKeys, params);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tav {

HWY_EXPORT(MedianSelectWordsKernel);
HWY_EXPORT(MedianSelectFloatKeysKernel);

void MedianSelectWordsSimd(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    HWY_DYNAMIC_DISPATCH(MedianSelectWordsKernel)(window, params, plane);
}

void MedianSelectFloatKeysSimd(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    HWY_DYNAMIC_DISPATCH(MedianSelectFloatKeysKernel)(window, params, plane);
}

}  // namespace tav
#endif  // HWY_ONCE
