// simd.h - which inner loops run: the SIMD twins of the scalar row kernels, unless the
// environment variable TAV_NOSIMD asks for the scalar definitions (tests, benchmarks, bug reports)
#pragma once

#include "simd_switch.h"

namespace tav {

// False when TAV_NOSIMD is set to anything but "" or "0" (the switch the three libraries share).
using tavinternal::SimdEnabled;

// The kernel a driver calls: the SIMD twin, or the scalar definition when SIMD is switched off.
// Both have the same signature and give bit-identical results.
template <typename Kernel>
Kernel* Pick(Kernel* scalar, Kernel* simd)
{
    return SimdEnabled() ? simd : scalar;
}

}  // namespace tav
