// bands.cpp - a step's call cut into bands of rows that run at once
#include "bands.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "picture.h"

namespace tavenh {
namespace {

// Bands are no lower than this: below it the calls cost more than they share out.
constexpr uint32_t kFewestBandRows = 32;

// Where an image's rows lie, for images over some of them.
struct Geometry {
    int32_t type = 0;
    uint32_t width = 0, height = 0;
    uint32_t rowBytes = 0;
    uint8_t* base = nullptr;
    intptr_t stride = 0;
};

Geometry GeometryOf(TavImage image)
{
    Geometry g;
    uint32_t size = 0;
    TavImgAttribute(image, TAV_ATTR_PIXEL_TYPE, 0, 0, &g.type);
    TavImgAttribute(image, TAV_ATTR_IMAGE_SIZE, 0, 0, &size);
    TavImgAttribute(image, TAV_ATTR_ROW_BYTES, 0, 0, &g.rowBytes);
    TavImgAttribute(image, TAV_ATTR_ROW_STRIDE, 0, 0, &g.stride);
    g.width = size & 0xFFFF;
    g.height = size >> 16;
    g.base = static_cast<uint8_t*>(TavImgPixelRow(image, 0));
    return g;
}

// What the operations read of an image besides its pixels, which an image over some of its rows
// must be given: the float range (a band's own pixels would give another), the palette
// (pixelize finds the entry nearest a block's colour) and the current lookup table (equalize's).
struct Extras {
    std::optional<std::array<double, 2>> floatRange;
    std::optional<std::array<uint8_t, 768>> palette;
    const TavLutRecord* table = nullptr;
};

Extras ExtrasOf(TavImage image, const Geometry& g, bool withTable)
{
    Extras extras;
    if (g.type == TAV_PIX_FLOAT) {
        std::array<double, 2> range{};
        if (TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range.data()) == TAV_OK)
            extras.floatRange = range;
    }
    if (g.type == TAV_PIX_PAL8) {
        std::array<uint8_t, 768> palette{};
        if (TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, palette.data()) == TAV_OK)
            extras.palette = palette;
    }
    if (withTable) {
        uint16_t index = 0;
        TavLutRecord* record = nullptr;
        if (TavImgAttribute(image, TAV_ATTR_LUT_INDEX, 0, 0, &index) == TAV_OK &&
            TavImgAttribute(image, TAV_ATTR_LUT_RECORD, index, 0, &record) == TAV_OK)
            extras.table = record;
    }
    return extras;
}

bool GiveExtras(TavImage image, const Extras& extras)
{
    if (extras.floatRange && TavImgAttribute(image, TAV_ATTR_SET_FLOAT_RANGE, 0, 0,
                                             const_cast<double*>(extras.floatRange->data())) != TAV_OK)
        return false;
    if (extras.palette && TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0,
                                          const_cast<uint8_t*>(extras.palette->data())) != TAV_OK)
        return false;
    if (extras.table) {
        TavLutRecord* record = nullptr;
        if (TavImgAttribute(image, TAV_ATTR_LUT_RECORD, 0, 0, &record) != TAV_OK || record == nullptr)
            return false;
        // The table's own numbers; the bytes between are the image library's.
        record->brightness = extras.table->brightness;
        record->contrast = extras.table->contrast;
        std::copy(std::begin(extras.table->differences), std::end(extras.table->differences),
                  std::begin(record->differences));
        if (TavImgAttribute(image, TAV_ATTR_MAPPING_CHANGED, 0, 0, nullptr) != TAV_OK) return false;
    }
    return true;
}

// An image over `rows` rows of the picture from row `top`, its region the columns of `columns`
// and the rows [regionTop, regionBottom) of the picture.
LibraryImage ImageOverRows(const Geometry& g, const Extras& extras, uint32_t top, uint32_t rows,
                           const Region& columns, uint32_t regionTop, uint32_t regionBottom)
{
    LibraryImage image(TavImgWrap(g.type, static_cast<int32_t>(g.width), static_cast<int32_t>(rows),
                                  g.base + static_cast<intptr_t>(top) * g.stride, g.stride));
    if (!image || !GiveExtras(image.get(), extras) ||
        TavImgSetRoi(image.get(), static_cast<int32_t>(columns.left), static_cast<int32_t>(regionTop - top),
                     static_cast<int32_t>(columns.left + columns.width - 1),
                     static_cast<int32_t>(regionBottom - top - 1)) != TAV_OK)
        return LibraryImage();
    return image;
}

int32_t SetRegion(TavImage image, const Region& r)
{
    return TavImgSetRoi(image, static_cast<int32_t>(r.left), static_cast<int32_t>(r.top),
                        static_cast<int32_t>(r.left + r.width - 1),
                        static_cast<int32_t>(r.top + r.height - 1));
}

