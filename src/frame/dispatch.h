// dispatch.h - a SIMD kernel looked up once for a whole call: the function HWY_DYNAMIC_DISPATCH
// would call now, as a plain pointer, for drivers that run a kernel on every row of a region
// (a lookup a row costs as much as the work on a short row). For the HWY_ONCE part of a file
// that HWY_EXPORTs the kernel.
#pragma once

#include <hwy/highway.h>
#include <hwy/targets.h>

namespace tav {

// The entry of the instruction set chosen now, choosing it first as the first dispatch would.
// Nothing is kept: a test that picks another instruction set is followed by the next call.
template <typename Function>
Function ChosenEntry(Function const* table)
{
    hwy::ChosenTarget& chosen = hwy::GetChosenTarget();
    if (!chosen.IsInitialized()) chosen.Update(hwy::SupportedTargets());
    return table[chosen.GetIndex()];
}

}  // namespace tav

#if HWY_TARGETS == HWY_STATIC_TARGET
#define TAV_DISPATCHED(FUNC) (&HWY_STATIC_DISPATCH(FUNC))
#else
#define TAV_DISPATCHED(FUNC) (::tav::ChosenEntry(HWY_DISPATCH_TABLE(FUNC)))
#endif
