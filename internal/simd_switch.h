// simd_switch.h - the kill switch of the SIMD inner loops, shared by the three libraries: the
// environment variable TAV_NOSIMD makes every inner loop run its scalar definition (tests,
// benchmarks, bug reports)
#pragma once

namespace tavinternal {

// False when TAV_NOSIMD is set to anything but "" or "0". Read once, at the first call.
bool SimdEnabled();

}  // namespace tavinternal
