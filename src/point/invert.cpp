// invert.cpp - TavInvert: every sample of the region, or the palette, replaced by its complement
#include "invert.h"

#include <iterator>

#include "heap.h"
#include "image_library.h"
#include "progress.h"
#include "simd.h"

namespace tav {

void InvertBytes(uint8_t* row, uint32_t count, const uint8_t pattern[3])
{
    uint32_t c = 0;
    for (; c + 3 <= count; c += 3) {
        row[c] ^= pattern[0];
        row[c + 1] ^= pattern[1];
        row[c + 2] ^= pattern[2];
    }
    for (uint32_t k = 0; c < count; ++c, ++k) row[c] ^= pattern[k];
}

void InvertBilevel(uint8_t* row, uint32_t count, EdgeMasks masks)
{
    if (count == 0) return;
    row[0] ^= masks.first;
    if (count == 1) return;
    for (uint32_t c = 1; c + 1 < count; ++c) row[c] ^= 0xFF;
    row[count - 1] ^= masks.last;
}

void InvertGray12(uint16_t* row, uint32_t count)
{
    for (uint32_t c = 0; c < count; ++c) row[c] = static_cast<uint16_t>((((row[c] >> 4) & 0xFF) ^ 0xFF) << 4);
}

void InvertGray16(uint16_t* row, uint32_t count)
{
    for (uint32_t c = 0; c < count; ++c) row[c] = static_cast<uint16_t>(((row[c] >> 8) ^ 0xFF) << 8);
}

void InvertFloat(float* row, uint32_t count)
{
    for (uint32_t c = 0; c < count; ++c) row[c] = static_cast<float>((TruncateToInt32(row[c]) & 0xFF) ^ 0xFF);
}

namespace {

// How each pixel type is inverted, indexed by pixel type.
enum class Form { Bilevel, Gray8, Palette, Rgb24, Gray12, Float, Gray16, Refused };
constexpr Form kFormOfType[] = {
    Form::Bilevel, /* TAV_PIX_BILEVEL */
    Form::Gray8,   /* TAV_PIX_GRAY8   */
    Form::Palette, /* TAV_PIX_PAL8    */
    Form::Rgb24,   /* TAV_PIX_RGB24   */
    Form::Gray12,  /* TAV_PIX_GRAY12  */
    Form::Float,   /* TAV_PIX_FLOAT   */
    Form::Gray16,  /* TAV_PIX_GRAY16  */
    Form::Refused, /* TAV_PIX_TYPE7   */
};

Form FormOf(int32_t type)
{
    return type >= 0 && type < static_cast<int32_t>(std::size(kFormOfType)) ? kFormOfType[type]
                                                                            : Form::Refused;
}

// The row kernels of one kind of store.
struct Kernels {
    decltype(&InvertBytes) bytes;
    decltype(&InvertBilevel) bilevel;
    decltype(&InvertGray12) gray12;
    decltype(&InvertGray16) gray16;
    decltype(&InvertFloat) floats;
};

struct RowPlan {
    Form form;
    uint32_t count;  // elements of one region row
    EdgeMasks masks;
    uint8_t pattern[3];
    const Kernels* kernels;
};

// Bytes of one element of a region row, by form.
constexpr uint32_t ElementBytes(Form form)
{
    return form == Form::Gray12 || form == Form::Gray16 ? 2 : form == Form::Float ? 4 : 1;
}

// The kernels that run, chosen once: the scalar definitions, or their SIMD twins with ordinary
// or streaming stores.
const Kernels& KernelsInUse(bool streaming)
{
    static const Kernels stored{Pick(&InvertBytes, &InvertBytesSimd),
                                Pick(&InvertBilevel, &InvertBilevelSimd),
                                Pick(&InvertGray12, &InvertGray12Simd),
                                Pick(&InvertGray16, &InvertGray16Simd), Pick(&InvertFloat, &InvertFloatSimd)};
    static const Kernels streamed{
        Pick(&InvertBytes, &InvertBytesStreamSimd), Pick(&InvertBilevel, &InvertBilevelStreamSimd),
        Pick(&InvertGray12, &InvertGray12StreamSimd), Pick(&InvertGray16, &InvertGray16StreamSimd),
        Pick(&InvertFloat, &InvertFloatStreamSimd)};
    return streaming ? streamed : stored;
}

void InvertRow(void* row, const RowPlan& plan)
{
    const Kernels& k = *plan.kernels;
    switch (plan.form) {
    case Form::Bilevel: k.bilevel(static_cast<uint8_t*>(row), plan.count, plan.masks); break;
    case Form::Gray8:
    case Form::Rgb24: k.bytes(static_cast<uint8_t*>(row), plan.count, plan.pattern); break;
    case Form::Gray12: k.gray12(static_cast<uint16_t*>(row), plan.count); break;
    case Form::Gray16: k.gray16(static_cast<uint16_t*>(row), plan.count); break;
    case Form::Float: k.floats(static_cast<float*>(row), plan.count); break;
    case Form::Palette:
    case Form::Refused: break;
    }
}

// The palette form: the whole palette, whatever the region, and no progress events.
int32_t InvertPalette(TavImage image, const bool flags[3])
{
    HeapBuffer<uint8_t> palette(768, true);
    if (!palette) return TAV_ERR_NO_MEMORY;
    // A handle that passes the type query but has no palette of its own (a working image) is
    // refused rather than given a palette made of the zero-filled buffer.
    if (ReadAttribute(image, TAV_ATTR_GET_PALETTE, palette.get(), 0) != TAV_OK) return TAV_ERR_BAD_IMAGE;
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k)
            if (flags[k]) palette[3 * i + k] ^= 0xFF;
    TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette.get());
    Announce(image, TAV_ATTR_MAPPING_CHANGED);
    return TAV_OK;
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t)
TavInvert(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2,
          const TavProgress* progress)
{
    Progress events(progress, StopRule::AnyNonzero);
    if (image == nullptr) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    const Rect roi = ReadRect(image, TAV_ATTR_ROI_RECT);
    const auto width = static_cast<uint16_t>(roi.right - roi.left + 1);
    const auto height = static_cast<uint16_t>(roi.bottom - roi.top + 1);

    RowPlan plan{FormOf(type), width, EdgeMasks{0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}, nullptr};
    switch (plan.form) {
    case Form::Refused: return TAV_ERR_BAD_TYPE;
    case Form::Palette: {
        const bool flags[3] = {useChannel0 != 0, useChannel1 != 0, useChannel2 != 0};
        return InvertPalette(image, flags);
    }
    case Form::Bilevel:
        plan.count = BilevelRowBytes(width, roi.left);
        plan.masks = BilevelEdgeMasks(roi.left, roi.right, plan.count);
        break;
    case Form::Rgb24:
        plan.count = 3u * width;  // wide: 3 x 65,535 bytes do not fit 16 bits
        plan.pattern[0] = useChannel0 ? 0xFF : 0;
        plan.pattern[1] = useChannel1 ? 0xFF : 0;
        plan.pattern[2] = useChannel2 ? 0xFF : 0;
        break;
    default: break;
    }

    const uint64_t regionBytes = uint64_t{plan.count} * ElementBytes(plan.form) * height;
    plan.kernels = &KernelsInUse(regionBytes >= kStreamingBytes);

    events.Start(0, height);
    int32_t status = TAV_OK;
    for (uint16_t r = 0; r < height; ++r) {
        void* row = TavImgRow(image, r);
        if (row == nullptr) {
            status = TAV_ERR_ROW_ACCESS;
            break;
        }
        InvertRow(row, plan);
        if (events.Step(r)) {
            status = TAV_ERR_CANCELLED;
            break;
        }
    }
    events.End();
    Announce(image, TAV_ATTR_PIXELS_CHANGED, 1);
    return status;
}
