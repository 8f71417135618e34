// image_object.h - the image-object library's record of one image and its handle registry
#pragma once

#include <cstdint>

#include "registry.h"
#include "tavimg32.h"

namespace tavimg {

struct Rect {
    int32_t left, top, right, bottom;  // inclusive
};

// Diagnostics armed on an image; working images use their parent's.
struct FaultState {
    static constexpr int kMaxRows = 16;
    int32_t failRows[kMaxRows];
    int32_t failRowCount;
    int64_t fetchCountdown;  // 0 = off; the request that brings it to 0 fails
    bool failWorkingImage;
    TavImgNoticeProc notice;
    intptr_t noticeUser;
};

struct ImageObject {
    int32_t pixelType;
    int32_t width, height;
    uint8_t* pixels;   // row 0, column 0
    intptr_t stride;   // bytes from one row to the next
    void* allocation;  // the block the pixels are in, when the library owns them; else null
    Rect roi;
    int32_t regionHolds;  // operations running on the image (TAV_ATTR_HOLD_REGION); atomic_ref
    // What a row request needs of the region, kept as the region changes: the address of its
    // first pixel (bilevel: the byte holding it) and its rows.
    uint8_t* regionOrigin;
    int32_t regionRows;

    // Working images only: the parent's handle and the rectangle in the parent's coordinates.
    bool working;
    TavImage parent;
    Rect rect;

    uint8_t palette[768];
    TavLutRecord* luts;  // lutCount records
    uint16_t lutCount;
    uint16_t lutIndex;
    bool floatRangeSet;
    double floatRange[2];

    FaultState faults;
};

// Bytes of one pixel for every type but bilevel; 0 for bilevel and unknown types.
int32_t BytesPerPixel(int32_t pixelType);
bool IsKnownPixelType(int32_t pixelType);
// Bytes of a row of `width` pixels starting at column `left` (bilevel: the bytes it touches).
uint32_t RowBytes(int32_t pixelType, int32_t left, int32_t width);
// Address of pixel (x, y) of an image's storage (bilevel: the byte holding it).
uint8_t* PixelAddress(const ImageObject& image, int32_t x, int32_t y);

void FreeImage(ImageObject* image);

// Region holds (TAV_ATTR_HOLD_REGION): counted on the image, or on a working image's parent.
int32_t HoldRegion(ImageObject& image, uint16_t hold);
bool RegionHeld(ImageObject& image);

// Sends a written attribute to the notice hook of the image (or of a working image's parent).
void Notify(const ImageObject& image, int32_t id, uint16_t a);
FaultState* FaultsOf(ImageObject& image);

// Lookup tables.
void ResetLut(TavLutRecord& record);
void LutMapping(const TavLutRecord& record, uint8_t mapping[256]);
// Histogram and float range.
void ComputeHistogram(const ImageObject& image, uint32_t histogram[256]);
void FloatRange(const ImageObject& image, double range[2]);

}  // namespace tavimg
