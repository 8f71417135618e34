// filter_engine.h - the neighbourhood engine shared by TavSharpen, TavBlur and TavFilter
#pragma once

#include <cstdint>

#include "filter_plan.h"
#include "tavenh32.h"

namespace tav {

// The entry points' first checks: a null handle or one the image library refuses gives
// TAV_ERR_BAD_IMAGE, a pixel type the filters do not take TAV_ERR_BAD_TYPE, else TAV_OK.
int32_t CheckFilterImage(TavImage image);

// How float samples enter the gradient and line kinds: truncated to integers, with 0..255
// results (the ten operations' TavFilter), or as they are, with results in the float range
// (TavFilterFull). Every other kind and pixel type is computed alike either way.
enum class FloatSamples { Truncated, AsTheyAre };

// The entry points' last steps: a plan block from the heap (zero-filled on request), FilterRows
// with the kind and strength, the block freed. TAV_ERR_NO_MEMORY without a block.
int32_t RunFilterKind(TavImage image, FilterKind kind, uint32_t strength, bool zeroFill,
                      const TavProgress* progress, FloatSamples floats = FloatSamples::Truncated);

// Applies the kind (with its strength for sharpen and blur) to the region of interest of
// `image`, in place, after building the call's plan in `plan`. The region widened by one pixel
// (within the image) is read through a working image; only the pixels inside the widened
// rectangle's one-pixel frame are written, each from unfiltered values. Progress: RANGE is the
// widened rectangle's top and bottom row, one STEP per written row (its image row) before it is
// written; a STEP result of exactly 1 stops.
int32_t FilterRows(TavImage image, FilterKind kind, uint32_t strength, FilterPlan* plan,
                   const TavProgress* progress, FloatSamples floats);

}  // namespace tav
