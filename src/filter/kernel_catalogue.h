// kernel_catalogue.h - what each neighbourhood kind computes: its row-worker family, its kernel
// and how a weighted sum is mapped into the pixel range; the strength rule of sharpen and blur
#pragma once

#include <cstdint>

#include "filter_plan.h"

namespace tav {

// The kind's part of a plan: plan->kind, strength, family, mapping, hasKernel, kernel and, for
// the direction code, the direction table, from the kind's row of the constant catalogue; the
// centre and divisor of sharpen and blur are made from `strength` (0..10), which counts for
// those two only. The other fields are left as they are. A kind the catalogue does not hold is
// computed like Sobel, without a kernel.
void PlanKind(FilterKind kind, uint32_t strength, FilterPlan* plan);

void FillDirectionTable(int32_t table[kDirectionTableSize]);

}  // namespace tav
