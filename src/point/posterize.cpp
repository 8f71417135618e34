// posterize.cpp - TavPosterize: every sample of the region, or the palette, reduced to 2^bits
// levels per component
#include "posterize.h"

#include <cmath>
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

uint16_t PosterizeWordFull(uint16_t word, uint32_t bits, uint32_t width)
{
    const uint32_t keep = ((1u << bits) - 1) << (width - bits);
    const uint32_t kept = word & keep;
    uint32_t level = 0;
    for (uint32_t shift = 0; shift < width; shift += bits) level |= kept >> shift;
    return static_cast<uint16_t>(level);
}

void PosterizeWordsFull(uint16_t* row, uint32_t count, uint32_t bits, uint32_t width)
{
    for (uint32_t c = 0; c < count; ++c) row[c] = PosterizeWordFull(row[c], bits, width);
}

float FloatLevel(float sample, const FloatLevels& levels)
{
    if (sample != sample) return sample;  // a NaN has no level
    const double low = levels.low, high = levels.high;
    if (!(high > low)) return NearestFloat(low);  // a constant image, or no range to spread over
    const double top = static_cast<double>((uint32_t{1} << levels.bits) - 1);
    // The part of the range the sample falls in: floor((v - low) / (high - low) x 2^bits), within
    // 0 .. 2^bits - 1, so samples outside the range take its end levels. (The quotient is not a
    // number only for infinite ends; such a sample takes the lowest level.)
    const double scaled = (static_cast<double>(sample) - low) / (high - low) * (top + 1);
    const double part = !(scaled >= 1) ? 0 : scaled >= top ? top : std::floor(scaled);
    if (part == 0) return NearestFloat(low);
    if (part == top) return NearestFloat(high);
    return NearestFloat(low + (high - low) * part / top);
}

void PosterizeFloatFull(float* row, uint32_t count, const FloatLevels& levels)
{
    for (uint32_t c = 0; c < count; ++c) row[c] = FloatLevel(row[c], levels);
}