// Runs work(0) ... work(count - 1) on up to `threads` threads, this one among them.
template <class Work>
void InParallel(size_t count, unsigned threads, Work work)
{
    std::atomic<size_t> next{0};
    auto loop = [&] {
        for (size_t i; (i = next++) < count;) work(i);
    };
    std::vector<std::jthread> helpers;
    try {
        for (size_t t = 1; t < std::min<size_t>(threads, count); ++t) helpers.emplace_back(loop);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: those that started share the work.
    }
    loop();
}

// The first failure in band order, or success.
CallResult FirstFailure(const std::vector<CallResult>& results)
{
    for (const CallResult& result : results)
        if (result.status != TAV_OK) return result;
    return CallResult(TAV_OK);
}

// The picture's region cut into `count` bands of whole units of rows, the rows left over going
// to the last: the rows where one band ends and the next starts.
std::vector<uint32_t> Cuts(const Region& r, uint32_t count, uint32_t unit)
{
    const uint32_t units = r.height / unit;
    std::vector<uint32_t> cuts{r.top};
    for (uint32_t k = 1; k < count; ++k)
        cuts.push_back(r.top + unit * static_cast<uint32_t>(uint64_t{units} * k / count));
    cuts.push_back(r.top + r.height);
    return cuts;
}

// Bands of rows that only read their own pixels (and for merge SOURCE's pixels laid on them):
// the point operations, merge, equalize's table, pixelize's blocks.
CallResult RunSeparateBands(const StepCall& call, const Geometry& g, const Extras& extras,
                            const std::vector<uint32_t>& cuts, const Runner& run)
{
    const size_t count = cuts.size() - 1;
    const Geometry sg = call.source ? GeometryOf(call.source) : Geometry{};
    const Extras sourceExtras = call.source ? ExtrasOf(call.source, sg, false) : Extras{};
    std::vector<LibraryImage> images, sources;
    for (size_t k = 0; k < count; ++k) {
        images.push_back(
            ImageOverRows(g, extras, cuts[k], cuts[k + 1] - cuts[k], call.region, cuts[k], cuts[k + 1]));
        if (!images.back()) return CallResult(TAV_ERR_NO_MEMORY);
        if (call.source) {
            const uint32_t top = call.sourceRegion.top + (cuts[k] - call.region.top);
            const uint32_t rows = cuts[k + 1] - cuts[k];
            sources.push_back(ImageOverRows(sg, sourceExtras, top, rows, call.sourceRegion, top, top + rows));
            if (!sources.back()) return CallResult(TAV_ERR_NO_MEMORY);
        }
    }
    CallsProgress progress(call.progress, count);
    std::vector<TavProgress> records;
    for (size_t k = 0; k < count; ++k) records.push_back(progress.Record(k, cuts[k + 1] - cuts[k]));
    std::vector<CallResult> results(count, CallResult(TAV_OK));
    InParallel(count, call.threads, [&](size_t k) {
        results[k] = run(OperationCall{images[k].get(), call.source ? sources[k].get() : nullptr,
                                       call.channels, &records[k], call.legacyPrecision});
    });
    return FirstFailure(results);
}

// Bands of a filter or despeckle, which read `reach` rows above and below each row they write.
CallResult RunOverlappingBands(const StepCall& call, const Geometry& g, const Extras& extras,
                               const std::vector<uint32_t>& cuts, const Reach& reach)
{
    const size_t count = cuts.size() - 1;
    const uint32_t h = reach.rows;
    // The rows within 2h of each cut, as they are before any band runs: the rows within h of it
    // are computed again from them.
    std::vector<LibraryImage> kept;
    for (size_t j = 1; j < count; ++j) {
        LibraryImage copy(TavImgCreate(g.type, static_cast<int32_t>(g.width), static_cast<int32_t>(4 * h)));
        if (!copy || !GiveExtras(copy.get(), extras)) return CallResult(TAV_ERR_NO_MEMORY);
        for (uint32_t r = 0; r < 4 * h; ++r)
            std::memcpy(TavImgPixelRow(copy.get(), static_cast<int32_t>(r)),
                        g.base + static_cast<intptr_t>(cuts[j] - 2 * h + r) * g.stride, g.rowBytes);
        // The 3 x 3 filters read the rows around their region, despeckle only its region.
        const uint32_t top = reach.widens ? h : 0, bottom = reach.widens ? 3 * h : 4 * h;
        const Region rows{call.region.left, top, call.region.width, bottom - top};
        if (SetRegion(copy.get(), rows) != TAV_OK) return CallResult(TAV_ERR_NO_MEMORY);
        kept.push_back(std::move(copy));
    }
    // Each band over its own rows (the first and last also over the rows a widening filter
    // reads beyond the region, which no band writes).
    std::vector<LibraryImage> images;
    for (size_t k = 0; k < count; ++k) {
        uint32_t top = cuts[k], bottom = cuts[k + 1];
        if (reach.widens && k == 0) top -= std::min(top, h);
        if (reach.widens && k + 1 == count) bottom = std::min(g.height, bottom + h);
        images.push_back(ImageOverRows(g, extras, top, bottom - top, call.region, cuts[k], cuts[k + 1]));
        if (!images.back()) return CallResult(TAV_ERR_NO_MEMORY);
    }
    CallsProgress progress(call.progress, count);
    std::vector<TavProgress> records;
    for (size_t k = 0; k < count; ++k) records.push_back(progress.Record(k, cuts[k + 1] - cuts[k]));
    std::vector<CallResult> results(count, CallResult(TAV_OK));
    InParallel(count, call.threads, [&](size_t k) {
        results[k] = call.action->run(
            OperationCall{images[k].get(), nullptr, call.channels, &records[k], call.legacyPrecision});
    });
    if (const CallResult failed = FirstFailure(results); failed.status != TAV_OK) return failed;
    // No band wrote the rows within h of a cut (they were its region's edge); they come from the
    // kept rows, where they lie inside.
    std::vector<CallResult> fixes(kept.size(), CallResult(TAV_OK));
    InParallel(kept.size(), call.threads, [&](size_t j) {
        fixes[j] = call.action->run(
            OperationCall{kept[j].get(), nullptr, call.channels, nullptr, call.legacyPrecision});
        if (fixes[j].status != TAV_OK) return;
        for (uint32_t r = h; r < 3 * h; ++r)
            std::memcpy(g.base + static_cast<intptr_t>(cuts[j + 1] - 2 * h + r) * g.stride,
                        TavImgPixelRow(kept[j].get(), static_cast<int32_t>(r)), g.rowBytes);
    });
    return FirstFailure(fixes);
}

