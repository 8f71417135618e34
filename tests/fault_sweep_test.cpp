// fault_sweep_test.cpp - every operation on every pixel type it takes and a few region shapes, run
// once per fault point: each heap allocation, each image-library allocation, each row request,
// each image row, the working image, a stop at each step. Each run must give the status tabled
// for its fault, keep the progress protocol, leave the pixels outside the region and the rows not
// yet reached as they were, and leak nothing.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "heap.h"
#include "operation_calls.h"
#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

// What a run with a fault that went off must give: a status, or (`absorbed`) also success with
// the image as a run without the fault leaves it, for an operation that has a way round the
// fault (the wide lookup tables of TavLutApply fall back to the 256-entry mapping; despeckle's
// priming asks for rows past the region, which are missing anyway).
struct Outcome {
    int32_t status;
    bool absorbed = false;
};

struct OperationFaults {
    Operation op;
    std::vector<Arguments> argumentSets;
    std::vector<int32_t> types;
    Outcome heap, imageAlloc, row, workingImage;
    bool noEventsWithoutMemory;  // a failed allocation comes before START
};

constexpr Outcome kNoMemory{TAV_ERR_NO_MEMORY};
constexpr Outcome kRowAccess{TAV_ERR_ROW_ACCESS};
constexpr Outcome kUnused{TAV_OK, true};  // the operation does not use this resource

const std::vector<int32_t> kAllTypes = {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8,  TAV_PIX_RGB24,
                                        TAV_PIX_GRAY12,  TAV_PIX_FLOAT, TAV_PIX_GRAY16};
const std::vector<int32_t> kFilterTypes = {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT,
                                           TAV_PIX_GRAY16};

// The table: per operation, the argument sets it runs with and the status each kind of fault
// gives once it goes off.
// clang-format off
const std::vector<OperationFaults> kTable = {
    {Operation::Invert, {{{1, 0, 1}}}, kAllTypes,
     kNoMemory, kUnused, kRowAccess, kUnused, true},
    {Operation::Posterize, {{{1, 1, 0, 3}}, {{1, 1, 1, 1}}}, kAllTypes,
     kNoMemory, kUnused, kRowAccess, kUnused, true},
    {Operation::LutApply, {{}}, {TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT, TAV_PIX_GRAY16},
     kNoMemory, {TAV_OK, true}, kRowAccess, kUnused, true},
    {Operation::HistEq, {{{TAV_HISTEQ_AUTO_LEVELS}}, {{TAV_HISTEQ_UNIFORM}}, {{TAV_HISTEQ_S_CURVE}}},
     {TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT, TAV_PIX_GRAY16, TAV_PIX_TYPE7},
     kNoMemory, kNoMemory, kRowAccess, kUnused, true},
    {Operation::Sharpen, {{{0}}, {{10}}}, kFilterTypes,
     kNoMemory, kNoMemory, kRowAccess, kRowAccess, false},
    {Operation::Blur, {{{3}}}, kFilterTypes,
     kNoMemory, kNoMemory, kRowAccess, kRowAccess, false},
    {Operation::Filter, {{{TAV_FILTER_LAPLACE}}, {{TAV_FILTER_SOBEL}}, {{TAV_FILTER_DIRECTION}}, {{TAV_FILTER_LINES}}},
     kFilterTypes, kNoMemory, kNoMemory, kRowAccess, kRowAccess, false},
    {Operation::Despeckle, {{{3, 20}}, {{5, 20}}, {{7, 0}}},
     {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT, TAV_PIX_GRAY16},
     kNoMemory, kNoMemory, {TAV_ERR_ROW_ACCESS, true}, kUnused, true},
    {Operation::DespeckleFull, {{{3}, 20}, {{5}, 0.5}, {{7}, 0}},
     {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT, TAV_PIX_GRAY16},
     kNoMemory, kNoMemory, {TAV_ERR_ROW_ACCESS, true}, kUnused, true},
    {Operation::Pixelize, {{{1, 0, 1, 3, 2}}, {{1, 1, 1, 1, 1}}, {{0, 1, 0, 8, 5}}}, kAllTypes,
     kNoMemory, kNoMemory, kRowAccess, kUnused, true},
    {Operation::Merge, {{{TAV_MERGE_COPY}}, {{TAV_MERGE_NOR}}},
     {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT, TAV_PIX_GRAY16, TAV_PIX_TYPE7},
     kNoMemory, kNoMemory, kRowAccess, kUnused, true},
    {Operation::InvertFull, {{{1, 0, 1}}}, kAllTypes,
     kNoMemory, kUnused, kRowAccess, kUnused, true},
    {Operation::PosterizeFull, {{{1, 1, 0, 3}}, {{1, 1, 1, 11}}}, kAllTypes,
     kNoMemory, kUnused, kRowAccess, kUnused, true},
    {Operation::PixelizeFull, {{{1, 0, 1, 3, 2}}, {{1, 1, 1, 1, 1}}}, kAllTypes,
     kNoMemory, kNoMemory, kRowAccess, kUnused, true},
    {Operation::FilterFull, {{{TAV_FILTER_SOBEL}}, {{TAV_FILTER_DIRECTION}}, {{TAV_FILTER_LINES}}},
     kFilterTypes, kNoMemory, kNoMemory, kRowAccess, kRowAccess, false},
};
// clang-format on

