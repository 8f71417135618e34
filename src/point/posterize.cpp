// posterize.cpp - TavPosterize: every sample of the region, or the palette, reduced to 2^bits
// levels per component
#include "posterize.h"

#include <iterator>

#include "frame.h"
#include "image_library.h"
#include "progress.h"
#include "region_rows.h"
#include "simd.h"

namespace tav {
namespace {

// Indexed by bits - 1: the bits kept, and how many shifted copies of them fill a byte.
constexpr uint8_t kKeepMask[8] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};
constexpr uint8_t kCopies[8] = {8, 4, 3, 2, 2, 2, 2, 1};

}  // namespace

uint8_t PosterizeSample(uint8_t sample, uint32_t bits)
{
    const uint32_t kept = sample & kKeepMask[bits - 1];
    uint32_t level = 0;
    for (uint32_t k = 0; k < kCopies[bits - 1]; ++k) level |= kept >> (k * bits);
    return static_cast<uint8_t>(level);
}

void PosterizeBytes(uint8_t* row, uint32_t count, const uint8_t* const tables[3])
{
    uint32_t c = 0;
    for (; c + 3 <= count; c += 3) {
        row[c] = tables[0][row[c]];
        row[c + 1] = tables[1][row[c + 1]];
        row[c + 2] = tables[2][row[c + 2]];
    }
    for (uint32_t k = 0; c < count; ++c, ++k) row[c] = tables[k][row[c]];
}

void PosterizeWords(uint16_t* row, uint32_t count, const uint8_t levels[256], unsigned shift)
{
    for (uint32_t c = 0; c < count; ++c)
        row[c] = static_cast<uint16_t>(levels[(row[c] >> shift) & 0xFF] << shift);
}

void PosterizeFloat(float* row, uint32_t count, const uint8_t levels[256])
{
    for (uint32_t c = 0; c < count; ++c) row[c] = static_cast<float>(levels[TruncateToInt32(row[c]) & 0xFF]);
}

namespace {

// How each pixel type is posterised, indexed by pixel type.
enum class Form { Unchanged, Bytes, Palette, Words, Float, Refused };
struct TypeForm {
    Form form;
    unsigned shift;  // Words: where the 8-bit sample sits in the word
};
constexpr TypeForm kFormOfType[] = {
    {Form::Unchanged, 0}, /* TAV_PIX_BILEVEL: every bits value keeps a pixel's one bit */
    {Form::Bytes, 0},     /* TAV_PIX_GRAY8   */
    {Form::Palette, 0},   /* TAV_PIX_PAL8    */
    {Form::Bytes, 0},     /* TAV_PIX_RGB24   */
    {Form::Words, 4},     /* TAV_PIX_GRAY12  */
    {Form::Float, 0},     /* TAV_PIX_FLOAT   */
    {Form::Words, 8},     /* TAV_PIX_GRAY16  */
    {Form::Refused, 0},   /* TAV_PIX_TYPE7   */
};

TypeForm FormOf(int32_t type)
{
    return type >= 0 && type < static_cast<int32_t>(std::size(kFormOfType)) ? kFormOfType[type]
                                                                            : TypeForm{Form::Refused, 0};
}

struct RowPlan {
    TypeForm type;
    uint32_t count;  // elements of one region row
    uint8_t levels[256];
    uint8_t identity[256];
    const uint8_t* tables[3];  // per component: levels, or identity where its flag is clear
};

// The kernels that run, chosen once.
struct Kernels {
    decltype(&PosterizeBytes) bytes;
    decltype(&PosterizeWords) words;
    decltype(&PosterizeFloat) floats;
};

const Kernels& KernelsInUse()
{
    static const Kernels kernels{Pick(&PosterizeBytes, &PosterizeBytesSimd),
                                 Pick(&PosterizeWords, &PosterizeWordsSimd),
                                 Pick(&PosterizeFloat, &PosterizeFloatSimd)};
    return kernels;
}

void PosterizeRow(void* row, const RowPlan& plan)
{
    const Kernels& k = KernelsInUse();
    switch (plan.type.form) {
    case Form::Bytes: k.bytes(static_cast<uint8_t*>(row), plan.count, plan.tables); break;
    case Form::Words: k.words(static_cast<uint16_t*>(row), plan.count, plan.levels, plan.type.shift); break;
    case Form::Float: k.floats(static_cast<float*>(row), plan.count, plan.levels); break;
    case Form::Unchanged:
    case Form::Palette:
    case Form::Refused: break;
    }
}

// The palette form: the whole palette, whatever the region, with no progress events and no
// pixel notice. Only a working image, which has no palette of its own, is refused it.
int32_t PosterizePalette(TavImage image, const RowPlan& plan)
{
    uint8_t palette[kPaletteBytes] = {};
    return ChangePalette(image, palette, PaletteForm::Stored,
                         [&](uint8_t v, int k) { return plan.tables[k][v]; });
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t)
TavPosterize(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2, int32_t bits,
             const TavProgress* progress)
{
    Progress events(progress, StopRule::AnyNonzero);
    if (CheckHandle(image, HandleCheck::Null) < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const uint16_t kept = Low16(static_cast<uint32_t>(bits));
    if (kept < 1 || kept > 8) return TAV_ERR_BAD_PARAM;
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    const Region region = ReadRegion(image);

    RowPlan plan{};
    plan.type = FormOf(type);
    if (plan.type.form == Form::Refused) return TAV_ERR_BAD_TYPE;
    if (plan.type.form == Form::Unchanged || kept == 8) return TAV_OK;  // every level is kept

    const bool flags[3] = {useChannel0 != 0, useChannel1 != 0, useChannel2 != 0};
    const bool colour = type == TAV_PIX_RGB24 || plan.type.form == Form::Palette;
    for (uint32_t s = 0; s < 256; ++s) {
        plan.levels[s] = PosterizeSample(static_cast<uint8_t>(s), kept);
        plan.identity[s] = static_cast<uint8_t>(s);
    }
    for (int k = 0; k < 3; ++k) plan.tables[k] = !colour || flags[k] ? plan.levels : plan.identity;
    if (plan.type.form == Form::Palette) return PosterizePalette(image, plan);
    plan.count = LayoutOf(type).samples * region.width;  // wide: 3 x 65,535 bytes do not fit 16 bits

    const RowWalk walk{region.height, StepTiming::AfterRow, StepRange::ToHeight, PixelNotice::PixelsChanged};
    return RunRegionRows(image, walk, events, [&](void* row, uint16_t) { PosterizeRow(row, plan); });
}
