// frame.cpp - helpers every operation shares
#include "frame.h"

namespace tav {

void GetRegionSize(TavImage image, uint16_t* width, uint16_t* height)
{
    // One attribute packs both sides, width in the low half and height in the high: 0x01E00280
    // gives 640 by 480.
    uint32_t size = ReadUint32(image, TAV_ATTR_ROI_SIZE);
    *width = static_cast<uint16_t>(size & 0xFFFFu);
    *height = static_cast<uint16_t>(size >> 16);
}

int32_t IsFilterPixelType(TavImage image)
{
    // The type is read from the image on each call, so the answer follows its current pixel type.
    return IsFilterPixelTypeValue(ReadPixelType(image)) ? 1 : 0;
}

}  // namespace tav
