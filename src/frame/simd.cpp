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
    const int64_t supported = hwy::SupportedTargets();
    // Finding them sets Highway's choice for the dispatch from every target the processor has,
    // before the ones hwy::DisableTargets left out are taken away, and that choice would stand
    // for every later call. It is set again from what is left, as the first dispatch sets it, so
    // that asking which loops run never changes them.
    hwy::GetChosenTarget().Update(supported);
    const int64_t usable = supported & HWY_TARGETS;
    return hwy::TargetName(usable & -usable);
#endif
}
