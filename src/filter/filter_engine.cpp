// filter_engine.cpp - FilterRows: the widened rectangle and its working image, the three-row
// window whose roles rotate, the row buffers of each pixel type and the two colour modes
#include "filter_engine.h"

#include <algorithm>
#include <cstring>

#include "frame.h"
#include "heap.h"
#include "image_library.h"
#include "kernel_catalogue.h"
#include "progress.h"
#include "row_workers.h"
#include "simd.h"
#include "tavcnv32.h"

namespace tav {
namespace {

template <typename S>
using RowWorker = void (*)(S*, const S*, const S*, const S*, int32_t, const FilterPlan&);

// The members of the three families for one sample width.
template <typename S>
struct Members {
    RowWorker<S> weightedSum, gradient, line;
};

// The workers that run, chosen once: the SIMD twins, or the scalar definitions.
struct WorkersInUse {
    Members<uint8_t> members8;
    Members<uint16_t> members16;
    // Float weighted sums go through the widened window (wideSum); the float members' own
    // weightedSum is the definition on float rows.
    Members<float> membersFloat;
    Members<float> membersFloatFull;  // float samples as they are
    decltype(&KernelSumWide) wideSum;
    decltype(&WidenFloats) widen;
    decltype(&RescaleRgbToIntensity) rescale;
};

const WorkersInUse& Workers()
{
    static const WorkersInUse workers{
        {Pick(&KernelSum8, &KernelSum8Simd), Pick(&Gradient8, &Gradient8Simd),
         Pick(&LineDetect8, &LineDetect8Simd)},
        {Pick(&KernelSum16, &KernelSum16Simd), Pick(&Gradient16, &Gradient16Simd),
         Pick(&LineDetect16, &LineDetect16Simd)},
        {&KernelSumFloat, Pick(&GradientFloat, &GradientFloatSimd),
         Pick(&LineDetectFloat, &LineDetectFloatSimd)},
        {&KernelSumFloat, Pick(&GradientFloatFull, &GradientFloatFullSimd),
         Pick(&LineDetectFloatFull, &LineDetectFloatFullSimd)},
        Pick(&KernelSumWide, &KernelSumWideSimd),
        Pick(&WidenFloats, &WidenFloatsSimd),
        Pick(&RescaleRgbToIntensity, &RescaleRgbToIntensitySimd)};
    return workers;
}

template <typename S>
RowWorker<S> MemberOf(const Members<S>& members, Family family)
{
    switch (family) {
    case Family::WeightedSum: return members.weightedSum;
    case Family::Line: return members.line;
    case Family::Gradient:
    case Family::Direction: break;
    }
    return members.gradient;
}

// The region widened by one pixel on every side, within the image. The widened sides are formed
// in 64 bits so that no rectangle the image library reports can overflow them; whichever side
// wins lies within the 32-bit range.
Rect Widen(const Rect& image, const Rect& region)
{
    auto low = [](int32_t edge, int32_t side) {
        return static_cast<int32_t>(std::max<int64_t>(edge, int64_t{side} - 1));
    };
    auto high = [](int32_t edge, int32_t side) {
        return static_cast<int32_t>(std::min<int64_t>(edge, int64_t{side} + 1));
    };
    return Rect{low(image.left, region.left), low(image.top, region.top), high(image.right, region.right),
                high(image.bottom, region.bottom)};
}

// The working image over the widened rectangle, released when it goes out of scope.
class WorkingImage {
public:
    explicit WorkingImage(TavImage image) : image_(image) {}
    WorkingImage(const WorkingImage&) = delete;
    WorkingImage& operator=(const WorkingImage&) = delete;
    ~WorkingImage()
    {
        if (image_ != nullptr) TavImgRelease(image_);
    }
    TavImage get() const { return image_; }
    explicit operator bool() const { return image_ != nullptr; }

private:
    TavImage image_;
};

// The window's three buffers and, for colour, the output buffer.
class RowBuffers {
public:
    // Every buffer is requested, one after the other, and only then are they checked.
    bool Obtain(size_t windowBytes, size_t outputBytes)
    {
        for (HeapBuffer<uint8_t>& buffer : window_) buffer = HeapBuffer<uint8_t>(windowBytes, false);
        if (outputBytes > 0) output_ = HeapBuffer<uint8_t>(outputBytes, false);
        return window_[0] && window_[1] && window_[2] && (outputBytes == 0 || output_);
    }
    template <typename S>
    S* Window(int i) const
    {
        return reinterpret_cast<S*>(window_[i].get());
    }
    uint8_t* Output() const { return output_.get(); }

private:
    HeapBuffer<uint8_t> window_[3];
    HeapBuffer<uint8_t> output_;
};

// Every buffer holds two samples more than a row of w samples; the two are never read. Sizes are
// formed in 32 bits or wider, so the widest rectangles (65,534 and 65,535 pixels) fit.
inline size_t BufferSamples(int32_t width)
{
    return static_cast<size_t>(width) + 2;
}

// Grey and float rows: copied into the window, results written straight into the row.
template <typename S>
struct SampleRows {
    using Sample = S;
    RowWorker<S> worker;
    int32_t width;      // w, of the widened rectangle
    uint32_t rowBytes;  // of one working-image row
    const FilterPlan* plan;

    size_t WindowBytes() const { return BufferSamples(width) * sizeof(S); }
    size_t OutputBytes() const { return 0; }
    // The working image's row bytes, but never more than the buffer holds.
    void Load(S* buffer, const void* row) const
    {
        std::memcpy(buffer, row, std::min<size_t>(rowBytes, WindowBytes()));
    }
    void Produce(void* row, const S* above, const S* current, const S* below, uint8_t* /*output*/) const
    {
        worker(static_cast<S*>(row) + 1, above, current, below, width - 2, *plan);
    }
};

// Float rows for the weighted sums: widened to double as they enter the window (the sums are
// formed in double precision), results written straight into the row as floats.
struct WideFloatRows {
    using Sample = double;
    decltype(&KernelSumWide) worker;
    decltype(&WidenFloats) widen;
    int32_t width;
    uint32_t rowBytes;
    const FilterPlan* plan;

    size_t WindowBytes() const { return BufferSamples(width) * sizeof(double); }
    size_t OutputBytes() const { return 0; }
    // The working image's row, but never more than it holds.
    void Load(double* buffer, const void* row) const
    {
        const auto samples = std::min<size_t>(rowBytes / sizeof(float), static_cast<size_t>(width));
        widen(buffer, static_cast<const float*>(row), static_cast<int32_t>(samples));
    }
    void Produce(void* row, const double* above, const double* current, const double* below,
                 uint8_t* /*output*/) const
    {
        worker(static_cast<float*>(row) + 1, above, current, below, width - 2, *plan);
    }
};

// Colour, each channel as its own 8-bit image: a window buffer holds a row as three planes of w
// bytes; the output buffer receives three result planes of w - 2 bytes.
struct ChannelRows {
    using Sample = uint8_t;
    RowWorker<uint8_t> worker;
    int32_t width;
    const FilterPlan* plan;

    size_t WindowBytes() const { return 3 * BufferSamples(width); }
    size_t OutputBytes() const { return WindowBytes(); }
    void Load(uint8_t* buffer, const void* row) const
    {
        TavCnvSplitRgb(buffer, static_cast<const uint8_t*>(row), static_cast<uint16_t>(width));
    }
    void Produce(void* row, const uint8_t* above, const uint8_t* current, const uint8_t* below,
                 uint8_t* output) const
    {
        const auto planeIn = static_cast<size_t>(width);
        const auto planeOut = static_cast<size_t>(width - 2);
        for (size_t p = 0; p < 3; ++p)
            worker(output + p * planeOut, above + p * planeIn, current + p * planeIn, below + p * planeIn,
                   width - 2, *plan);
        TavCnvJoinRgb(static_cast<uint8_t*>(row) + 3, output, static_cast<uint16_t>(width - 2));
    }
};

// Colour by intensity: the intensities are filtered and each pixel's channels follow them. Row k
// still holds its unfiltered colours when they are rescaled, since only this step writes it.
struct IntensityRows {
    using Sample = uint8_t;
    RowWorker<uint8_t> worker;
    decltype(&RescaleRgbToIntensity) rescale;
    int32_t width;
    const FilterPlan* plan;

