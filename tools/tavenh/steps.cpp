// steps.cpp - a step on a page
#include "steps.h"

#include <algorithm>

#include "job.h"

namespace tavenh {

std::string RegionText(const Region& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// A region may run past the right and bottom edges and still cover: 0,0,5000,5000 covers a 640 x
// 480 picture.
bool CoversPicture(const Region& r, const Picture& picture)
{
    return r.left == 0 && r.top == 0 && r.width >= picture.width && r.height >= picture.height;
}

std::string FailureMessage(const CallResult& result, const Picture& picture)
{
    std::string context = result.context;
    // The call's own context wins; the pixel type is named only when a bad type came without one.
    if (context.empty() && result.status == TAV_ERR_BAD_TYPE)
        context = std::string(PixelTypeWords(picture.pixelType)) + " image";
    return (context.empty() ? "" : context + ": ") + StatusMessage(result.status);
}

// Gives the region in the page's own coordinates, or nothing when it does not fit. `partial`
// matters for GIF frames only: it accepts a region that lies partly outside the frame and returns
// the overlap.
std::optional<Region> RegionOnPage(const Region& r, const Picture& page, bool partial)
{
    const auto* frame = std::get_if<GifFrame>(&page.details);
    if (frame == nullptr) {
        // Summed in 64 bits: in 32 bits, left 4294967295 plus width 2 would wrap to 1 and pass.
        if (uint64_t{r.left} + r.width > page.width || uint64_t{r.top} + r.height > page.height)
            return std::nullopt;
        return r;
    }
    // The region and the frame's offset share one coordinate system here. Region 10,10,50,50 on a
    // 100 x 100 frame at 30,20 overlaps from 30,20 to 60,60: 0,0,30,40 within the frame with
    // `partial`, refused without it.
    const uint64_t left = std::max<uint64_t>(r.left, frame->left),
                   top = std::max<uint64_t>(r.top, frame->top);
    const uint64_t right = std::min<uint64_t>(uint64_t{r.left} + r.width, uint64_t{frame->left} + page.width);
    const uint64_t bottom =
        std::min<uint64_t>(uint64_t{r.top} + r.height, uint64_t{frame->top} + page.height);
    if (left >= right || top >= bottom) return std::nullopt;
    if (!partial && (left != r.left || top != r.top || right - left != r.width || bottom - top != r.height))
        return std::nullopt;
    return Region{static_cast<uint32_t>(left - frame->left), static_cast<uint32_t>(top - frame->top),
                  static_cast<uint32_t>(right - left), static_cast<uint32_t>(bottom - top)};
}

std::optional<std::string> WhyPlanesRefused(const Operation& operation, const Picture& page)
{
    if (page.components == Components::Native) return std::nullopt;
    using Planes = Operation::Planes;
    if (operation.planes == Planes::ComponentWise) return std::nullopt;
    if (operation.planes == Planes::ColourChannels && page.components == Components::Rgb) return std::nullopt;
    return std::string(operation.name) + " works on colour by its intensity, which " + PictureWords(page) +
           " pictures (held one component at a time) do not have; invert, posterize, despeckle, pixelize, "
           "merge "
           "and filter work on them component by component";
}

// Pictures of a megapixel or more are cut into bands for the cores; below that the threads cost
// more than they give.
constexpr uint64_t kBandedPixels = 1 << 20;

unsigned ThreadsFor(const JobContext& context, const Picture& page)
{
    // A thread count that was asked for holds for small pictures too; otherwise 1024 x 1024 is the
    // smallest square that gets all the cores.
    if (context.settings->threads != 0) return context.settings->threads;
    return uint64_t{page.width} * page.height >= kBandedPixels ? context.cores : 1;
}

Region WholePage(const Picture& page)
{
    return Region{0, 0, page.width, page.height};
}

// A native picture takes one call with the channel choice inside it; a picture held by components
// takes one call per plane, and the choice decides which planes are visited.
CallResult RunOnPage(const JobContext& context, const Step& step, const Picture& page, const Region& region,
                     const Picture* source, const Region& sourceRegion, FileProgress* progress)
{
    const bool legacy = context.settings->legacyPrecision;
    StepCall call{&step.action, nullptr, region, nullptr, sourceRegion, {1, 1, 1}, ThreadsFor(context, page),
                  progress,     false,   legacy};
    if (legacy && step.operation->width == Operation::Width::Chosen && IsWideSampleType(page.pixelType))
        context.console->NoteOnce(
            "--legacy-precision: 12-bit, 16-bit and float samples are reduced to 8-bit precision by the "
            "8-bit forms of the operations");
    if (page.components == Components::Native) {
        call.image = page.image.get();
        call.source = source ? source->image.get() : nullptr;
        call.channels = {step.channels[0], step.channels[1], step.channels[2]};
        // A palette entry colours its pixels wherever they lie, inside the region or not.
        call.whole = page.pixelType == TAV_PIX_PAL8 && step.operation->changesPalette;
        return RunStepCall(call);
    }
    // Planes pair with the source's by index. Channels 1,0,1,1 on CMYK skip m, and when all are
    // skipped the result is still TAV_OK. The first failure ends the loop, after the calls for
    // earlier planes have run.
    for (uint32_t k = 0; k < PlaneCount(page); ++k) {
        if (step.operation->takesChannels && !step.channels[k]) continue;
        call.image = PlaneImage(page, k);
        call.source = source ? PlaneImage(*source, k) : nullptr;
        const CallResult result = RunStepCall(call);
        if (result.status != TAV_OK) return result;
    }
    return CallResult(TAV_OK);
}

std::string StepWords(const JobContext& context, size_t s)
{
    // Steps count from 0 here and from 1 in messages; a single operation has no words and gets no
    // prefix.
    if (context.steps[s].words.empty()) return {};
    return "step " + std::to_string(s + 1) + " (" + Printable(context.steps[s].words) + "): ";
}

}  // namespace tavenh
