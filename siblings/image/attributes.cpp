// attributes.cpp - TavImgAttribute: reading and writing the attributes of an image
#include <cstdlib>
#include <cstring>

#include "image_object.h"

namespace tavimg {
namespace {

// Width goes in the low 16 bits and height in the high 16, so 640 x 480 packs to 0x01E00280. Both
// fit because images are at most 65535 on a side; an empty region, whose right is left - 1, packs
// a width of 0.
uint32_t PackSize(int32_t width, int32_t height)
{
    return (static_cast<uint32_t>(width) & 0xFFFFu) | ((static_cast<uint32_t>(height) & 0xFFFFu) << 16);
}

// The order is left, top, right, bottom, with right and bottom inclusive. Copying bytes lets the
// caller's 16-byte buffer have any alignment.
void StoreRect(void* data, const Rect& r)
{
    int32_t values[4] = {r.left, r.top, r.right, r.bottom};
    std::memcpy(data, values, sizeof values);
}

// What a working image answers: its rectangle is its whole image and its region; everything
// about pixel values (palette, tables, histogram) belongs to the parent and is not asked of it.
// Its rows start at the byte holding the rectangle's first pixel, so a bilevel rectangle that
// starts inside a byte has its columns counted from that pixel's bit: left = rect.left mod 8,
// and the region's edge masks fit the rows.
int32_t WorkingAttribute(ImageObject& image, int32_t id, uint16_t a, void* data)
{
    // For a bilevel rectangle with rect.left 13 and width 10, left is 5 and the columns reported
    // run from 5 to 14.
    const int32_t left = image.pixelType == TAV_PIX_BILEVEL ? image.rect.left & 7 : 0;
    Rect own{left, 0, left + image.width - 1, image.height - 1};
    switch (id) {
    case TAV_ATTR_PIXEL_TYPE: std::memcpy(data, &image.pixelType, 4); return TAV_OK;
    case TAV_ATTR_IMAGE_SIZE:
    case TAV_ATTR_ROI_SIZE: {
        uint32_t size = PackSize(image.width, image.height);
        std::memcpy(data, &size, 4);
        return TAV_OK;
    }
    case TAV_ATTR_IMAGE_RECT:
    case TAV_ATTR_ROI_RECT: StoreRect(data, own); return TAV_OK;
    case TAV_ATTR_ROW_BYTES: {
        // The rectangle's left counts because a bilevel row may begin inside a byte: from column
        // 13, 10 pixels take (10 + 5 + 7) / 8 = 2 bytes.
        uint32_t bytes = RowBytes(image.pixelType, image.rect.left, image.width);
        std::memcpy(data, &bytes, 4);
        return TAV_OK;
    }
    case TAV_ATTR_MODIFIED:
        if (a > 1) return TAV_ERR_BAD_PARAM;
        // The notice reaches the parent's hook, marked as coming from a working image; if the
        // parent is gone nothing is called and the result is still TAV_OK.
        Notify(image, id, a);
        return TAV_OK;
    // The hold is counted on the parent, so it is the parent's TavImgSetRoi that answers
    // TAV_ERR_BUSY until the release.
    case TAV_ATTR_HOLD_REGION: return HoldRegion(image, a);
    default: return TAV_ERR_BAD_PARAM;
    }
}

// Attributes that carry data out or in; the others are announcements without data.
bool NeedsData(int32_t id)
{
    switch (id) {
    case TAV_ATTR_MODIFIED:
    case TAV_ATTR_LUT_RESET:
    case TAV_ATTR_MAPPING_CHANGED:
    case TAV_ATTR_PIXELS_CHANGED:
    case TAV_ATTR_DATA_STATE:
    // Listed here although it can take data, since null is a valid request that drops the set
    // range.
    case TAV_ATTR_SET_FLOAT_RANGE:
    case TAV_ATTR_SET_LUT_COUNT:
    case TAV_ATTR_SET_LUT_INDEX:
    case TAV_ATTR_HOLD_REGION: return false;
    default: return true;
    }
}

// Changes the number of lookup tables, keeping the records that fit. At least one table always
// remains, so lutIndex has a record to point at.
int32_t SetLutCount(ImageObject& image, uint16_t count)
{
    if (count < 1 || count > 255) return TAV_ERR_BAD_PARAM;
    // On failure realloc leaves the old block in place, and image.luts and lutCount are untouched,
    // so the image stays usable.
    auto* luts = static_cast<TavLutRecord*>(std::realloc(image.luts, count * sizeof(TavLutRecord)));
    if (luts == nullptr) return TAV_ERR_NO_MEMORY;
    // Only records added by growth are reset, as realloc leaves them uninitialised; when shrinking
    // the loop does not run.
    for (uint16_t i = image.lutCount; i < count; ++i) ResetLut(luts[i]);
    image.luts = luts;
    image.lutCount = count;
    // Going from 4 tables to 2 with index 3 selects table 0, so later reads of luts[lutIndex] stay
    // in bounds.
    if (image.lutIndex >= count) image.lutIndex = 0;
    return TAV_OK;
}

// All 768 palette bytes, whatever their colour channel, pass through the one 256-entry mapping of
// the current table; the stored palette is not changed.
void MappedPalette(const ImageObject& image, uint8_t* out)
{
    uint8_t mapping[256];
    LutMapping(image.luts[image.lutIndex], mapping);
    for (int i = 0; i < 768; ++i) out[i] = mapping[image.palette[i]];
}

int32_t ImageAttribute(ImageObject& image, int32_t id, uint16_t a, void* data)
{
    switch (id) {
    case TAV_ATTR_PIXEL_TYPE: std::memcpy(data, &image.pixelType, 4); return TAV_OK;
    case TAV_ATTR_IMAGE_SIZE: {
        uint32_t size = PackSize(image.width, image.height);
        std::memcpy(data, &size, 4);
        return TAV_OK;
    }
    case TAV_ATTR_IMAGE_RECT: StoreRect(data, Rect{0, 0, image.width - 1, image.height - 1}); return TAV_OK;
    case TAV_ATTR_ROI_SIZE: {
        uint32_t size = PackSize(image.roi.right - image.roi.left + 1, image.roi.bottom - image.roi.top + 1);
        std::memcpy(data, &size, 4);
        return TAV_OK;
    }
    case TAV_ATTR_ROI_RECT: StoreRect(data, image.roi); return TAV_OK;
    case TAV_ATTR_GET_PALETTE:
        if (a > 1) return TAV_ERR_BAD_PARAM;
        if (a == 0)
            std::memcpy(data, image.palette, 768);
        else
            MappedPalette(image, static_cast<uint8_t*>(data));
        return TAV_OK;
    case TAV_ATTR_SET_PALETTE:
        // The copy comes before the notice, so a hook that reads the palette back sees the new
        // one.
        std::memmove(image.palette, data, 768);
        Notify(image, id, a);
        return TAV_OK;
    case TAV_ATTR_LUT_COUNT: std::memcpy(data, &image.lutCount, 2); return TAV_OK;
    case TAV_ATTR_LUT_RECORD: {
        if (a >= image.lutCount) return TAV_ERR_BAD_PARAM;
        // The caller receives the address of the live record, not a copy. It stops being valid
        // once TAV_ATTR_SET_LUT_COUNT reallocates the tables or the image is destroyed.
        TavLutRecord* record = &image.luts[a];
        std::memcpy(data, &record, sizeof record);
        return TAV_OK;
    }
    case TAV_ATTR_LUT_RESET:
        if (a >= image.lutCount) return TAV_ERR_BAD_PARAM;
        ResetLut(image.luts[a]);
        Notify(image, id, a);
        return TAV_OK;
    case TAV_ATTR_LUT_TABLES: {
        auto* out = static_cast<uint8_t*>(data);
        // The mapping is computed once and repeated, filling 768 bytes with three identical
        // tables.
        LutMapping(image.luts[image.lutIndex], out);
        std::memcpy(out + 256, out, 256);
        std::memcpy(out + 512, out, 256);
        return TAV_OK;
    }
    case TAV_ATTR_LUT_INDEX: std::memcpy(data, &image.lutIndex, 2); return TAV_OK;
    case TAV_ATTR_HISTOGRAM: {
        uint32_t histogram[256];
        ComputeHistogram(image, histogram);
        std::memcpy(data, histogram, sizeof histogram);
        return TAV_OK;
    }
    case TAV_ATTR_FLOAT_RANGE: {
        double range[2];
        FloatRange(image, range);
        std::memcpy(data, range, sizeof range);
        return TAV_OK;
    }
    case TAV_ATTR_WORK_ROW_BYTES: {
        // Depends on the region's width and on colour, not on sample depth: a region 100 pixels
        // wide gives 100 for 16-bit gray and 300 for RGB24.
        uint32_t width = static_cast<uint32_t>(image.roi.right - image.roi.left + 1);
        uint32_t bytes = image.pixelType == TAV_PIX_RGB24 ? 3 * width : width;
        std::memcpy(data, &bytes, 4);
        return TAV_OK;
    }
    case TAV_ATTR_ROW_BYTES: {
        // Bytes holding pixels, without padding: an RGB24 image 100 wide gives 300, while its
        // stride is 320 if TavImgCreate made it.
        uint32_t bytes = RowBytes(image.pixelType, 0, image.width);
        std::memcpy(data, &bytes, 4);
        return TAV_OK;
    }
    case TAV_ATTR_ROW_STRIDE: std::memcpy(data, &image.stride, sizeof image.stride); return TAV_OK;
    case TAV_ATTR_MODIFIED:
    case TAV_ATTR_PIXELS_CHANGED:
        if (a > 1) return TAV_ERR_BAD_PARAM;
        Notify(image, id, a);
        return TAV_OK;
    case TAV_ATTR_MAPPING_CHANGED:
    case TAV_ATTR_DATA_STATE: Notify(image, id, a); return TAV_OK;
    case TAV_ATTR_SET_FLOAT_RANGE:
        // Without a set range, FloatRange goes back to measuring the samples of a float image.
        if (data == nullptr) {
            image.floatRangeSet = false;
        } else {
            std::memcpy(image.floatRange, data, sizeof image.floatRange);
            image.floatRangeSet = true;
        }
        Notify(image, id, a);
        return TAV_OK;
    case TAV_ATTR_SET_LUT_COUNT: {
        int32_t status = SetLutCount(image, a);
        // A refused count changes nothing, so no notice is sent.
        if (status == TAV_OK) Notify(image, id, a);
        return status;
    }
    case TAV_ATTR_SET_LUT_INDEX:
        if (a >= image.lutCount) return TAV_ERR_BAD_PARAM;
        image.lutIndex = a;
        Notify(image, id, a);
        return TAV_OK;
    case TAV_ATTR_HOLD_REGION: return HoldRegion(image, a);
    default: return TAV_ERR_BAD_PARAM;
    }
}

}  // namespace
}  // namespace tavimg

using namespace tavimg;

TAV_API(int32_t) TavImgAttribute(TavImage image, int32_t id, uint16_t a, int32_t reserved, void* data)
{
    ImageObject* object = LookUp(image);
    if (object == nullptr) return TAV_ERR_BAD_IMAGE;
    // Rejecting null here lets the handlers copy through data unchecked; only
    // TAV_ATTR_SET_FLOAT_RANGE has to test it again.
    if (reserved != 0 || (data == nullptr && NeedsData(id))) return TAV_ERR_BAD_PARAM;
    return object->working ? WorkingAttribute(*object, id, a, data) : ImageAttribute(*object, id, a, data);
}