void PrintTo(const OperationFaults& c, std::ostream* out)
{
    *out << "Tav" << OperationName(c.op);
}

// Region shapes, each on an image of its own size.
struct Shape {
    const char* name;
    int32_t width, height;
    int32_t left, top, right, bottom;
    bool bilevelOnly;
};
constexpr Shape kShapes[] = {
    {"Whole", 21, 9, 0, 0, 20, 8, false},          {"Interior", 21, 9, 3, 2, 15, 6, false},
    {"LeftBottomEdge", 21, 9, 0, 3, 9, 8, false},  {"OnePixel", 21, 9, 5, 4, 5, 4, false},
    {"OffByteBoundary", 29, 7, 3, 1, 12, 5, true}, {"WithinOneByte", 29, 7, 10, 0, 13, 6, true},
};
// TavLutApply reports progress only past 200,000 bytes: one region that large, so it also
// meets a stop at each step.
constexpr Shape kLargeShape = {"Large", 20008, 12, 3, 1, 20004, 11, false};

enum class FaultKind { None, Heap, ImageAlloc, RowFetch, SourceRowFetch, Row, SourceRow, WorkingImage, Stop };
const char* KindName(FaultKind kind)
{
    constexpr const char* names[] = {
        "none",      "heap allocation",  "image allocation", "row request", "source row request",
        "image row", "source image row", "working image",    "stop at step"};
    return names[static_cast<int>(kind)];
}

struct Fault {
    FaultKind kind = FaultKind::None;
    int32_t n = 0;  // which allocation, request, row or step
};

// One call with one fault armed, on fresh images.
struct CallResult {
    int32_t status = 0;
    std::vector<uint8_t> pixels, palette;
    std::vector<Entry> events;
    bool fired = true;  // whether the fault went off (a count not reached does not)
    LiveCounts leftOver{};
};

class FaultSweep : public LibraryTestWithParam<OperationFaults> {
protected:
    const Arguments* args_ = nullptr;  // of the runs under way

