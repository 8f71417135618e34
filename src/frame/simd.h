// simd.h - which inner loops run: the SIMD twins of the scalar row kernels, unless the
// environment variable TAV_NOSIMD asks for the scalar definitions (tests, benchmarks, bug reports)
#pragma once

namespace tav {

// False when TAV_NOSIMD is set to anything but "" or "0". Read once, at first use.
bool SimdEnabled();

// The instruction set the inner loops run with, e.g. "AVX2", or "scalar (TAV_NOSIMD)".
const char* InnerLoopPath();

// The kernel a driver calls: the SIMD twin, or the scalar definition when SIMD is switched off.
// Both have the same signature and give bit-identical results.
template <typename Kernel>
Kernel* Pick(Kernel* scalar, Kernel* simd)
{
    return SimdEnabled() ? simd : scalar;
}

}  // namespace tav
