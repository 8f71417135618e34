// despeckle_rows.h - the despeckle pass of TavDespeckle and TavDespeckleFull: the ring of working
// rows, the edges, progress, and how each pixel type's rows pass through the ring in each form
#pragma once

#include <cstdint>

#include "median_select.h"
#include "tavenh32.h"

namespace tav {

// Which of the two forms of the operation a pass is.
enum class DespeckleForm {
    EightBit,   // TavDespeckle: every pixel type on 8-bit levels
    FullWidth,  // TavDespeckleFull: 12-bit, 16-bit and float samples at their own width
};

// The pixel types despeckle takes: bilevel, grey 8, RGB24, grey 12, grey 16 and float.
bool Despeckles(int32_t pixelType);

// One pass over the region of an image of a pixel type Despeckles() takes: every region row is
// read into the ring before it is written back, so each median is taken over unfiltered samples;
// the first and last window / 2 rows and columns are never filtered. Progress: START, RANGE
// (0, height - window), a STEP before each filtered row (only a result of 1 stops), END. Returns
// TAV_OK, TAV_ERR_NO_MEMORY (the working rows: nothing sent, nothing changed),
// TAV_ERR_ROW_ACCESS or TAV_ERR_CANCELLED.
int32_t DespeckleRows(TavImage image, int32_t pixelType, DespeckleForm form, const DespeckleParams& params,
                      const TavProgress* progress);

}  // namespace tav