namespace {

// How each pixel type is posterised, indexed by pixel type: at 8-bit precision (TavPosterize)
// and at the samples' full width (TavPosterizeFull), which differ for samples wider than a byte.
enum class Form { Unchanged, Bytes, Palette, Words, Float, WordsFull, FloatFull, Refused };
struct TypeForm {
    Form form;
    unsigned shift;  // Words: where the 8-bit sample sits in the word
    uint32_t width;  // bits of one sample: the largest `bits` the form takes
};
struct TypeForms {
    TypeForm eightBit, full;
};
constexpr TypeForms kFormOfType[] = {
    /* TAV_PIX_BILEVEL: every bits value keeps a pixel's one bit */
    {{Form::Unchanged, 0, 8}, {Form::Unchanged, 0, 8}},
    /* TAV_PIX_GRAY8  */ {{Form::Bytes, 0, 8}, {Form::Bytes, 0, 8}},
    /* TAV_PIX_PAL8   */ {{Form::Palette, 0, 8}, {Form::Palette, 0, 8}},
    /* TAV_PIX_RGB24  */ {{Form::Bytes, 0, 8}, {Form::Bytes, 0, 8}},
    /* TAV_PIX_GRAY12 */ {{Form::Words, 4, 8}, {Form::WordsFull, 0, 12}},
    /* TAV_PIX_FLOAT: no width of its own; up to 2^16 levels */
    {{Form::Float, 0, 8}, {Form::FloatFull, 0, 16}},
    /* TAV_PIX_GRAY16 */ {{Form::Words, 8, 8}, {Form::WordsFull, 0, 16}},
    /* TAV_PIX_TYPE7  */ {{Form::Refused, 0, 8}, {Form::Refused, 0, 8}},
};

enum class Width { EightBit, Full };

TypeForm FormOf(int32_t type, Width width)
{
    if (type < 0 || type >= static_cast<int32_t>(std::size(kFormOfType)))
        return TypeForm{Form::Refused, 0, 8};
    return width == Width::Full ? kFormOfType[type].full : kFormOfType[type].eightBit;
}

struct RowPlan {
    TypeForm type;
    uint32_t count;  // elements of one region row
    uint8_t levels[256];
    uint8_t identity[256];
    const uint8_t* tables[3];  // per component: levels, or identity where its flag is clear
    uint32_t bits;             // WordsFull
    FloatLevels floatLevels;   // FloatFull
};

// The kernels that run, chosen once.
struct Kernels {
    decltype(&PosterizeBytes) bytes;
    decltype(&PosterizeWords) words;
    decltype(&PosterizeFloat) floats;
    decltype(&PosterizeWordsFull) wordsFull;
    decltype(&PosterizeFloatFull) floatsFull;
};

const Kernels& KernelsInUse()
{
    static const Kernels kernels{
        Pick(&PosterizeBytes, &PosterizeBytesSimd), Pick(&PosterizeWords, &PosterizeWordsSimd),
        Pick(&PosterizeFloat, &PosterizeFloatSimd), Pick(&PosterizeWordsFull, &PosterizeWordsFullSimd),
        Pick(&PosterizeFloatFull, &PosterizeFloatFullSimd)};
    return kernels;
}

void PosterizeRow(void* row, const RowPlan& plan)
{
    const Kernels& k = KernelsInUse();
    switch (plan.type.form) {
    case Form::Bytes: k.bytes(static_cast<uint8_t*>(row), plan.count, plan.tables); break;
    case Form::Words: k.words(static_cast<uint16_t*>(row), plan.count, plan.levels, plan.type.shift); break;
    case Form::Float: k.floats(static_cast<float*>(row), plan.count, plan.levels); break;
    case Form::WordsFull:
        k.wordsFull(static_cast<uint16_t*>(row), plan.count, plan.bits, plan.type.width);
        break;
    case Form::FloatFull: k.floatsFull(static_cast<float*>(row), plan.count, plan.floatLevels); break;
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

// TavPosterize and TavPosterizeFull: the same checks, palette form, events and notices; only the
// samples wider than a byte are posterised differently, and take more bits.
int32_t Posterize(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2, int32_t bits,
                  const TavProgress* progress, Width width)
{
    Progress events(progress, StopRule::AnyNonzero);
    if (CheckHandle(image, HandleCheck::Null) < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    // Checked before the pixel type is known: the most bits any type of the form takes.
    const uint16_t kept = Low16(static_cast<uint32_t>(bits));
    if (kept < 1 || kept > (width == Width::Full ? 16 : 8)) return TAV_ERR_BAD_PARAM;
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    const Region region = ReadRegion(image);

    RowPlan plan{};
    plan.type = FormOf(type, width);
    if (plan.type.form == Form::Refused) return TAV_ERR_BAD_TYPE;
    if (kept > plan.type.width) return TAV_ERR_BAD_PARAM;  // more bits than the type's samples hold
    const bool floats = plan.type.form == Form::FloatFull;
    if (plan.type.form == Form::Unchanged || (kept == plan.type.width && !floats))
        return TAV_OK;  // every level is kept

    const bool flags[3] = {useChannel0 != 0, useChannel1 != 0, useChannel2 != 0};
    const bool colour = type == TAV_PIX_RGB24 || plan.type.form == Form::Palette;
    if (kept <= 8) {
        for (uint32_t s = 0; s < 256; ++s) {
            plan.levels[s] = PosterizeSample(static_cast<uint8_t>(s), kept);
            plan.identity[s] = static_cast<uint8_t>(s);
        }
    }
    for (int k = 0; k < 3; ++k) plan.tables[k] = !colour || flags[k] ? plan.levels : plan.identity;
    if (plan.type.form == Form::Palette) return PosterizePalette(image, plan);
    plan.bits = kept;
    if (floats) {
        // A working image has no float range of its own: refused, as it has no palette.
        double range[2];
        if (ReadFloatRange(image, range) != TAV_OK) return TAV_ERR_BAD_IMAGE;
        plan.floatLevels = FloatLevels{range[0], range[1], kept};
    }
    plan.count = LayoutOf(type).samples * region.width;  // wide: 3 x 65,535 bytes do not fit 16 bits

    const RowWalk walk{region.height, StepTiming::AfterRow, StepRange::ToHeight, PixelNotice::PixelsChanged};
    return RunRegionRows(image, walk, events, [&](void* row, uint16_t) { PosterizeRow(row, plan); });
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t)
TavPosterize(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2, int32_t bits,
             const TavProgress* progress)
{
    return Posterize(image, useChannel0, useChannel1, useChannel2, bits, progress, Width::EightBit);
}

TAV_API(int32_t)
TavPosterizeFull(TavImage image, int32_t useChannel0, int32_t useChannel1, int32_t useChannel2, int32_t bits,
                 const TavProgress* progress)
{
    return Posterize(image, useChannel0, useChannel1, useChannel2, bits, progress, Width::Full);
}
