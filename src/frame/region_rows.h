// region_rows.h - the row protocol of the operations that change their region row by row: every
// row requested from the image library (a row not given ends the walk with TAV_ERR_ROW_ACCESS),
// its STEP before or after its work (a stop under the operation's rule ends the walk with
// TAV_ERR_CANCELLED), END whatever ended the walk, and then the pixel notice
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "image_library.h"
#include "progress.h"

namespace tav {

// When a row's STEP is sent: after its work, before its row is requested, or not at all.
enum class StepTiming { AfterRow, BeforeRow, None };

// What RANGE says: (0, H), (0, H - 1) in 16 bits (65,535 for an empty region), or nothing at all:
// no START, RANGE, STEP or END is sent.
enum class StepRange { ToHeight, ToLastRow, Silent };

// Whether TAV_ATTR_PIXELS_CHANGED (1) follows END, whatever ended the walk.
enum class PixelNotice { None, PixelsChanged };

// How an operation walks rows 0 .. height - 1 of its region.
struct RowWalk {
    uint16_t height;
    StepTiming step;
    StepRange range;
    PixelNotice notice;
};

// One region row r of the images (one row of each, requested in order), handed to
// work(rows..., r), with its STEP `stepIndex` sent as `timing` says. TAV_OK to go on; otherwise
// the status that ends the walk: TAV_ERR_ROW_ACCESS for a row not given, TAV_ERR_CANCELLED for a
// stop, or a status other than TAV_OK that `work` returned (a `work` returning nothing always
// goes on).
template <size_t N, typename Work>
int32_t VisitRegionRow(const std::array<TavImage, N>& images, uint16_t r, int32_t stepIndex,
                       StepTiming timing, Progress& events, Work& work)
{
    if (timing == StepTiming::BeforeRow && events.Step(stepIndex)) return TAV_ERR_CANCELLED;
    std::array<void*, N> rows{};
    for (size_t k = 0; k < N; ++k) rows[k] = TavImgRow(images[k], r);
    for (void* row : rows)
        if (row == nullptr) return TAV_ERR_ROW_ACCESS;
    const auto call = [&] { return std::apply([&](auto... row) { return work(row..., r); }, rows); };
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
    } else {
        const int32_t status = call();
        if (status != TAV_OK) return status;
    }
    if (timing == StepTiming::AfterRow && events.Step(stepIndex)) return TAV_ERR_CANCELLED;
    return TAV_OK;
}

template <typename Work>
int32_t VisitRegionRow(TavImage image, uint16_t r, int32_t stepIndex, StepTiming timing, Progress& events,
                       Work& work)
{
    return VisitRegionRow(std::array<TavImage, 1>{image}, r, stepIndex, timing, events, work);
}

// The whole walk: START and RANGE as `walk.range` says, every row through VisitRegionRow with its
// own number as the STEP index until one ends the walk, END, the pixel notice on the first image;
// returns the status that ended the walk, or TAV_OK. An operation holds its images' regions
// (RegionHold) from its entry checks to its return, around all of this.
template <size_t N, typename Work>
int32_t RunRegionRows(const std::array<TavImage, N>& images, const RowWalk& walk, Progress& events, Work work)
{
    if (walk.range == StepRange::ToHeight) events.Start(0, walk.height);
    if (walk.range == StepRange::ToLastRow) events.Start(0, static_cast<uint16_t>(walk.height - 1));
    int32_t status = TAV_OK;
    for (uint16_t r = 0; r < walk.height && status == TAV_OK; ++r)
        status = VisitRegionRow(images, r, r, walk.step, events, work);
    events.End();
    if (walk.notice == PixelNotice::PixelsChanged) Announce(images[0], TAV_ATTR_PIXELS_CHANGED, 1);
    return status;
}

template <typename Work>
int32_t RunRegionRows(TavImage image, const RowWalk& walk, Progress& events, Work work)
{
    return RunRegionRows(std::array<TavImage, 1>{image}, walk, events, work);
}

}  // namespace tav
