// simd.cpp - the kill switch of the SIMD inner loops and the name of the path that runs
#include "simd.h"

#include <cstdlib>
#include <cstring>

#include <hwy/highway.h>
#include <hwy/targets.h>

namespace tav {

bool SimdEnabled()
{
    static const bool enabled = [] {
        const char* value = std::getenv("TAV_NOSIMD");
        return value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0;
    }();
    return enabled;
}

const char* InnerLoopPath()
{
    if (!SimdEnabled()) return "scalar (TAV_NOSIMD)";
#if HWY_TARGETS == HWY_STATIC_TARGET
    return hwy::TargetName(HWY_STATIC_TARGET);
#else
    // Highway prefers the lowest bit among the compiled targets the processor supports.
    const int64_t usable = hwy::SupportedTargets() & HWY_TARGETS;
    return hwy::TargetName(usable & -usable);
#endif
}

}  // namespace tav
