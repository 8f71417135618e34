// median_network-inl.h - the comparator networks of median_network.h run on vectors (Highway), for
// the per-target code of the SIMD despeckle selectors, whatever their lanes: column sorts, the
// median of three, and median networks of any number of outputs. Include it after
// hwy/highway.h in a file compiled once per target (hwy/foreach_target.h).

// Per-target include guard: the file is included once for every target.
#if defined(TAV_DESPECKLE_MEDIAN_NETWORK_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAV_DESPECKLE_MEDIAN_NETWORK_INL_H_
#undef TAV_DESPECKLE_MEDIAN_NETWORK_INL_H_
#else
#define TAV_DESPECKLE_MEDIAN_NETWORK_INL_H_
#endif

#include <hwy/highway.h>

#include <cstddef>
#include <iterator>
#include <utility>

#include "median_network.h"

// The sanitizer builds run the networks' steps in a loop: the same loads, stores and results as
// the unrolled steps, at a fraction of the instrumented compile time.
#if !defined(TAV_NETWORK_LOOPS) && defined(__SANITIZE_ADDRESS__)
#define TAV_NETWORK_LOOPS 1
#elif !defined(TAV_NETWORK_LOOPS) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAV_NETWORK_LOOPS 1
#endif
#endif

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <Comparator kComparator, class V>
HWY_INLINE void Exchange(V* v)
{
    const V low = hn::Min(v[kComparator.low], v[kComparator.high]);
    v[kComparator.high] = hn::Max(v[kComparator.low], v[kComparator.high]);
    v[kComparator.low] = low;
}

template <const auto& kSorter, class V, size_t... I>
HWY_INLINE void Sort(V* v, std::index_sequence<I...>)
{
    (Exchange<kSorter[I]>(v), ...);
}

// Sorts v[0] .. v[kSide - 1] lane by lane, smallest first.
template <int32_t kSide, class V>
HWY_INLINE void SortColumn(V* v)
{
    if constexpr (kSide == 3) Sort<kSort3>(v, std::make_index_sequence<std::size(kSort3)>());
    if constexpr (kSide == 5) Sort<kSort5>(v, std::make_index_sequence<std::size(kSort5)>());
    if constexpr (kSide == 7) Sort<kSort7>(v, std::make_index_sequence<std::size(kSort7)>());
}

template <class V>
HWY_INLINE V Median3(V a, V b, V c)
{
    return hn::Max(hn::Min(a, b), hn::Min(hn::Max(a, b), c));
}

template <MedianStep kStep, class V>
HWY_INLINE void Apply(V* wire)
{
    if constexpr (kStep.larger)
        wire[kStep.out] = hn::Max(wire[kStep.a], wire[kStep.b]);
    else
        wire[kStep.out] = hn::Min(wire[kStep.a], wire[kStep.b]);
}

template <const auto& kNetwork, size_t kStep, class V>
HWY_INLINE void ApplyStep(V* wire)
{
    if constexpr (kStep < kNetwork.steps.size()) Apply<kNetwork.steps[kStep]>(wire);
}

// The steps run in chunks so that no single expansion nests deeper than compilers allow.
constexpr size_t kStepsPerChunk = 64;

template <const auto& kNetwork, size_t kFirst, class V, size_t... I>
HWY_INLINE void RunChunk(V* wire, std::index_sequence<I...>)
{
    (ApplyStep<kNetwork, kFirst + I>(wire), ...);
}

template <const auto& kNetwork, class V, size_t... C>
HWY_INLINE void RunChunks(V* wire, std::index_sequence<C...>)
{
    (RunChunk<kNetwork, C * kStepsPerChunk>(wire, std::make_index_sequence<kStepsPerChunk>()), ...);
}

// Every step of the network on `wire` (its inputs first, room for every wire): afterwards the
// network's outputs are on the wires it names.
template <const auto& kNetwork, class V>
HWY_INLINE void RunNetwork(V* wire)
{
#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR || defined(TAV_NETWORK_LOOPS)
    // Emulated vectors (the portable baseline, and the Windows builds' one target) work lane
    // after lane anyway: the steps run in a loop, which adds little to the lane loops. Unrolled,
    // hundreds of steps of lane loops take the compiler minutes. So do unrolled steps under the
    // sanitizers' instrumentation, where speed does not matter (TAV_NETWORK_LOOPS below).
    for (const MedianStep& step : kNetwork.steps)
        wire[step.out] =
            step.larger ? hn::Max(wire[step.a], wire[step.b]) : hn::Min(wire[step.a], wire[step.b]);
#else
    RunChunks<kNetwork>(
        wire, std::make_index_sequence<(kNetwork.steps.size() + kStepsPerChunk - 1) / kStepsPerChunk>());
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#endif  // TAV_DESPECKLE_MEDIAN_NETWORK_INL_H_