// How many bands the call is cut into, and their unit of rows; fewer than 2: one call.
uint32_t BandCount(const StepCall& call, const Reach& reach, uint32_t rows, uint32_t& unit)
{
    unit = 1;
    if (call.whole || call.threads < 2) return 1;
    switch (reach.kind) {
    case Reach::Kind::Pixel:
    case Reach::Kind::Table: return std::min(call.threads, rows / kFewestBandRows);
    case Reach::Kind::Rows:
        // Each band at least 4h rows, so that the rows kept around one cut reach no other.
        return std::min(call.threads, rows / std::max(kFewestBandRows, 4 * reach.rows));
    case Reach::Kind::Blocks: {
        // A block larger than the region: the one call says what is wrong with it.
        if (reach.rows > rows || reach.columns > call.region.width || reach.rows == 0) return 1;
        unit = reach.rows;
        const uint32_t perBand = std::max<uint32_t>(1, kFewestBandRows / unit);
        return std::min(call.threads, rows / unit / perBand);
    }
    }
    return 1;
}

}  // namespace

CallResult RunStepCall(const StepCall& call)
{
    if (SetRegion(call.image, call.region) != TAV_OK) return CallResult(TAV_ERR_BAD_PARAM);
    if (call.source && SetRegion(call.source, call.sourceRegion) != TAV_OK)
        return CallResult(TAV_ERR_BAD_PARAM);
    const Reach reach = call.action->reach();
    // Merge changes the rows both regions have.
    Region region = call.region;
    if (call.source) region.height = std::min(region.height, call.sourceRegion.height);
    uint32_t unit = 1;
    const uint32_t count = BandCount(call, reach, region.height, unit);
    const Geometry g = GeometryOf(call.image);
    if (count < 2 || g.base == nullptr) {
        CallsProgress progress(call.progress, 1);
        const TavProgress record = progress.Record(0, call.region.height);
        return call.action->run(
            OperationCall{call.image, call.source, call.channels, &record, call.legacyPrecision});
    }
    const std::vector<uint32_t> cuts = Cuts(region, count, unit);
    switch (reach.kind) {
    case Reach::Kind::Rows: return RunOverlappingBands(call, g, ExtrasOf(call.image, g, false), cuts, reach);
    case Reach::Kind::Table: {
        if (const int32_t status = call.action->makeTable(call.image); status != TAV_OK)
            return CallResult(status);
        const CallResult result = RunSeparateBands(
            call, g, ExtrasOf(call.image, g, true), cuts,
            [](const OperationCall& band) -> CallResult { return TavLutApply(band.image, band.progress); });
        // As the one call leaves it: every table neutral again.
        uint16_t tables = 0;
        TavImgAttribute(call.image, TAV_ATTR_LUT_COUNT, 0, 0, &tables);
        for (uint16_t t = 0; t < tables; ++t) TavImgAttribute(call.image, TAV_ATTR_LUT_RESET, t, 0, nullptr);
        return result;
    }
    case Reach::Kind::Pixel:
    case Reach::Kind::Blocks:
        return RunSeparateBands(call, g, ExtrasOf(call.image, g, false), cuts, call.action->run);
    }
    return CallResult(TAV_ERR_BAD_PARAM);
}

}  // namespace tavenh
