// bands.h - one step on one image, in bands of rows changed at once by separate library calls,
// with exactly the result of one call on the whole region
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "operations.h"
#include "progress.h"
#include "settings.h"

namespace tavenh {

struct StepCall {
    const Action* action;
    TavImage image;
    Region region;    // of `image`
    TavImage source;  // merge: SOURCE's image, else null
    Region sourceRegion;
    std::array<int32_t, 3> channels;
    unsigned threads;        // bands at once, at most; 1: one call
    FileProgress* progress;  // or null
    bool whole;              // one call whatever the size: the operation changes a palette, not pixels
    bool legacyPrecision;    // --legacy-precision: the 8-bit forms on samples wider than 8 bits
};

// Runs the step's call on the region of the image (and SOURCE's region), leaving the images'
// regions set to them.
//
// Each band is an image of its own over the rows of the picture it changes (the pixels are
// shared, not copied), so the calls run on separate images at once. What a band reads beyond
// its rows decides how the picture is cut:
// - each pixel alone (Pixel, Table): any cut; equalize's table is made once from the whole
//   picture and applied in each band;
// - blocks (pixelize): cuts on the block grid of the region;
// - rows around each row (filters, despeckle): a band reads only its own rows, so the rows within
//   reach of a cut come out wrong; the rows around each cut are kept as they were before the
//   bands run, and afterwards those rows are computed again from the kept copy and put in place.
CallResult RunStepCall(const StepCall& call);

}  // namespace tavenh
