// pixelize_workers.h - the block workers of TavPixelize, one per group of pixel types
#pragma once

#include <cstdint>

#include "image_library.h"
#include "tavenh32.h"

namespace tav {

// One call as the driver hands it to a worker: the block size is already checked against the
// region (1 <= blockWidth <= width, 1 <= blockHeight <= height) and the pixel notice is sent.
struct PixelizeJob {
    TavImage image;
    const TavProgress* progress;  // may be null
    Region region;
    uint16_t blockWidth, blockHeight;
    bool useChannel[3];  // RGB24: which components of each pixel are written
};

// Each reads the region top to bottom, adds every row into one sum per block column (and
// component), and when a block row is complete writes its block values into its rows. Progress:
// START, RANGE (0, height), a STEP after every row written with the block row's first row as its
// index, END. A stop or a missing row leaves the block rows written so far pixelised (rows of the
// current block row up to and including a stopped one) and the rest as it was.
// Return TAV_OK, TAV_ERR_NO_MEMORY (nothing sent, nothing changed), TAV_ERR_ROW_ACCESS or
// TAV_ERR_CANCELLED.

// Majority of set pixels; only a STEP result of exactly 1 stops.
int32_t PixelizeBilevel(const PixelizeJob& job);
// Truncated means; any nonzero STEP result stops.
int32_t PixelizeGray8(const PixelizeJob& job);
int32_t PixelizeGray16(const PixelizeJob& job);  // 12-bit and 16-bit grey
// Samples truncated toward zero to integers; the block value is a whole number.
int32_t PixelizeFloat(const PixelizeJob& job);
// Full width: the means of the float samples themselves, in double precision, each block's
// samples given the nearest float to its mean.
int32_t PixelizeFloatFull(const PixelizeJob& job);
// The palette entry nearest to the block's mean colour; any nonzero STEP result stops.
int32_t PixelizePalette(const PixelizeJob& job);
// Means per component, written only to the components whose flag is set; only a STEP result of
// exactly 1 stops.
int32_t PixelizeRgb24(const PixelizeJob& job);

}  // namespace tav
