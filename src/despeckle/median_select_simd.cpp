// median_select_simd.cpp - the despeckle selectors with SIMD (Highway), the twins of those in
// median_select.cpp: a vector of output samples at a time, each window column sorted once; in
// planes, or in rows of interleaved colour pixels
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "median_select_simd.cpp"
#include <hwy/cache_control.h>
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "median_network-inl.h"
#include "median_network.h"
#include "median_select.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<uint8_t>;
using V = hn::Vec<D>;

// The samples of one window lie kStride bytes apart in each of its rows: 1 in a plane, 3 in a
// row of interleaved colour pixels, where a sample's neighbours are those of its own component.
// Sorting the columns of the rows does not depend on the layout: a byte's column is the bytes
// at its place in the window rows.
constexpr int32_t kPlanar = 1;
constexpr int32_t kInterleaved = 3;

// Output samples are taken in chunks: first every window column of the chunk is sorted into a
// small table, then each median reads its window's sorted columns from the table.
constexpr int32_t kChunk = 512;
// How far ahead of the columns being sorted their rows are fetched into the cache.
constexpr int32_t kAhead = 1024;
static_assert(kChunk >= HWY_MAX_BYTES, "a chunk holds at least one vector of output samples");

template <int32_t kSide, int32_t kStride>
struct SortedColumns {
    static constexpr int32_t kReach = (kSide - 1) * kStride;  // columns beyond a chunk's outputs
    uint8_t rank[kSide][(kChunk + kReach + 63) / 64 * 64];  // rank r: the r-th smallest sample of each column
};

// Columns `from` .. `from` + count - 1 of the window rows into the table, a vector of columns at
// a time; the last vector ends at the last column (count is at least a vector).
template <int32_t kSide, int32_t kStride>
HWY_INLINE void SortColumns(const uint8_t* const* rows, int32_t from, int32_t count,
                            SortedColumns<kSide, kStride>& table)
{
    const D d;
    const auto n = static_cast<int32_t>(hn::Lanes(d));
    for (int32_t p = 0;; p += n) {
        if (p + n > count) p = count - n;
        V v[kSide];
        for (int32_t r = 0; r < kSide; ++r) hwy::Prefetch(rows[r] + from + p + kAhead);
        for (int32_t r = 0; r < kSide; ++r) v[r] = hn::LoadU(d, rows[r] + from + p);
        SortColumn<kSide>(v);
        for (int32_t r = 0; r < kSide; ++r) hn::StoreU(v[r], d, table.rank[r] + p);
        if (p + n >= count) break;
    }
}

// The medians of the windows whose left columns are at table columns i .. i + lanes - 1.
template <int32_t kSide, int32_t kStride>
HWY_INLINE V MedianAt(const SortedColumns<kSide, kStride>& table, int32_t i)
{
    const D d;
    if constexpr (kSide == 3) {
        // Of nine samples in three sorted columns, the median is the median of the largest
        // column minimum, the median of the column medians and the smallest column maximum.
        const uint8_t* low = table.rank[0] + i;
        const uint8_t* middle = table.rank[1] + i;
        const uint8_t* high = table.rank[2] + i;
        const V lowest =
            hn::Max(hn::Max(hn::LoadU(d, low), hn::LoadU(d, low + kStride)), hn::LoadU(d, low + 2 * kStride));
        const V highest = hn::Min(hn::Min(hn::LoadU(d, high), hn::LoadU(d, high + kStride)),
                                  hn::LoadU(d, high + 2 * kStride));
        const V centre =
            Median3(hn::LoadU(d, middle), hn::LoadU(d, middle + kStride), hn::LoadU(d, middle + 2 * kStride));
        return Median3(lowest, centre, highest);
    } else {
        constexpr const auto& network = kMedianNetwork<kSide>;
        V wire[network.wires];
        for (int32_t c = 0; c < kSide; ++c)
            for (int32_t r = 0; r < kSide; ++r)
                wire[c * kSide + r] = hn::LoadU(d, table.rank[r] + i + c * kStride);
        RunNetwork<network>(wire);
        return wire[network.median];
    }
}

