// lut_apply.cpp - TavLutApply: the current display mapping written into the region's pixels, or
// into the palette, and every lookup table of the image reset to neutral
#include <cstdint>
#include <iterator>

#include "conversion_library.h"
#include "frame.h"
#include "image_library.h"
#include "progress.h"

namespace tav {
namespace {

// Regions of at most this many bytes are converted without progress events.
constexpr uint64_t kSilentRegionBytes = 200000;

// How each pixel type goes through the mapping, indexed by pixel type.
enum class Form { Gray8, Rgb24, Gray12, Float, Gray16, Palette, Refused };
struct TypeForm {
    Form form;
    uint32_t bytesPerPixel;
};
constexpr TypeForm kFormOfType[] = {
    {Form::Refused, 0}, /* TAV_PIX_BILEVEL: no conversion for single bits */
    {Form::Gray8, 1},   /* TAV_PIX_GRAY8   */
    {Form::Palette, 1}, /* TAV_PIX_PAL8    */
    {Form::Rgb24, 3},   /* TAV_PIX_RGB24   */
    {Form::Gray12, 2},  /* TAV_PIX_GRAY12  */
    {Form::Float, 4},   /* TAV_PIX_FLOAT   */
    {Form::Gray16, 2},  /* TAV_PIX_GRAY16  */
    {Form::Refused, 0}, /* TAV_PIX_TYPE7: no conversion; resetting its tables would lose them */
};

TypeForm FormOf(int32_t type)
{
    return type >= 0 && type < static_cast<int32_t>(std::size(kFormOfType)) ? kFormOfType[type]
                                                                            : TypeForm{Form::Refused, 0};
}

// The mapping expanded into one entry per sample value, in the image library's memory, for
// 12-bit and 16-bit images. Without the memory, or when the expansion fails, table() is null
// and the rows are mapped from the 768-byte mapping instead, with the same result.
class WideTable {
public:
    WideTable(Form form, const uint8_t* mapping)
    {
        if (form == Form::Gray12) Expand(mapping, 4096, TavCnvMakeTable12);
        if (form == Form::Gray16) Expand(mapping, 65536, TavCnvMakeTable16);
    }
    WideTable(const WideTable&) = delete;
    WideTable& operator=(const WideTable&) = delete;
    ~WideTable() { TavImgFree(block_); }

    const uint16_t* table() const { return table_; }

private:
    using MakeTable = uint16_t*(TAVAPI*)(const uint8_t* mapping, uint16_t* table);
    void Expand(const uint8_t* mapping, uint32_t entries, MakeTable make)
    {
        block_ = static_cast<uint16_t*>(TavImgAlloc(TAV_ALLOC_ZERO, entries * sizeof(uint16_t)));
        if (block_ != nullptr) table_ = make(mapping, block_);
        if (table_ == nullptr) {
            TavImgFree(block_);
            block_ = nullptr;
        }
    }
    uint16_t* block_ = nullptr;
    const uint16_t* table_ = nullptr;
};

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
    if (TavImgCheck(image) < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    const TypeForm form = FormOf(type);
    if (form.form == Form::Refused) return TAV_ERR_BAD_TYPE;

    // A working image has no float range, palette or tables of its own; the image library
    // refuses them, and the call is refused before anything changes.
    double range[2] = {0, 0};
    if (form.form == Form::Float && ReadAttribute(image, TAV_ATTR_FLOAT_RANGE, range) != TAV_OK)
        return TAV_ERR_BAD_IMAGE;
    uint16_t width = 0, height = 0;
    GetRegionSize(image, &width, &height);

    if (form.form == Form::Palette) {
        uint8_t palette[768] = {};
        if (ReadAttribute(image, TAV_ATTR_GET_PALETTE, palette, 1) != TAV_OK) return TAV_ERR_BAD_IMAGE;
        TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette);
        AnnounceMappingApplied(image);
        return TAV_OK;
    }

    uint8_t mapping[768] = {};
    if (ReadAttribute(image, TAV_ATTR_LUT_TABLES, mapping) != TAV_OK) return TAV_ERR_BAD_IMAGE;
    Announce(image, TAV_ATTR_DATA_STATE, 2);
    const WideTable wide(form.form, mapping);
    const RowPlan plan{form.form, width, mapping, wide.table(), range};

    // Bytes of the region, wide: up to 4 x 65,535 x 65,535.
    const bool report =
        uint64_t{form.bytesPerPixel} * width * height > kSilentRegionBytes && events.HasProcedure();
    if (report) events.Start(0, static_cast<uint16_t>(height - 1));
    int32_t status = TAV_OK;
    for (uint16_t r = 0; r < height; ++r) {
        void* row = TavImgRow(image, r);
        if (row == nullptr) {
            status = TAV_ERR_ROW_ACCESS;  // the rows below are not converted: no success
            break;
        }
        MapRow(row, plan);
        if (report && events.Step(r)) {
            status = TAV_ERR_CANCELLED;
            break;
        }
    }
    events.End();
    AnnounceMappingApplied(image);
    return status;
}
