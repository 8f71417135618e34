// median_select.h - the despeckle window and the two selectors that filter one plane of the
// output row with a thresholded median
#pragma once

#include <cstdint>
#include <cstring>

namespace tav {

// One call's parameters, obtained from the heap by the entry point and freed before it returns.
struct DespeckleParams {
    uint32_t threshold;  // 0..65535 from the call; a value at or above 2^31 counts as negative
    int32_t window;      // 3, 5 or 7
    // The full-width selectors of float samples: the threshold in the samples' own units, a
    // number at or above 0 (+infinity replaces nothing). The others read `threshold`.
    double floatThreshold = 0;
};

// The window of one despeckle pass: the driver fills it and rotates `rows`, the selectors read it.
struct DespeckleWindow {
    uint8_t* rows[8];     // 0 .. kernelRows - 1: the window's rows, top to bottom;
                          // kernelRows: the output row (7 is the largest window, so 8 suffice);
                          // 8-bit grey and interleaved colour image rows may stand in
                          // for working rows (despeckle.cpp)
    int32_t kernelCols;   // window width
    int32_t kernelRows;   // window height
    int32_t firstCol;     // first filtered column of a plane, kernelCols / 2
    int32_t lastCol;      // last filtered column of a plane, W - 1 - kernelCols / 2
    int32_t planeStride;  // W: plane p of a working row starts at byte p x W
};

// Both selectors filter plane `plane` of the output row, which holds a copy of the centre row:
// each sample from firstCol to lastCol becomes the median m of the kernelCols x kernelRows
// window of unfiltered samples around it when |sample - m| > threshold (params.threshold). Only
// those samples change; a plane narrower than the window is left alone.

// The 3 x 3 window, as a merge of sorted columns.
void MedianSelect3x3(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane);

// Any window of up to 7 rows and 255 samples (5 x 5 and 7 x 7), with a sliding histogram. The
// slide after the last column reads the byte just past the plane, so a working row needs one
// byte after its last plane.
void MedianSelectHistogram(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane);

// The SIMD twins: the same signatures and bit-identical results. They find each median with
// comparator networks over many columns at once and read no byte outside the plane; a window
// the twin has no network for (the histogram selector's twin takes 5 x 5 and 7 x 7) goes to the
// selector above.
void MedianSelect3x3Simd(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane);
void MedianSelectHistogramSimd(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane);

// The SIMD twin of either selector run over planes 0, 1 and 2 of a colour row, for rows kept
// interleaved instead: each row holds W pixels of three samples, as a colour image row does, and
// a sample's window is made of the samples of its own component in the neighbouring pixels,
// which are the samples of its window in its plane. Filters pixels firstCol to lastCol of the
// output row, every component, with the same results as the selector of the window's size
// (kernelCols: 3, 5 or 7, the square windows of the driver). It reads and writes no byte outside
// the 3 x W bytes of a row, so image rows may stand in for working rows.
void MedianSelectInterleavedSimd(const DespeckleWindow& window, const DespeckleParams& params);

// --- Full width -------------------------------------------------------------------------------
//
// The selectors of TavDespeckleFull for samples wider than a byte, on working rows of one plane:
// the window rows hold 16-bit words (12-bit and 16-bit grey, the samples themselves) or the
// order keys of floats (KeyOfFloat); the output row holds the samples themselves, 16-bit words or
// floats, a copy of the centre row's samples. Any square window of up to 7 x 7. Each sample from
// firstCol to lastCol becomes the median m of its window when it differs from m by more than the
// threshold: |sample - m| > params.threshold for words; for floats |sample - m| computed in
// double precision > params.floatThreshold, so a NaN is never replaced and never replaces. A
// float median is taken in the order of the keys, in which -0 lies below +0 and NaNs lie beyond
// the infinities: it is always one of the window's samples. A sample that is not replaced keeps
// its exact value, bit for bit.
void MedianSelectWords(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane);
void MedianSelectFloatKeys(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane);

// The SIMD twins: the same signatures and bit-identical results. They read no sample outside the
// window rows' W samples, so image rows may stand in for copies of them.
void MedianSelectWordsSimd(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane);
void MedianSelectFloatKeysSimd(const DespeckleWindow& window, const DespeckleParams& params, int32_t plane);

// A float's bits as a signed integer that orders as the floats do, -NaN < -infinity < ... < -0 <
// +0 < ... < +infinity < +NaN; FloatOfKey gives the float back, bit for bit.
inline int32_t KeyOfFloat(float f)
{
    int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits ^ static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
}
inline float FloatOfKey(int32_t key)
{
    const int32_t bits = key ^ static_cast<int32_t>(static_cast<uint32_t>(key >> 31) >> 1);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

}  // namespace tav