// The replacement rule: a sample further than the threshold from its median takes the median.
// With a threshold of 0 (or below) every sample takes its median: an equal one is unchanged.
template <bool kEveryDifference>
HWY_INLINE V ReplaceSpecks(V sample, V median, V threshold)
{
    if constexpr (kEveryDifference) return median;
    const D d;
    const V distance = hn::Or(hn::SaturatedSub(sample, median), hn::SaturatedSub(median, sample));
    return hn::IfThenElse(hn::Eq(hn::SaturatedSub(distance, threshold), hn::Zero(d)), sample, median);
}

// Output samples first .. last of `out`, at least a vector of them, in chunks; the window of
// sample k is made of bytes k + (c - kSide / 2) x kStride, c = 0 .. kSide - 1, of every window
// row. The last vector of a chunk, and the last chunk, end at the last sample and may filter
// some samples again, which gives them the same value: a sample that took its median stays
// within 0 of it.
template <int32_t kSide, int32_t kStride, bool kEveryDifference>
void SelectSamples(const uint8_t* const* rows, uint8_t* out, int32_t first, int32_t last, int32_t threshold)
{
    const D d;
    const auto n = static_cast<int32_t>(hn::Lanes(d));
    using Table = SortedColumns<kSide, kStride>;
    const V limit = hn::Set(d, static_cast<uint8_t>(threshold));
    alignas(64) Table table;
    for (int32_t from = first; from <= last; from += kChunk) {
        int32_t outputs = last + 1 - from;
        if (outputs > kChunk) outputs = kChunk;
        if (outputs < n) {
            from = last + 1 - n;
            outputs = n;
        }
        SortColumns<kSide, kStride>(rows, from - Table::kReach / 2, outputs + Table::kReach, table);
        for (int32_t i = 0;; i += n) {
            if (i + n > outputs) i = outputs - n;
            uint8_t* samples = out + from + i;
            hn::StoreU(ReplaceSpecks<kEveryDifference>(hn::LoadU(d, samples),
                                                       MedianAt<kSide, kStride>(table, i), limit),
                       d, samples);
            if (i + n >= outputs) break;
        }
    }
}

// Output samples first .. first + count - 1 of `out`, any number of them. Fewer samples than a
// vector are filtered in copies of the rows padded to a whole vector, of which only the samples
// filtered are copied back, so no byte outside a row is read or written.
template <int32_t kSide, int32_t kStride, bool kEveryDifference>
void SelectRun(const uint8_t* const* rows, uint8_t* out, int32_t first, int32_t count, int32_t threshold)
{
    constexpr int32_t reach = SortedColumns<kSide, kStride>::kReach;
    if (count <= 0) return;  // no output sample; the copies below then never take a negative size
    const auto n = static_cast<int32_t>(hn::Lanes(D()));
    if (count >= n)
        return SelectSamples<kSide, kStride, kEveryDifference>(rows, out, first, first + count - 1,
                                                               threshold);
    uint8_t padded[kSide + 1][HWY_MAX_BYTES + reach] = {};
    const uint8_t* paddedRows[kSide];
    for (int32_t r = 0; r < kSide; ++r) {
        std::memcpy(padded[r], rows[r] + first - reach / 2, static_cast<size_t>(count + reach));
        paddedRows[r] = padded[r];
    }
    uint8_t* paddedOut = padded[kSide] + reach / 2;
    std::memcpy(paddedOut, out + first, static_cast<size_t>(count));
    SelectSamples<kSide, kStride, kEveryDifference>(paddedRows, padded[kSide], reach / 2, reach / 2 + n - 1,
                                                    threshold);
    std::memcpy(out + first, paddedOut, static_cast<size_t>(count));
}

// Output columns firstCol .. lastCol of one plane.
template <int32_t kSide, bool kEveryDifference>
void SelectPlane(const DespeckleWindow& window, int32_t plane, int32_t threshold)
{
    const int32_t offset = plane * window.planeStride;
    const uint8_t* rows[kSide];
    for (int32_t r = 0; r < kSide; ++r) rows[r] = window.rows[r] + offset;
    SelectRun<kSide, kPlanar, kEveryDifference>(rows, window.rows[kSide] + offset, window.firstCol,
                                                window.lastCol - window.firstCol + 1, threshold);
}

