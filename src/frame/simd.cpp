// simd.cpp - TavInnerLoopPath: the name of the instruction set the inner loops run with
#include <hwy/highway.h>
#include <hwy/targets.h>

#include "simd.h"
#include "tavenh32.h"

TAV_API(const char*) TavInnerLoopPath(void)
{
    if (!tav::SimdEnabled()) return "scalar (TAV_NOSIMD)";
#if HWY_TARGETS == HWY_STATIC_TARGET
    return hwy::TargetName(HWY_STATIC_TARGET);
#else
    // Highway prefers the lowest bit among the compiled targets the processor supports.
    const int64_t usable = hwy::SupportedTargets() & HWY_TARGETS;
    return hwy::TargetName(usable & -usable);
#endif
}
