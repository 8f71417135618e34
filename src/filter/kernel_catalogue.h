// kernel_catalogue.h - what each neighbourhood kind computes: its row-worker family, its kernel
// and how a weighted sum is mapped into the pixel range; the strength rule of sharpen and blur
#pragma once

#include <cstdint>

#include "filter_params.h"

namespace tav {

// Which of the three row-worker families computes a kind.
enum class Family {
    WeightedSum,  // the 3 x 3 kernel
    Gradient,     // Sobel magnitude (TAV_FILTER_SOBEL) or direction code (TAV_FILTER_DIRECTION)
    Line,         // combined horizontal and vertical line response (TAV_FILTER_LINES)
};

// How a weighted sum, once divided, is placed in the pixel range before it is limited.
enum class ResultMapping {
    None,      // as it is
    Inverted,  // top of the range minus the sum: strong responses show dark on a light ground
    Offset,    // plus half the range: a zero response shows mid-grey
};

struct KindEntry {
    Family family;
    const FilterKernel* kernel;  // the catalogue's kernel, or null for the kinds without one
    ResultMapping mapping;
};

// The kind table. A kind the table does not hold (2 to 5, or outside 0..19) is computed like
// the gradient kinds, without a kernel.
KindEntry LookUpKind(int32_t kind);

// The call's effective kernel: the catalogue kernel of params.kind, with the centre and divisor
// of sharpen and blur made from params.strength (0..10), which is read for those two kinds only.
// False, and `kernel` untouched, for a kind without a kernel. The catalogue is never written.
bool EffectiveKernel(const FilterParams& params, FilterKernel* kernel);

// The arctangent table of the direction code: table[i] is atan(i / 100) in units of pi / 127,
// rounded, for i = 0..100.
constexpr int kDirectionTableSize = 101;
void FillDirectionTable(int32_t table[kDirectionTableSize]);

}  // namespace tav
