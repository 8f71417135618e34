// despeckle_full.cpp - TavDespeckleFull: the thresholded median filter of TavDespeckle with
// 12-bit, 16-bit and float samples at their own width
#include <cmath>

#include "despeckle_rows.h"
#include "frame.h"
#include "heap.h"
#include "image_library.h"
#include "tavenh32.h"

using namespace tav;

TAV_API(int32_t)
TavDespeckleFull(TavImage image, int32_t window, double threshold, const TavProgress* progress)
{
    if (CheckHandle(image, HandleCheck::Null) < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    if (!Despeckles(type)) return TAV_ERR_BAD_TYPE;
    const uint16_t size = Low16(static_cast<uint32_t>(window));
    if (size != 3 && size != 5 && size != 7) return TAV_ERR_BAD_PARAM;
    if (!(threshold >= 0)) return TAV_ERR_BAD_PARAM;  // negative or NaN

    HeapBuffer<DespeckleParams> params(1, false);
    if (!params) return TAV_ERR_NO_MEMORY;
    // Integer samples differ by whole numbers, so "more than t" is "more than the whole part of
    // t"; no two 16-bit samples differ by more than 65,535.
    params->threshold = threshold >= 65535 ? 65535u : static_cast<uint32_t>(std::floor(threshold));
    params->window = size;
    params->floatThreshold = threshold;
    return DespeckleRows(image, type, DespeckleForm::FullWidth, *params.get(), progress);
}
