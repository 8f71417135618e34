// lut_apply.cpp - TavLutApply: the current display mapping written into the region's pixels, or
// into the palette, and every lookup table of the image reset to neutral
#include <cstdint>
#include <iterator>

#include "frame.h"
#include "image_library.h"
#include "progress.h"
#include "region_rows.h"
#include "tavcnv32.h"

namespace tav {
namespace {

// Regions of at most this many bytes are converted without progress events.
constexpr uint64_t kSilentRegionBytes = 200000;

// How each pixel type goes through the mapping, indexed by pixel type.
enum class Form { Gray8, Rgb24, Gray12, Float, Gray16, Palette, Refused };
constexpr Form kFormOfType[] = {
    Form::Refused, /* TAV_PIX_BILEVEL: no conversion for single bits */
    Form::Gray8,   /* TAV_PIX_GRAY8   */
    Form::Palette, /* TAV_PIX_PAL8    */
    Form::Rgb24,   /* TAV_PIX_RGB24   */
    Form::Gray12,  /* TAV_PIX_GRAY12  */
    Form::Float,   /* TAV_PIX_FLOAT   */
    Form::Gray16,  /* TAV_PIX_GRAY16  */
    Form::Refused, /* TAV_PIX_TYPE7: no conversion; resetting its tables would lose them */
};

Form FormOf(int32_t type)
{
    return type >= 0 && type < static_cast<int32_t>(std::size(kFormOfType)) ? kFormOfType[type]
                                                                            : Form::Refused;
}

// The mapping expanded into one entry per sample value, in the image library's memory, for
// 12-bit and 16-bit images. Without the memory, or when the expansion fails, it is null and the
// rows are mapped from the 768-byte mapping instead, with the same result.
ImageLibraryBuffer<uint16_t> WideTable(Form form, const uint8_t* mapping)
{
    using MakeTable = uint16_t*(TAVAPI*)(const uint8_t* mapping, uint16_t* table);
    const auto expand = [&](uint32_t entries, MakeTable make) {
        ImageLibraryBuffer<uint16_t> table(TAV_ALLOC_ZERO, entries);
        if (table && make(mapping, table.get()) == nullptr) table = {};
        return table;
    };
    if (form == Form::Gray12) return expand(4096, TavCnvMakeTable12);
    if (form == Form::Gray16) return expand(65536, TavCnvMakeTable16);
    return {};
}

struct RowPlan {
    Form form;
    uint16_t width;          // pixels of one region row
    const uint8_t* mapping;  // 3 x 256 bytes
    const uint16_t* table;   // 12-bit or 16-bit table, or null
    const double* range;     // float range {minimum, maximum}
};

void MapRow(void* row, const RowPlan& plan)
{
    auto* bytes = static_cast<uint8_t*>(row);
    auto* words = static_cast<uint16_t*>(row);
    switch (plan.form) {
    case Form::Gray8: TavCnvLutGray8(bytes, bytes, plan.mapping, plan.width); break;
    case Form::Rgb24: TavCnvLutRgb24(bytes, bytes, plan.mapping, plan.width); break;
    case Form::Gray12:
        if (plan.table != nullptr)
            TavCnvLutGray12Table(words, words, plan.table, plan.width);
        else
            TavCnvLutGray12(words, words, plan.mapping, plan.width);
        break;
    case Form::Gray16:
        if (plan.table != nullptr)
            TavCnvLutGray16Table(words, words, plan.table, plan.width);
        else
            TavCnvLutGray16(words, words, plan.mapping, plan.width);
        break;
    case Form::Float: {
        auto* samples = static_cast<float*>(row);
        TavCnvLutFloat(samples, samples, plan.mapping, plan.width, plan.range);
        break;
    }
    case Form::Palette:
    case Form::Refused: break;
    }
}

// Closes every call that got past the checks, also a stopped one: the pixels (or the palette)
// now carry the mapping, so every table of the image goes back to neutral.
void AnnounceMappingApplied(TavImage image)
{
    Announce(image, TAV_ATTR_MODIFIED, 1);
    const uint16_t count = ReadUint16(image, TAV_ATTR_LUT_COUNT);
    for (uint16_t t = 0; t < count; ++t) Announce(image, TAV_ATTR_LUT_RESET, t);
    Announce(image, TAV_ATTR_MAPPING_CHANGED);
    Announce(image, TAV_ATTR_PIXELS_CHANGED, 1);
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t) TavLutApply(TavImage image, const TavProgress* progress)
{
    Progress events(progress, StopRule::AnyNonzero);
    if (CheckHandle(image, HandleCheck::Library) < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    const Form form = FormOf(type);
    if (form == Form::Refused) return TAV_ERR_BAD_TYPE;

    // A working image has no float range, palette or tables of its own; the image library
    // refuses them, and the call is refused before anything changes.
    double range[2] = {0, 0};
    if (form == Form::Float && ReadAttribute(image, TAV_ATTR_FLOAT_RANGE, range) != TAV_OK)
        return TAV_ERR_BAD_IMAGE;
    const Region region = ReadRegion(image);

    if (form == Form::Palette) {
        // The palette as it is shown becomes the palette as it is stored.
        uint8_t palette[kPaletteBytes] = {};
        if (ChangePalette(image, palette, PaletteForm::Shown, [](uint8_t v, int) { return v; }) != TAV_OK)
            return TAV_ERR_BAD_IMAGE;
        AnnounceMappingApplied(image);
        return TAV_OK;
    }

    uint8_t mapping[768] = {};
    if (ReadAttribute(image, TAV_ATTR_LUT_TABLES, mapping) != TAV_OK) return TAV_ERR_BAD_IMAGE;
    Announce(image, TAV_ATTR_DATA_STATE, 2);
    const ImageLibraryBuffer<uint16_t> wide = WideTable(form, mapping);
    const RowPlan plan{form, region.width, mapping, wide.get(), range};

    // Bytes of the region, wide: up to 4 x 65,535 x 65,535. A row not given ends the walk with
    // TAV_ERR_ROW_ACCESS: the rows below are not converted, so it is no success.
    const bool report = uint64_t{BytesPerPixel(type)} * region.width * region.height > kSilentRegionBytes &&
                        events.HasProcedure();
    const RowWalk walk{region.height, StepTiming::AfterRow, report ? StepRange::ToLastRow : StepRange::Silent,
                       PixelNotice::None};
    const int32_t status =
        RunRegionRows(image, walk, events, [&](void* row, uint16_t) { MapRow(row, plan); });
    AnnounceMappingApplied(image);
    return status;
}