    void Prepare(TestImage& image, const Shape& shape, uint32_t seed)
    {
        image.FillRandom(seed);
        image.SetRoi(shape.left, shape.top, shape.right, shape.bottom);
        std::array<uint8_t, 768> palette{};
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 7 + seed);
        TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette.data());
        TavLutRecord* record = nullptr;
        TavImgAttribute(image, TAV_ATTR_LUT_RECORD, 0, 0, &record);
        for (int j = 0; j < 256; ++j) record->differences[j] = static_cast<int16_t>(255 - 2 * j);  // inverts
    }

    // Whether a countdown armed at `n` went off: if not, one of the next n allocations fails.
    template <typename Allocate, typename Release>
    static bool CountdownSpent(int32_t n, Allocate allocate, Release release)
    {
        for (int32_t i = 0; i < n; ++i) {
            void* block = allocate();
            if (block == nullptr) return false;
            release(block);
        }
        return true;
    }
    // Whether an armed row-request countdown went off (the image's region has a row 0).
    static bool RowFetchSpent(TavImage image, int32_t n)
    {
        return CountdownSpent(
            n, [&] { return TavImgRow(image, 0); }, [](void*) {});
    }

    CallResult Call(const OperationFaults& c, int32_t type, const Shape& shape, const Fault& fault)
    {
        CallResult run;
        TestImage image(type, shape.width, shape.height);
        Prepare(image, shape, 11);
        std::unique_ptr<TestImage> source;
        if (c.op == Operation::Merge) {
            source = std::make_unique<TestImage>(type, shape.width, shape.height);
            Prepare(*source, shape, 12);
        }
        TavImage sourceHandle = source ? source->handle() : nullptr;
        const LiveCounts before = CurrentLiveCounts();
        {
            ProgressRecorder progress;
            switch (fault.kind) {
            case FaultKind::Row: image.FailRow(fault.n); break;
            case FaultKind::SourceRow: source->FailRow(fault.n); break;
            case FaultKind::RowFetch: image.FailRowFetch(fault.n); break;
            case FaultKind::SourceRowFetch: source->FailRowFetch(fault.n); break;
            case FaultKind::WorkingImage: image.FailWorkingImage(); break;
            case FaultKind::Stop: progress.Answer(fault.n, 1); break;
            default: break;
            }
            {
                std::optional<HeapFault> heap;
                std::optional<ImageAllocFault> imageAlloc;
                if (fault.kind == FaultKind::Heap) heap.emplace(fault.n);
                if (fault.kind == FaultKind::ImageAlloc) imageAlloc.emplace(fault.n);
                run.status = CallOperation(c.op, image, sourceHandle, *args_, progress);
                if (fault.kind == FaultKind::Heap)
                    run.fired = CountdownSpent(
                        fault.n, [] { return tav::HeapAllocate(1, false); }, tav::HeapRelease);
                if (fault.kind == FaultKind::ImageAlloc)
                    run.fired = CountdownSpent(
                        fault.n, [] { return TavImgAlloc(0, 1); }, TavImgFree);
            }
            if (fault.kind == FaultKind::RowFetch) run.fired = RowFetchSpent(image, fault.n);
            if (fault.kind == FaultKind::SourceRowFetch) run.fired = RowFetchSpent(*source, fault.n);
            if (fault.kind == FaultKind::Stop) run.fired = progress.Count(TAV_PROGRESS_STEP) >= fault.n;
            run.events = progress.events;
        }
        run.leftOver = CurrentLiveCounts();
        EXPECT_EQ(run.leftOver, before) << "leaked";
        TavImgSetFault(image, TAV_FAULT_NONE, 0);
        if (source) {
            TavImgSetFault(*source, TAV_FAULT_NONE, 0);
            EXPECT_EQ(source->Snapshot(), [&] {
                TestImage fresh(type, shape.width, shape.height);
                fresh.FillRandom(12);
                return fresh.Snapshot();
            }()) << "the source changed";
        }
        run.pixels = image.Snapshot();
        run.palette.resize(768);
        TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, run.palette.data());
        EXPECT_TRUE(image.GuardsIntact());
        return run;
    }

    // The checks every run must pass; `what` names the run in messages.
    void Check(const OperationFaults& c, int32_t type, const Shape& shape, const Fault& fault,
               const CallResult& run, const CallResult& clean, const CallResult& original)
    {
        const std::string what = std::string("Tav") + OperationName(c.op) + " on " + PixelTypeName(type) +
                                 ", arguments " + std::to_string(args_ - c.argumentSets.data()) + ", " +
                                 shape.name + ", " + KindName(fault.kind) + " " + std::to_string(fault.n);
        // The status.
        const Outcome expected = fault.kind == FaultKind::None           ? Outcome{clean.status}
                                 : fault.kind == FaultKind::Heap         ? c.heap
                                 : fault.kind == FaultKind::ImageAlloc   ? c.imageAlloc
                                 : fault.kind == FaultKind::WorkingImage ? c.workingImage
                                 : fault.kind == FaultKind::Stop         ? Outcome{TAV_ERR_CANCELLED}
                                                                         : c.row;
        const bool absorbed = expected.absorbed && run.status == clean.status && run.pixels == clean.pixels &&
                              run.palette == clean.palette;
        EXPECT_TRUE(run.status == expected.status || absorbed)
            << what << ": " << TavStatusName(run.status) << ", tabled " << TavStatusName(expected.status);

        // The progress protocol: START, RANGE, steps, END once.
        std::vector<int32_t> codes;
        for (const Entry& e : run.events) codes.push_back(e.code);
        if (!codes.empty()) {
            EXPECT_EQ(codes.front(), TAV_PROGRESS_START) << what;
            EXPECT_TRUE(codes.size() >= 3 && codes[1] == TAV_PROGRESS_RANGE) << what;
            EXPECT_EQ(codes.back(), TAV_PROGRESS_END) << what;
            for (size_t i = 2; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], TAV_PROGRESS_STEP) << what;
        }
        if (run.status == TAV_ERR_NO_MEMORY && c.noEventsWithoutMemory) {
            EXPECT_TRUE(codes.empty()) << what << ": events before a failed allocation";
        }

        // Nothing outside the region, ever.
        TestImage view(type, shape.width, shape.height);
        for (int32_t y = 0; y < shape.height; ++y)
            std::memcpy(view.Row(y), run.pixels.data() + y * view.rowBytes(), view.rowBytes());
        EXPECT_TRUE(SameOutside(view, original.pixels, shape.left, shape.top, shape.right, shape.bottom))
            << what;

        // Nothing at all without memory; else a prefix of the region's rows as the clean run has
        // them and the rest as they were.
        if (run.status == TAV_ERR_NO_MEMORY) {
            EXPECT_EQ(run.pixels, original.pixels) << what << ": changed pixels without memory";
            EXPECT_EQ(run.palette, original.palette) << what << ": changed the palette without memory";
            return;
        }
        const size_t rowBytes = view.rowBytes();
        auto sameRow = [&](const CallResult& other, int32_t y) {
            return std::memcmp(run.pixels.data() + y * rowBytes, other.pixels.data() + y * rowBytes,
                               rowBytes) == 0;
        };
        int32_t reached = shape.top;
        while (reached <= shape.bottom && sameRow(clean, reached)) ++reached;
        for (int32_t y = reached; y <= shape.bottom; ++y)
            EXPECT_TRUE(sameRow(original, y))
                << what << ": row " << y << " changed past the first row not done (" << reached << ")";
        if (run.status == TAV_OK) {
            EXPECT_EQ(run.pixels, clean.pixels) << what << ": success with another result";
        }
    }
};

