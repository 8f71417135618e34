// limit_targets.cpp - lets the Linux run of the DLL benchmark leave out AVX-512, which the Windows
// builds are not compiled for, so that both sides can run the same inner loops
#include <hwy/targets.h>

#include <cstdlib>
#include <cstring>

// With TAV_BENCH_NO_AVX512 set (to anything but "" or "0"), the best target left is AVX2 on a
// processor with AVX-512; it must run before the library's first call picks its loops.
extern "C" void TavBenchLimitTargets(void)
{
    const char* value = std::getenv("TAV_BENCH_NO_AVX512");
    if (value == nullptr || *value == '\0' || std::strcmp(value, "0") == 0) return;
    hwy::DisableTargets(HWY_AVX3 | HWY_AVX3_DL);
}
