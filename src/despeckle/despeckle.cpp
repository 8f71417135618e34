// despeckle.cpp - TavDespeckle: a thresholded median filter of the region over 3 x 3, 5 x 5 or
// 7 x 7 windows, on 8-bit levels
#include "despeckle_rows.h"
#include "frame.h"
#include "heap.h"
#include "image_library.h"
#include "tavenh32.h"

using namespace tav;

TAV_API(int32_t) TavDespeckle(TavImage image, int32_t window, int32_t threshold, const TavProgress* progress)
{
    if (CheckHandle(image, HandleCheck::Null) < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    if (!Despeckles(type)) return TAV_ERR_BAD_TYPE;
    const uint16_t size = Low16(static_cast<uint32_t>(window));
    if (size != 3 && size != 5 && size != 7) return TAV_ERR_BAD_PARAM;

    HeapBuffer<DespeckleParams> params(1, false);
    if (!params) return TAV_ERR_NO_MEMORY;
    params->threshold = Low16(static_cast<uint32_t>(threshold));
    params->window = size;
    params->floatThreshold = 0;  // not read on 8-bit levels
    return DespeckleRows(image, type, DespeckleForm::EightBit, *params.get(), progress);
}
