// simd.h - which inner loops run: the SIMD twins of the scalar row kernels, unless the
// environment variable TAV_NOSIMD asks for the scalar definitions (tests, benchmarks, bug reports)
#pragma once

#include <cstdint>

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

// Memory-bound loops write regions of at least this many bytes with streaming stores, which go
// to memory past the caches. A region larger than the last-level cache (8 to 32 MiB on the
// processors this runs on) does not stay there anyway, so ordinary stores would only fill the
// cache with lines written back later, while the loop's reads wait behind those write-backs;
// a smaller region is better left in the cache for whatever reads it next.
constexpr uint64_t kStreamingBytes = uint64_t{32} << 20;

}  // namespace tav
