// invert.cpp - TavInvert: every sample of the region, or the palette, replaced by its complement
#include "invert.h"

#include <iterator>

#include "frame.h"
#include "heap.h"
#include "image_library.h"
#include "progress.h"
#include "region_rows.h"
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

void InvertGray12Full(uint16_t* row, uint32_t count)
{
    for (uint32_t c = 0; c < count; ++c) row[c] = static_cast<uint16_t>(4095 - (row[c] & 4095));
}

void InvertGray16Full(uint16_t* row, uint32_t count)
{
    for (uint32_t c = 0; c < count; ++c) row[c] = static_cast<uint16_t>(65535 - row[c]);
}

void InvertFloatFull(float* row, uint32_t count, double sum)
{
    for (uint32_t c = 0; c < count; ++c) row[c] = NearestFloat(sum - static_cast<double>(row[c]));
}

namespace {

// How each pixel type is inverted, indexed by pixel type: at 8-bit precision (the ten
// operations' TavInvert) and at the samples' full width (TavInvertFull), which differ for the
// samples wider than a byte only.
enum class Form {
    Bilevel,
    Bytes,
    Palette,
    Gray12,
    Float,
    Gray16,
    Gray12Full,
    FloatFull,
    Gray16Full,
    Refused
};
struct TypeForms {
    Form eightBit, full;
};
constexpr TypeForms kFormOfType[] = {
    /*                    {8-bit precision, full width} */
    /* TAV_PIX_BILEVEL */ {Form::Bilevel, Form::Bilevel},
    /* TAV_PIX_GRAY8   */ {Form::Bytes, Form::Bytes},
    /* TAV_PIX_PAL8    */ {Form::Palette, Form::Palette},
    /* TAV_PIX_RGB24   */ {Form::Bytes, Form::Bytes},
    /* TAV_PIX_GRAY12  */ {Form::Gray12, Form::Gray12Full},
    /* TAV_PIX_FLOAT   */ {Form::Float, Form::FloatFull},
    /* TAV_PIX_GRAY16  */ {Form::Gray16, Form::Gray16Full},
    /* TAV_PIX_TYPE7   */ {Form::Refused, Form::Refused},
};

enum class Width { EightBit, Full };

Form FormOf(int32_t type, Width width)
{
    if (type < 0 || type >= static_cast<int32_t>(std::size(kFormOfType))) return Form::Refused;
    return width == Width::Full ? kFormOfType[type].full : kFormOfType[type].eightBit;
}

// The row kernels that run, chosen once: the scalar definitions or their SIMD twins.
struct Kernels {
    decltype(&InvertBytes) bytes;
    decltype(&InvertBilevel) bilevel;
    decltype(&InvertGray12) gray12;
    decltype(&InvertGray16) gray16;
    decltype(&InvertFloat) floats;
    decltype(&InvertGray12Full) gray12Full;
    decltype(&InvertGray16Full) gray16Full;
    decltype(&InvertFloatFull) floatsFull;
};

const Kernels& KernelsInUse()
{
    static const Kernels kernels{
        Pick(&InvertBytes, &InvertBytesSimd),           Pick(&InvertBilevel, &InvertBilevelSimd),
        Pick(&InvertGray12, &InvertGray12Simd),         Pick(&InvertGray16, &InvertGray16Simd),
        Pick(&InvertFloat, &InvertFloatSimd),           Pick(&InvertGray12Full, &InvertGray12FullSimd),
        Pick(&InvertGray16Full, &InvertGray16FullSimd), Pick(&InvertFloatFull, &InvertFloatFullSimd)};
    return kernels;
}

struct RowPlan {
    Form form;
    uint32_t count;  // elements of one region row: bytes, words or floats
    EdgeMasks masks;
    uint8_t pattern[3];
    double rangeSum;  // FloatFull: the float range's minimum plus its maximum
};

void InvertRow(void* row, const RowPlan& plan)
{
    const Kernels& k = KernelsInUse();
    switch (plan.form) {
    case Form::Bilevel: k.bilevel(static_cast<uint8_t*>(row), plan.count, plan.masks); break;
    case Form::Bytes: k.bytes(static_cast<uint8_t*>(row), plan.count, plan.pattern); break;
    case Form::Gray12: k.gray12(static_cast<uint16_t*>(row), plan.count); break;
    case Form::Gray16: k.gray16(static_cast<uint16_t*>(row), plan.count); break;
    case Form::Float: k.floats(static_cast<float*>(row), plan.count); break;
    case Form::Gray12Full: k.gray12Full(static_cast<uint16_t*>(row), plan.count); break;
    case Form::Gray16Full: k.gray16Full(static_cast<uint16_t*>(row), plan.count); break;
    case Form::FloatFull: k.floatsFull(static_cast<float*>(row), plan.count, plan.rangeSum); break;
    case Form::Palette:
    case Form::Refused: break;
    }
}

// The palette form: the whole palette, whatever the region, and no progress events.
int32_t InvertPalette(TavImage image, const bool flags[3])
{
    HeapBuffer<uint8_t> palette(kPaletteBytes, true);
    if (!palette) return TAV_ERR_NO_MEMORY;
    // A handle that passes the type query but has no palette of its own (a working image) is
    // refused rather than given a palette made of the zero-filled buffer.
    const int32_t status = ChangePalette(image, palette.get(), PaletteForm::Stored, [&](uint8_t v, int k) {
        return static_cast<uint8_t>(flags[k] ? v ^ 0xFF : v);
    });
    if (status != TAV_OK) return status;
    Announce(image, TAV_ATTR_MAPPING_CHANGED);
    return TAV_OK;
}

// TavInvert and TavInvertFull: the same checks, palette form, events and notices; only the
// samples wider than a byte are inverted differently.
int32_t Invert(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2,
               const TavProgress* progress, Width width)
{
    Progress events(progress, StopRule::AnyNonzero);
    if (CheckHandle(image, HandleCheck::Null) < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    const Region region = ReadRegion(image);

    // Elements of a region row: samples (the bytes of grey and colour rows XORed with a pattern of
    // 0xFF, or per component of RGB24), or the bytes a bilevel row touches.
    RowPlan plan{FormOf(type, width),
                 LayoutOf(type).samples * region.width,
                 EdgeMasks{0xFF, 0xFF},
                 {0xFF, 0xFF, 0xFF},
                 0.0};
    switch (plan.form) {
    case Form::Refused: return TAV_ERR_BAD_TYPE;
    case Form::Palette: {
        const bool flags[3] = {useChannel0 != 0, useChannel1 != 0, useChannel2 != 0};
        return InvertPalette(image, flags);
    }
    case Form::Bilevel:
        plan.count = BilevelRowBytes(region.width, region.rect.left);
        plan.masks = BilevelEdgeMasks(region.rect.left, region.rect.right, plan.count);
        break;
    case Form::FloatFull: {
        // A working image has no float range of its own: refused, as it has no palette.
        double range[2];
        if (ReadFloatRange(image, range) != TAV_OK) return TAV_ERR_BAD_IMAGE;
        plan.rangeSum = range[0] + range[1];
        break;
    }
    default:
        if (type == TAV_PIX_RGB24) {
            plan.pattern[0] = useChannel0 ? 0xFF : 0;
            plan.pattern[1] = useChannel1 ? 0xFF : 0;
            plan.pattern[2] = useChannel2 ? 0xFF : 0;
        }
        break;
    }

    const RowWalk walk{region.height, StepTiming::AfterRow, StepRange::ToHeight, PixelNotice::PixelsChanged};
    return RunRegionRows(image, walk, events, [&](void* row, uint16_t) { InvertRow(row, plan); });
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t)
TavInvert(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2,
          const TavProgress* progress)
{
    return Invert(image, useChannel0, useChannel1, useChannel2, progress, Width::EightBit);
}

TAV_API(int32_t)
TavInvertFull(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2,
              const TavProgress* progress)
{
    return Invert(image, useChannel0, useChannel1, useChannel2, progress, Width::Full);
}
