// image_library.h - how the operations see the image-object library: its operations, and small
// typed helpers over TavImgAttribute
#pragma once

#include <cstdint>

#include "tavimg32.h"

namespace tav {

struct Rect {
    int32_t left, top, right, bottom;  // inclusive
};

// Reads an attribute into `data`, returning the library's status. Callers initialise `data`,
// so a refused query leaves a defined value behind.
inline int32_t ReadAttribute(TavImage image, int32_t id, void* data, uint16_t a = 0)
{
    return TavImgAttribute(image, id, a, 0, data);
}

// An attribute without data: a notice that something changed, or a reset.
inline void Announce(TavImage image, int32_t id, uint16_t a = 0)
{
    TavImgAttribute(image, id, a, 0, nullptr);
}

// The pixel type, or -1 when the image library refuses the query (a handle that is not a live
// image); the first query of an operation uses this to refuse such a handle.
inline int32_t ReadPixelType(TavImage image)
{
    int32_t type = -1;
    if (ReadAttribute(image, TAV_ATTR_PIXEL_TYPE, &type) != TAV_OK) return -1;
    return type;
}

inline Rect ReadRect(TavImage image, int32_t id)
{
    int32_t values[4] = {0, 0, -1, -1};
    ReadAttribute(image, id, values);
    return Rect{values[0], values[1], values[2], values[3]};
}

inline uint32_t ReadUint32(TavImage image, int32_t id)
{
    uint32_t value = 0;
    ReadAttribute(image, id, &value);
    return value;
}

inline uint16_t ReadUint16(TavImage image, int32_t id)
{
    uint16_t value = 0;
    ReadAttribute(image, id, &value);
    return value;
}

// Holds the image's region of interest for as long as an operation runs on it: the image
// library then refuses to move the region (TavImgSetRoi answers TAV_ERR_BUSY), so a progress
// procedure cannot change the rectangle the operation walks. An image library that does not
// know the attribute refuses it, and then nothing is released either.
class RegionHold {
public:
    explicit RegionHold(TavImage image)
        : image_(image), held_(TavImgAttribute(image, TAV_ATTR_HOLD_REGION, 1, 0, nullptr) == TAV_OK)
    {
    }
    RegionHold(const RegionHold&) = delete;
    RegionHold& operator=(const RegionHold&) = delete;
    ~RegionHold()
    {
        if (held_) TavImgAttribute(image_, TAV_ATTR_HOLD_REGION, 0, 0, nullptr);
    }

private:
    TavImage image_;
    bool held_;
};

template <typename T>
inline T* Row(TavImage image, uint16_t row)
{
    return static_cast<T*>(TavImgRow(image, row));
}

}  // namespace tav
