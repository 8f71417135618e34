// filter_params.h - the kinds of the neighbourhood operations, the kernel record and the
// parameter block that carries one call's kind, strength and derived values from an entry point
// to the engine and its row workers
#pragma once

#include <cstdint>

namespace tav {

// Kinds: sharpen and blur take a strength; despeckle has a kind of its own; the fourteen
// filter ids TAV_FILTER_LAPLACE (6) to TAV_FILTER_LINES (19) are kinds as well. 3 to 5 are unused.
constexpr int32_t KIND_SHARPEN = 0;
constexpr int32_t KIND_BLUR = 1;
constexpr int32_t KIND_DESPECKLE = 2;

// How 24-bit colour images are filtered.
constexpr int32_t kColourPerChannel = 1;  // each channel as its own 8-bit image
constexpr int32_t kColourIntensity = 2;   // the intensity, each pixel's channels rescaled to it

struct FilterKernel {
    int8_t coeff[9];     // 3 x 3 weights, row above first; coeff[4] is the centre
    int32_t divisor;     // the weighted sum is divided by it when it is above 1
    int32_t colourMode;  // kColourPerChannel or kColourIntensity
};

// One call's parameters, obtained from the heap by the entry point and freed before it returns.
struct FilterParams {
    int32_t kind;
    uint32_t strength;  // 0..10 for sharpen and blur; despeckle keeps its threshold here
    int32_t window;     // despeckle: 3, 5 or 7
    int32_t directionTable[101];
    bool hasKernel;             // false for the kinds without a kernel (Sobel, direction, lines)
    FilterKernel kernel;        // the call's effective kernel; the catalogue is never written
    double rangeMin, rangeMax;  // float images: the image's float range
};

}  // namespace tav
