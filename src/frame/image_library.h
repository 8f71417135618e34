// image_library.h - how the operations see the image-object library: its operations, and small
// typed helpers over TavImgAttribute for the handle check, the region, the palette, the region
// hold and the library's memory
#pragma once

#include <cstddef>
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

// The handle check an operation makes on entry, before anything else. Every operation refuses a
// null handle; those whose definition hands the handle to the image library first (TavLutApply,
// TavHistEq, the filter engine) also refuse every handle the library does not know. A handle
// that passes and is not a live image is refused at the operation's first query, the pixel type
// (ReadPixelType gives -1).
enum class HandleCheck {
    Null,     // a null handle only
    Library,  // TavImgCheck: null, unknown, destroyed and released handles
};
// TAV_ERR_BAD_IMAGE for a refused handle; otherwise 0, or with HandleCheck::Library the check
// value the library's working-image calls take.
inline int32_t CheckHandle(TavImage image, HandleCheck check)
{
    if (image == nullptr) return TAV_ERR_BAD_IMAGE;
    if (check == HandleCheck::Null) return 0;
    const int32_t value = TavImgCheck(image);
    return value < 0 ? TAV_ERR_BAD_IMAGE : value;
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

// The float range (minimum, maximum) of a float image into `range`. TAV_ERR_BAD_IMAGE when the
// image has none of its own (a working image: its range is its parent's), else TAV_OK.
inline int32_t ReadFloatRange(TavImage image, double range[2])
{
    range[0] = range[1] = 0;
    return ReadAttribute(image, TAV_ATTR_FLOAT_RANGE, range) == TAV_OK ? TAV_OK : TAV_ERR_BAD_IMAGE;
}

// The region of interest as an operation walks it: its rectangle in image coordinates and its
// width and height in 16 bits, as row numbers and the pixel counts handed to the siblings are.
struct Region {
    Rect rect;
    uint16_t width, height;
};
// From TAV_ATTR_ROI_RECT; a refused query gives an empty region.
inline Region ReadRegion(TavImage image)
{
    const Rect rect = ReadRect(image, TAV_ATTR_ROI_RECT);
    // Formed unsigned: the low 16 bits of right - left + 1 whatever the rectangle holds.
    const auto span = [](int32_t low, int32_t high) {
        return static_cast<uint16_t>(static_cast<uint32_t>(high) - static_cast<uint32_t>(low) + 1u);
    };
    return Region{rect, span(rect.left, rect.right), span(rect.top, rect.bottom)};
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

// --- The palette ----------------------------------------------------------------------------

constexpr size_t kPaletteBytes = 768;  // 256 entries of three components

// How a palette is read: as stored, or as shown through the image's current lookup table.
enum class PaletteForm : uint16_t { Stored = 0, Shown = 1 };

// Reads the palette into `palette` (768 bytes). TAV_ERR_BAD_IMAGE when the image has no palette
// of its own (a working image), else TAV_OK.
inline int32_t ReadPalette(TavImage image, uint8_t* palette, PaletteForm form)
{
    const auto a = static_cast<uint16_t>(form);
    return ReadAttribute(image, TAV_ATTR_GET_PALETTE, palette, a) == TAV_OK ? TAV_OK : TAV_ERR_BAD_IMAGE;
}

// The palette read into `palette`, every component of every entry replaced by
// change(value, component) (component 0, 1 or 2), and written back as stored. A refused read
// (TAV_ERR_BAD_IMAGE) changes and writes nothing.
template <typename Change>
int32_t ChangePalette(TavImage image, uint8_t* palette, PaletteForm form, Change change)
{
    if (ReadPalette(image, palette, form) != TAV_OK) return TAV_ERR_BAD_IMAGE;
    for (size_t i = 0; i < kPaletteBytes; i += 3)
        for (int k = 0; k < 3; ++k) palette[i + k] = change(palette[i + k], k);
    TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette);
    return TAV_OK;
}

// --- The library's memory -------------------------------------------------------------------

// A typed block of the image library's allocator (TavImgAlloc), freed with TavImgFree when it
// goes out of scope or is replaced, so every path frees what it obtained.
template <typename T>
class ImageLibraryBuffer {
public:
    ImageLibraryBuffer() = default;
    // `count` elements; null when the library has no block (or the size does not fit its 32 bits).
    ImageLibraryBuffer(uint32_t flags, size_t count)
        : data_(count <= UINT32_MAX / sizeof(T)
                    ? static_cast<T*>(TavImgAlloc(flags, static_cast<uint32_t>(count * sizeof(T))))
                    : nullptr)
    {
    }
    ImageLibraryBuffer(const ImageLibraryBuffer&) = delete;
    ImageLibraryBuffer& operator=(const ImageLibraryBuffer&) = delete;
    ImageLibraryBuffer(ImageLibraryBuffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    ImageLibraryBuffer& operator=(ImageLibraryBuffer&& other) noexcept
    {
        if (this != &other) {
            TavImgFree(data_);
            data_ = other.data_;
            other.data_ = nullptr;
        }
        return *this;
    }
    ~ImageLibraryBuffer() { TavImgFree(data_); }

    T* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
};

}  // namespace tav
