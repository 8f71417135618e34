// filter_plan.h - the kinds of the neighbourhood filters and the plan of one call: what the
// engine resolves once from the kind, the strength and the image, and hands to every row worker
#pragma once

#include <cstdint>

#include "tavenh32.h"

namespace tav {

// Kinds: sharpen and blur take a strength; the fourteen filter ids TAV_FILTER_LAPLACE (6) to
// TAV_FILTER_LINES (19) are kinds as well.
enum class FilterKind : int32_t {
    Sharpen = 0,
    Blur = 1,
    Laplace = TAV_FILTER_LAPLACE,
    Sobel = TAV_FILTER_SOBEL,
    EdgeHorz = TAV_FILTER_EDGE_HORZ,
    EdgeVert = TAV_FILTER_EDGE_VERT,
    CompassN = TAV_FILTER_COMPASS_N,
    CompassW = TAV_FILTER_COMPASS_W,
    CompassNW = TAV_FILTER_COMPASS_NW,
    Direction = TAV_FILTER_DIRECTION,
    DiffN = TAV_FILTER_DIFF_N,
    DiffW = TAV_FILTER_DIFF_W,
    DiffNW = TAV_FILTER_DIFF_NW,
    LinesHorz = TAV_FILTER_LINES_HORZ,
    LinesVert = TAV_FILTER_LINES_VERT,
    Lines = TAV_FILTER_LINES,
};

// How 24-bit colour images are filtered.
enum class ColourMode {
    PerChannel,  // each channel as its own 8-bit image
    Intensity,   // the intensity, each pixel's channels rescaled to it
};

// What computes a kind: a row-worker family, and for the gradient workers their result.
enum class Family {
    WeightedSum,  // the 3 x 3 kernel
    Gradient,     // Sobel magnitude (TAV_FILTER_SOBEL)
    Direction,    // Sobel direction code (TAV_FILTER_DIRECTION), by the gradient workers
    Line,         // combined horizontal and vertical line response (TAV_FILTER_LINES)
};

// How a weighted sum, once divided, is placed in the pixel range before it is limited.
enum class ResultMapping {
    None,      // as it is
    Inverted,  // top of the range minus the sum: strong responses show dark on a light ground
    Offset,    // plus the middle of the range: a zero response shows mid-grey
};

struct FilterKernel {
    int8_t coeff[9];  // 3 x 3 weights, row above first; coeff[4] is the centre
    int32_t divisor;  // the weighted sum is divided by it when it is above 1
    ColourMode colourMode;
};

// The arctangent table of the direction code: table[i] is atan(i / 100) in units of pi / 127,
// rounded, for i = 0..100.
constexpr int kDirectionTableSize = 101;

// One call's plan, in a block the entry point obtains from the heap and frees before it
// returns. The workers read it and nothing else.
struct FilterPlan {
    FilterKind kind;    // what the call asked for
    uint32_t strength;  // sharpen and blur: 0..10
    Family family;
    ResultMapping mapping;
    bool hasKernel;             // false for the kinds without a kernel (Sobel, direction, lines)
    FilterKernel kernel;        // the call's effective kernel; the catalogue is never written
    int32_t bitDepth;           // of the samples: 8 (also each channel of colour), 12, 16; 32 for float
    double rangeMin, rangeMax;  // float images: the image's float range
    int32_t directionTable[kDirectionTableSize];  // Family::Direction only
};

}  // namespace tav
