// image_object.cpp - creating, wrapping and destroying images, regions, rows and working images
#include "image_object.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tavimg {
namespace {

constexpr intptr_t kRowAlignment = 64;

ImageObject* NewImageObject()
{
    auto* image = static_cast<ImageObject*>(std::calloc(1, sizeof(ImageObject)));
    if (image == nullptr) return nullptr;
    for (int i = 0; i < 256; ++i) {
        image->palette[3 * i] = image->palette[3 * i + 1] = image->palette[3 * i + 2] =
            static_cast<uint8_t>(i);
    }
    return image;
}

bool ValidSize(int32_t width, int32_t height)
{
    return width >= 1 && width <= 65535 && height >= 1 && height <= 65535;
}

Rect RegionOf(const ImageObject& image)
{
    return image.working ? image.rect : image.roi;
}

// The region as a row request sees it, after the rectangle that makes it was set.
void KeepRegionOrigin(ImageObject& image)
{
    const Rect region = RegionOf(image);
    image.regionOrigin = PixelAddress(image, region.left, region.top);
    image.regionRows = region.bottom - region.top + 1;
}

// An image record with its single neutral lookup table, over the given pixels.
TavImage MakeImage(int32_t pixelType, int32_t width, int32_t height, uint8_t* pixels, intptr_t stride,
                   void* allocation)
{
    ImageObject* image = NewImageObject();
    if (image == nullptr) return nullptr;
    image->luts = static_cast<TavLutRecord*>(std::calloc(1, sizeof(TavLutRecord)));
    if (image->luts == nullptr) {
        std::free(image);
        return nullptr;
    }
    image->lutCount = 1;
    ResetLut(image->luts[0]);
    image->pixelType = pixelType;
    image->width = width;
    image->height = height;
    image->pixels = pixels;
    image->stride = stride;
    image->allocation = allocation;
    image->roi = Rect{0, 0, width - 1, height - 1};
    KeepRegionOrigin(*image);
    TavImage handle = RegisterImage(image);
    if (handle == nullptr) {
        image->allocation = nullptr;  // the caller still owns the pixels and frees them
        FreeImage(image);
    }
    return handle;
}

// The working image's parent, or null when it is gone.
const ImageObject* ParentOf(const ImageObject& image)
{
    return image.working ? LookUp(image.parent) : &image;
}

bool RowRefused(FaultState& faults, int32_t y)
{
    for (int32_t i = 0; i < faults.failRowCount; ++i)
        if (faults.failRows[i] == y) return true;
    if (faults.fetchCountdown > 0 && --faults.fetchCountdown == 0) return true;
    return false;
}

}  // namespace

int32_t BytesPerPixel(int32_t pixelType)
{
    switch (pixelType) {
    case TAV_PIX_GRAY8:
    case TAV_PIX_PAL8:
    case TAV_PIX_TYPE7: return 1;
    case TAV_PIX_RGB24: return 3;
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return 2;
    case TAV_PIX_FLOAT: return 4;
    default: return 0;
    }
}

bool IsKnownPixelType(int32_t pixelType)
{
    return pixelType >= TAV_PIX_BILEVEL && pixelType <= TAV_PIX_TYPE7;
}

uint32_t RowBytes(int32_t pixelType, int32_t left, int32_t width)
{
    if (width <= 0) return 0;
    if (pixelType == TAV_PIX_BILEVEL) return static_cast<uint32_t>((width + (left & 7) + 7) / 8);
    return static_cast<uint32_t>(width) * static_cast<uint32_t>(BytesPerPixel(pixelType));
}

uint8_t* PixelAddress(const ImageObject& image, int32_t x, int32_t y)
{
    uint8_t* row = image.pixels + static_cast<intptr_t>(y) * image.stride;
    if (image.pixelType == TAV_PIX_BILEVEL) return row + x / 8;
    return row + static_cast<intptr_t>(x) * BytesPerPixel(image.pixelType);
}

bool RegionHeld(ImageObject& image)
{
    return std::atomic_ref<int32_t>(image.regionHolds).load() > 0;
}

int32_t HoldRegion(ImageObject& image, uint16_t hold)
{
    if (hold > 1) return TAV_ERR_BAD_PARAM;
    ImageObject* owner = image.working ? LookUp(image.parent) : &image;
    if (owner == nullptr) return TAV_ERR_BAD_IMAGE;
    std::atomic_ref<int32_t> holds(owner->regionHolds);
    if (hold == 1) {
        holds.fetch_add(1);
        return TAV_OK;
    }
    // A release without a hold is refused rather than counted below zero.
    int32_t held = holds.load();
    while (held > 0 && !holds.compare_exchange_weak(held, held - 1)) {
    }
    return held > 0 ? TAV_OK : TAV_ERR_BAD_PARAM;
}

void FreeImage(ImageObject* image)
{
    if (image == nullptr) return;
    std::free(image->allocation);
    std::free(image->luts);
    std::free(image);
}

FaultState* FaultsOf(ImageObject& image)
{
    if (!image.working) return &image.faults;
    ImageObject* parent = LookUp(image.parent);
    return parent ? &parent->faults : nullptr;
}

void Notify(const ImageObject& image, int32_t id, uint16_t a)
{
    const ImageObject* owner = ParentOf(image);
    if (owner && owner->faults.notice) owner->faults.notice(owner->faults.noticeUser, id, a, image.working);
}

}  // namespace tavimg

using namespace tavimg;

TAV_API(TavImage) TavImgCreate(int32_t pixelType, int32_t width, int32_t height)
{
    if (!IsKnownPixelType(pixelType) || !ValidSize(width, height)) return nullptr;
    intptr_t rowBytes = RowBytes(pixelType, 0, width);
    intptr_t stride = (rowBytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
    // stride is below 2^18 and height below 2^16; on 32-bit systems the product may still not fit.
    if (static_cast<uint64_t>(stride) * static_cast<uint64_t>(height) > SIZE_MAX / 2) return nullptr;
    size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    // calloc rather than allocating and clearing: the C library takes large blocks straight from
    // the system, whose fresh pages are zero and cost nothing until they are written, so an
    // image that a reader fills anyway is not written twice.
    void* allocation = std::calloc(1, bytes + kRowAlignment - 1);
    if (allocation == nullptr) return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(allocation);
    auto* pixels = reinterpret_cast<uint8_t*>((address + kRowAlignment - 1) / kRowAlignment * kRowAlignment);
    TavImage handle = MakeImage(pixelType, width, height, pixels, stride, allocation);
    if (handle == nullptr) std::free(allocation);
    return handle;
}

TAV_API(TavImage)
TavImgWrap(int32_t pixelType, int32_t width, int32_t height, void* pixels, intptr_t stride)
{
    if (!IsKnownPixelType(pixelType) || !ValidSize(width, height) || pixels == nullptr) return nullptr;
    const auto rowBytes = static_cast<intptr_t>(RowBytes(pixelType, 0, width));
    if (stride < rowBytes) return nullptr;
    // Row y is at pixels + y x stride: a stride that puts the last row's end past the address
    // space names no memory, and computing its rows would overflow.
    if (height > 1 && stride > (INTPTR_MAX - rowBytes) / (height - 1)) return nullptr;
    const auto span = static_cast<uintptr_t>(stride * (height - 1) + rowBytes);
    if (reinterpret_cast<uintptr_t>(pixels) > UINTPTR_MAX - span) return nullptr;
    // Rows are handed out as arrays of samples, so samples must be aligned.
    const intptr_t sample =
        pixelType == TAV_PIX_RGB24 ? 1 : (BytesPerPixel(pixelType) > 1 ? BytesPerPixel(pixelType) : 1);
    if (stride % sample != 0 || reinterpret_cast<uintptr_t>(pixels) % sample != 0) return nullptr;
    return MakeImage(pixelType, width, height, static_cast<uint8_t*>(pixels), stride, nullptr);
}

TAV_API(void) TavImgDestroy(TavImage image)
{
    ImageObject* object = LookUp(image);
    if (object == nullptr || object->working) return;
    FreeImage(Unregister(image));
}

TAV_API(int32_t) TavImgSetRoi(TavImage image, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    ImageObject* object = LookUp(image);
    if (object == nullptr || object->working) return TAV_ERR_BAD_IMAGE;
    bool inside = left >= 0 && top >= 0 && right < object->width && bottom < object->height &&
                  right >= left - 1 && bottom >= top - 1;
    if (!inside) return TAV_ERR_BAD_PARAM;
    // An operation walking the region (a progress procedure calling here) keeps it as it began.
    if (RegionHeld(*object)) return TAV_ERR_BUSY;
    object->roi = Rect{left, top, right, bottom};
    KeepRegionOrigin(*object);
    return TAV_OK;
}

TAV_API(void*) TavImgPixelRow(TavImage image, int32_t y)
{
    ImageObject* object = LookUp(image);
    if (object == nullptr || object->working || y < 0 || y >= object->height) return nullptr;
    return object->pixels + static_cast<intptr_t>(y) * object->stride;
}

TAV_API(int32_t) TavImgCheck(TavImage image)
{
    int32_t slot = SlotOf(image);
    return slot < 0 ? TAV_ERR_BAD_IMAGE : slot;
}

TAV_API(void*) TavImgRow(TavImage image, uint16_t row)
{
    ImageObject* object = LookUp(image);
    if (object == nullptr) return nullptr;
    FaultState* faults = FaultsOf(*object);
    if (faults == nullptr) return nullptr;  // a working image whose parent is gone
    if (row >= object->regionRows) return nullptr;
    if (RowRefused(*faults, RegionOf(*object).top + row)) return nullptr;
    return object->regionOrigin + static_cast<intptr_t>(row) * object->stride;
}

TAV_API(TavImage) TavImgCopyRect(int32_t check, int32_t mode, const int32_t* rect)
{
    if (mode != 2 || rect == nullptr) return nullptr;
    TavImage parentHandle = nullptr;
    ImageObject* parent = LookUpSlot(check, &parentHandle);
    if (parent == nullptr || parent->working || parent->faults.failWorkingImage) return nullptr;
    Rect r{rect[0], rect[1], rect[2], rect[3]};
    if (r.left < 0 || r.top < 0 || r.right >= parent->width || r.bottom >= parent->height ||
        r.left > r.right || r.top > r.bottom)
        return nullptr;
    ImageObject* working = NewImageObject();
    if (working == nullptr) return nullptr;
    working->working = true;
    working->pixelType = parent->pixelType;
    working->width = r.right - r.left + 1;
    working->height = r.bottom - r.top + 1;
    working->pixels = parent->pixels;  // shared: rows are addressed in the parent's coordinates
    working->stride = parent->stride;
    working->rect = r;
    working->roi = r;
    KeepRegionOrigin(*working);
    working->parent = parentHandle;
    TavImage handle = RegisterImage(working);
    if (handle == nullptr) FreeImage(working);
    return handle;
}

TAV_API(int32_t) TavImgRelease(TavImage image)
{
    ImageObject* object = LookUp(image);
    if (object == nullptr || !object->working) return TAV_ERR_BAD_IMAGE;
    FreeImage(Unregister(image));
    return TAV_OK;
}