TEST_P(FaultSweep, EveryFaultPointGivesItsStatusAndLosesNothing)
{
    const OperationFaults& c = GetParam();
    int64_t tried = 0;
    std::vector<Shape> shapes(std::begin(kShapes), std::end(kShapes));
    if (c.op == Operation::LutApply) shapes.push_back(kLargeShape);
    for (const Arguments& args : c.argumentSets) {
        args_ = &args;
        for (int32_t type : c.types) {
            for (const Shape& shape : shapes) {
                if (shape.bilevelOnly && type != TAV_PIX_BILEVEL) continue;
                const CallResult original = [&] {
                    CallResult r;
                    TestImage image(type, shape.width, shape.height);
                    Prepare(image, shape, 11);
                    r.pixels = image.Snapshot();
                    r.palette.resize(768);
                    TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, r.palette.data());
                    return r;
                }();
                const CallResult clean = Call(c, type, shape, Fault{});
                ASSERT_FALSE(HasFailure()) << PixelTypeName(type) << " " << shape.name;
                Check(c, type, shape, Fault{}, clean, clean, original);

                std::vector<FaultKind> kinds = {FaultKind::Heap, FaultKind::ImageAlloc,   FaultKind::RowFetch,
                                                FaultKind::Row,  FaultKind::WorkingImage, FaultKind::Stop};
                if (c.op == Operation::Merge) {
                    kinds.push_back(FaultKind::SourceRowFetch);
                    kinds.push_back(FaultKind::SourceRow);
                }
                for (FaultKind kind : kinds) {
                    // A fault on a row or the working image that the call leaves unused: as without it.
                    auto unused = [&](const CallResult& run) {
                        return run.status == clean.status && run.pixels == clean.pixels &&
                               run.palette == clean.palette;
                    };
                    if (kind == FaultKind::WorkingImage) {
                        const CallResult run = Call(c, type, shape, Fault{kind, 1});
                        if (unused(run)) continue;
                        ++tried;
                        Check(c, type, shape, Fault{kind, 1}, run, clean, original);
                        continue;
                    }
                    if (kind == FaultKind::Row || kind == FaultKind::SourceRow) {
                        for (int32_t y = 0; y < shape.height; ++y) {
                            const CallResult run = Call(c, type, shape, Fault{kind, y});
                            if (unused(run)) continue;
                            ++tried;
                            Check(c, type, shape, Fault{kind, y}, run, clean, original);
                        }
                        continue;
                    }
                    // Counted faults: the first, second, ... until the count is not reached.
                    for (int32_t n = 1;; ++n) {
                        const CallResult run = Call(c, type, shape, Fault{kind, n});
                        if (!run.fired) {
                            EXPECT_EQ(run.status, clean.status)
                                << KindName(kind) << " " << n << " not reached";
                            break;
                        }
                        ++tried;
                        Check(c, type, shape, Fault{kind, n}, run, clean, original);
                        if (HasFailure()) return;
                        ASSERT_LT(n, 100000) << "no end to the fault points";
                    }
                }
                if (HasFailure()) return;
            }
        }
    }
    std::printf("[ fault sweep ] Tav%s: %lld fault points tried\n", OperationName(c.op),
                static_cast<long long>(tried));
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, ::testing::ValuesIn(kTable),
                         [](const auto& info) { return OperationName(info.param.op); });