    size_t WindowBytes() const { return BufferSamples(width); }
    size_t OutputBytes() const { return WindowBytes(); }
    void Load(uint8_t* buffer, const void* row) const
    {
        TavCnvRgbToGray(buffer, static_cast<const uint8_t*>(row), static_cast<uint16_t>(width));
    }
    void Produce(void* row, const uint8_t* above, const uint8_t* current, const uint8_t* below,
                 uint8_t* output) const
    {
        worker(output + 1, above, current, below, width - 2, *plan);
        rescale(static_cast<uint8_t*>(row) + 3, output + 1, width - 2);
    }
};

// Asks the processor to start fetching the row that probably follows `next`: one row further on
// at the distance from `previous` to `next`. It only hints: the addresses are formed as integers,
// and a prefetch of an address that is not the row, or not mapped at all, does nothing.
void PrefetchRowAfter(const void* previous, const void* next, uint32_t rowBytes)
{
    const auto at = reinterpret_cast<uintptr_t>(next);
    const uintptr_t guess = at + (at - reinterpret_cast<uintptr_t>(previous));
    constexpr uint32_t kLine = 64;
    for (uint32_t b = 0; b < rowBytes; b += kLine)
        __builtin_prefetch(reinterpret_cast<const void*>(guess + b));
}

// The row loop: working row k is written only once rows k - 1, k and k + 1 are in the window,
// so every result comes from unfiltered values although the image changes in place. While a
// row is filtered, the one after the next is fetched from memory, so that a picture larger than
// the cache does not wait for each row as it enters the window.
template <typename Form>
int32_t WalkWindow(const Form& form, const RowBuffers& buffers, TavImage working, const Rect& g,
                   uint32_t rowBytes, Progress& events)
{
    using S = typename Form::Sample;
    S* above = buffers.Window<S>(0);
    S* current = buffers.Window<S>(1);
    S* below = buffers.Window<S>(2);
    const void* first = TavImgRow(working, 0);
    if (first == nullptr) return TAV_ERR_ROW_ACCESS;
    form.Load(above, first);
    const void* second = TavImgRow(working, 1);
    if (second == nullptr) return TAV_ERR_ROW_ACCESS;
    form.Load(current, second);
    const void* previous = second;

    const int32_t h = g.bottom - g.top + 1;
    for (int32_t k = 1; k <= h - 2; ++k) {
        if (events.Step(g.top + k)) return TAV_ERR_CANCELLED;
        const void* next = TavImgRow(working, static_cast<uint16_t>(k + 1));
        if (next == nullptr) return TAV_ERR_ROW_ACCESS;
        PrefetchRowAfter(previous, next, rowBytes);
        previous = next;
        form.Load(below, next);
        void* row = TavImgRow(working, static_cast<uint16_t>(k));
        if (row == nullptr) return TAV_ERR_ROW_ACCESS;
        form.Produce(row, above, current, below, buffers.Output());
        // The window rotates by exchanging buffer roles; nothing is copied.
        S* spent = above;
        above = current;
        current = below;
        below = spent;
    }
    return TAV_OK;
}

template <typename Form>
int32_t Run(const Form& form, RowBuffers& buffers, TavImage working, const Rect& g, uint32_t rowBytes,
            Progress& events)
{
    events.Start(g.top, g.bottom);
    if (!buffers.Obtain(form.WindowBytes(), form.OutputBytes())) {
        // Nothing was written: the image library may drop the working copy as it is.
        Announce(working, TAV_ATTR_MODIFIED, 0);
        return TAV_ERR_NO_MEMORY;
    }
    return WalkWindow(form, buffers, working, g, rowBytes, events);
}

// The bit depth the workers take for each pixel type the filters take: colour by its 8-bit
// channels or intensities.
int32_t BitDepthOf(int32_t type)
{
    switch (type) {
    case TAV_PIX_GRAY12: return 12;
    case TAV_PIX_GRAY16: return 16;
    case TAV_PIX_FLOAT: return 32;
    default: return 8;  // grey 8, RGB24
    }
}

}  // namespace

int32_t FilterRows(TavImage image, FilterKind kind, uint32_t strength, FilterPlan* plan,
                   const TavProgress* progress, FloatSamples floats)
{
    Progress events(progress, StopRule::ExactlyOne);  // ends last, after everything is released
    const int32_t check = CheckHandle(image, HandleCheck::Library);
    if (check < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    if (!IsFilterPixelType(type)) return TAV_ERR_BAD_TYPE;

    // The call's plan, made once: the kind's family, mapping, kernel and direction table, the
    // samples' bit depth and the float range.
    PlanKind(kind, strength, plan);
    plan->bitDepth = BitDepthOf(type);
    plan->rangeMin = plan->rangeMax = 0;
    if (type == TAV_PIX_FLOAT) {
        double range[2] = {0, 0};
        ReadAttribute(image, TAV_ATTR_FLOAT_RANGE, range);
        plan->rangeMin = range[0];
        plan->rangeMax = range[1];
    }
    const bool byIntensity = plan->hasKernel && plan->kernel.colourMode == ColourMode::Intensity;

    const Rect g = Widen(ReadRect(image, TAV_ATTR_IMAGE_RECT), ReadRegion(image).rect);
    RowBuffers buffers;  // freed after the working image is released
    const int32_t rect[4] = {g.left, g.top, g.right, g.bottom};
    const WorkingImage working(TavImgCopyRect(check, 2, rect));
    if (!working) return TAV_ERR_ROW_ACCESS;
    const int64_t w = int64_t{g.right} - g.left + 1;
    const int64_t h = int64_t{g.bottom} - g.top + 1;
    if (w < 3 || h < 3) return TAV_ERR_TOO_SMALL;
    const auto width = static_cast<int32_t>(w);
    const uint32_t rowBytes = ReadUint32(working.get(), TAV_ATTR_ROW_BYTES);

    const TavImage rows = working.get();
    const WorkersInUse& workers = Workers();
    const Family family = plan->family;
    switch (type) {
    case TAV_PIX_GRAY8:
        return Run(SampleRows<uint8_t>{MemberOf(workers.members8, family), width, rowBytes, plan}, buffers,
                   rows, g, rowBytes, events);
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16:
        return Run(SampleRows<uint16_t>{MemberOf(workers.members16, family), width, rowBytes, plan}, buffers,
                   rows, g, rowBytes, events);
    case TAV_PIX_FLOAT:
        if (family == Family::WeightedSum)
            return Run(WideFloatRows{workers.wideSum, workers.widen, width, rowBytes, plan}, buffers, rows, g,
                       rowBytes, events);
        return Run(SampleRows<float>{MemberOf(floats == FloatSamples::AsTheyAre ? workers.membersFloatFull
                                                                                : workers.membersFloat,
                                              family),
                                     width, rowBytes, plan},
                   buffers, rows, g, rowBytes, events);
    default:  // TAV_PIX_RGB24
        if (byIntensity)
            return Run(IntensityRows{MemberOf(workers.members8, family), workers.rescale, width, plan},
                       buffers, rows, g, rowBytes, events);
        return Run(ChannelRows{MemberOf(workers.members8, family), width, plan}, buffers, rows, g, rowBytes,
                   events);
    }
}

int32_t CheckFilterImage(TavImage image)
{
    if (CheckHandle(image, HandleCheck::Null) < 0) return TAV_ERR_BAD_IMAGE;
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;  // not a live image
    return IsFilterPixelType(type) ? TAV_OK : TAV_ERR_BAD_TYPE;
}

int32_t RunFilterKind(TavImage image, FilterKind kind, uint32_t strength, bool zeroFill,
                      const TavProgress* progress, FloatSamples floats)
{
    HeapBuffer<FilterPlan> plan(1, zeroFill);
    if (!plan) return TAV_ERR_NO_MEMORY;
    return FilterRows(image, kind, strength, plan.get(), progress, floats);
}

}  // namespace tav