// Output pixels firstCol .. lastCol of interleaved colour rows, all three components.
template <int32_t kSide, bool kEveryDifference>
void SelectInterleaved(const DespeckleWindow& window, int32_t threshold)
{
    SelectRun<kSide, kInterleaved, kEveryDifference>(
        window.rows, window.rows[kSide], kInterleaved * window.firstCol,
        kInterleaved * (window.lastCol - window.firstCol + 1), threshold);
}

using Selector = void (*)(const DespeckleWindow&, const DespeckleParams&, int32_t);

template <int32_t kSide>
void SelectSquare(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane,
                  Selector scalar)
{
    if (window.lastCol < window.firstCol) return;
    const auto threshold = static_cast<int32_t>(params.threshold);
    if (threshold >= 255) return;  // no sample is further than 255 from its median
    const bool driversWindow =
        window.kernelCols == kSide && window.kernelRows == kSide && window.firstCol == kSide / 2;
    if (!driversWindow) return scalar(window, params, plane);
    // A threshold of 0 (or below): every sample takes its median, with no test. The general form
    // gives the same samples, since a sample within 0 of its median equals it; the larger windows,
    // whose median dominates their time, keep that form alone and compile in half the time.
    if constexpr (kSide == 3)
        if (threshold <= 0) return SelectPlane<kSide, true>(window, plane, 0);
    SelectPlane<kSide, false>(window, plane, std::max(threshold, 0));
}

void MedianSelect3x3Kernel(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    SelectSquare<3>(window, params, plane, MedianSelect3x3);
}

void MedianSelect5x5Kernel(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    SelectSquare<5>(window, params, plane, MedianSelectHistogram);
}

void MedianSelect7x7Kernel(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    SelectSquare<7>(window, params, plane, MedianSelectHistogram);
}

template <int32_t kSide>
void SelectInterleavedSquare(const DespeckleWindow& window, const DespeckleParams& params)
{
    if (window.lastCol < window.firstCol) return;
    const auto threshold = static_cast<int32_t>(params.threshold);
    if (threshold >= 255) return;  // no sample is further than 255 from its median
    if constexpr (kSide == 3)      // the shortcut of SelectSquare
        if (threshold <= 0) return SelectInterleaved<kSide, true>(window, 0);
    SelectInterleaved<kSide, false>(window, std::max(threshold, 0));
}

void MedianSelectInterleaved3x3Kernel(const DespeckleWindow& window, const DespeckleParams& params)
{
    SelectInterleavedSquare<3>(window, params);
}
void MedianSelectInterleaved5x5Kernel(const DespeckleWindow& window, const DespeckleParams& params)
{
    SelectInterleavedSquare<5>(window, params);
}
void MedianSelectInterleaved7x7Kernel(const DespeckleWindow& window, const DespeckleParams& params)
{
    SelectInterleavedSquare<7>(window, params);
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tav {

HWY_EXPORT(MedianSelect3x3Kernel);
HWY_EXPORT(MedianSelect5x5Kernel);
HWY_EXPORT(MedianSelect7x7Kernel);
HWY_EXPORT(MedianSelectInterleaved3x3Kernel);
HWY_EXPORT(MedianSelectInterleaved5x5Kernel);
HWY_EXPORT(MedianSelectInterleaved7x7Kernel);

void MedianSelect3x3Simd(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    HWY_DYNAMIC_DISPATCH(MedianSelect3x3Kernel)(window, params, plane);
}

void MedianSelectHistogramSimd(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane)
{
    if (window.kernelCols == 5)
        HWY_DYNAMIC_DISPATCH(MedianSelect5x5Kernel)(window, params, plane);
    else if (window.kernelCols == 7)
        HWY_DYNAMIC_DISPATCH(MedianSelect7x7Kernel)(window, params, plane);
    else
        MedianSelectHistogram(window, params, plane);
}

void MedianSelectInterleavedSimd(const DespeckleWindow& window, const DespeckleParams& params)
{
    if (window.kernelCols == 3)
        HWY_DYNAMIC_DISPATCH(MedianSelectInterleaved3x3Kernel)(window, params);
    else if (window.kernelCols == 5)
        HWY_DYNAMIC_DISPATCH(MedianSelectInterleaved5x5Kernel)(window, params);
    else
        HWY_DYNAMIC_DISPATCH(MedianSelectInterleaved7x7Kernel)(window, params);
}

}  // namespace tav
#endif  // HWY_ONCE