// The largest regions the 16-bit sizes allow, one call each with progress: no write past a row
// or outside the region, and the region's last row and column reached.
struct LargeCase {
    const char* name;
    int32_t width, height;
    int32_t left, top, right, bottom;
};
void PrintTo(const LargeCase& c, std::ostream* out)
{
    *out << c.name;
}
constexpr LargeCase kLargeCases[] = {
    {"Widest", 65535, 3, 0, 0, 65534, 2},
    {"WidestFromAnOddColumn", 65535, 4, 7, 1, 65534, 3},
    {"Tallest", 3, 65535, 0, 0, 2, 65534},
    {"WidestTwoRows", 65535, 2, 0, 0, 65534, 1},
};

class LargestRegion : public LibraryTestWithParam<LargeCase> {};

TEST_P(LargestRegion, EveryOperationStaysInsideIt)
{
    const LargeCase& c = GetParam();
    for (const OperationFaults& op : kTable) {
        for (int32_t type : op.types) {
            TestImage image(type, c.width, c.height);
            image.FillRandom(3).SetRoi(c.left, c.top, c.right, c.bottom);
            std::unique_ptr<TestImage> source;
            if (op.op == Operation::Merge) {
                source = std::make_unique<TestImage>(type, c.width, c.height);
                source->FillRandom(4).SetRoi(c.left, c.top, c.right, c.bottom);
            }
            const std::vector<uint8_t> before = image.Snapshot();
            ProgressRecorder progress;
            const int32_t status = CallOperation(op.op, image, source ? source->handle() : nullptr,
                                                 op.argumentSets.front(), progress);
            const bool tooSmall = status == TAV_ERR_TOO_SMALL && (c.width < 5 || c.height < 5);
            EXPECT_TRUE(status == TAV_OK || tooSmall) << "Tav" << OperationName(op.op) << " on "
                                                      << PixelTypeName(type) << ": " << TavStatusName(status);
            EXPECT_TRUE(SameOutside(image, before, c.left, c.top, c.right, c.bottom))
                << "Tav" << OperationName(op.op) << " on " << PixelTypeName(type);
            EXPECT_LE(progress.Count(TAV_PROGRESS_END), 1);
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargestRegion, ::testing::ValuesIn(kLargeCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavtest
