// byte_period-inl.h - vectors of a pattern that repeats every three bytes (the components of RGB
// pixels), for the per-target code of the kernels that treat a colour row's components apart.
// Include it after hwy/highway.h in a file compiled once per target (hwy/foreach_target.h).

// Per-target include guard: the file is included once for every target.
#if defined(TAV_INTERNAL_BYTE_PERIOD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TAV_INTERNAL_BYTE_PERIOD_INL_H_
#undef TAV_INTERNAL_BYTE_PERIOD_INL_H_
#else
#define TAV_INTERNAL_BYTE_PERIOD_INL_H_
#endif

#include <cstddef>
#include <cstdint>

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace tavinternal {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Three vectors hold a whole number of periods. Lane i of the three, counted across them, takes
// byte i mod 3 of the pattern: its phase.
struct BytePhases {
    uint8_t of[3 * HWY_MAX_BYTES];
};
constexpr BytePhases MakeBytePhases()
{
    BytePhases phases{};
    for (size_t i = 0; i < 3 * HWY_MAX_BYTES; ++i) phases.of[i] = static_cast<uint8_t>(i % 3);
    return phases;
}
inline constexpr BytePhases kBytePhases = MakeBytePhases();

// Vector k (0, 1 or 2) of the period of `pattern` (three bytes), each lane's byte chosen by its
// phase: no store a lane, which on a short row would cost more than the row's own work.
template <class D>
HWY_INLINE hn::Vec<D> PeriodVector(D d, size_t k, const uint8_t pattern[3])
{
    const auto phase = hn::LoadU(d, kBytePhases.of + k * hn::Lanes(d));
    const auto first = hn::Eq(phase, hn::Zero(d)), second = hn::Eq(phase, hn::Set(d, uint8_t{1}));
    return hn::IfThenElse(first, hn::Set(d, pattern[0]),
                          hn::IfThenElse(second, hn::Set(d, pattern[1]), hn::Set(d, pattern[2])));
}

}  // namespace HWY_NAMESPACE
}  // namespace tavinternal
HWY_AFTER_NAMESPACE();

#endif  // TAV_INTERNAL_BYTE_PERIOD_INL_H_
