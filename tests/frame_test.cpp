// frame_test.cpp - the frame's helpers: edge masks, pixel layouts, the region, pixel-type check,
// float truncation, the progress protocol, the region row walk and the heap layer
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <hwy/targets.h>

#include "frame.h"
#include "heap.h"
#include "image_library.h"
#include "progress.h"
#include "recorders.h"
#include "region_rows.h"
#include "simd.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using FrameTest = LibraryTest;

TEST_F(FrameTest, BilevelEdgeMasks)
{
    struct Case {
        int32_t left, right;
        uint32_t bytes;
        uint8_t first, last;
    };
    const Case cases[] = {
        {3, 12, 2, 0x1F, 0xF8},  // two bytes
        {2, 5, 1, 0x3C, 0xFC},   // one byte: both masks ANDed into the first
        {8, 15, 1, 0xFF, 0xFF},  // exactly one whole byte
        {0, 0, 1, 0x80, 0x80},   // a single pixel
        {7, 8, 2, 0x01, 0x80},   // two pixels across a byte boundary
        {5, 30, 4, 0x07, 0xFE},
    };
    for (const Case& c : cases) {
        const uint32_t bytes = tav::BilevelRowBytes(static_cast<uint32_t>(c.right - c.left + 1), c.left);
        EXPECT_EQ(bytes, c.bytes) << c.left << ".." << c.right;
        const tav::EdgeMasks masks = tav::BilevelEdgeMasks(c.left, c.right, bytes);
        EXPECT_EQ(masks.first, c.first) << c.left << ".." << c.right;
        EXPECT_EQ(masks.last, c.last) << c.left << ".." << c.right;
    }
    EXPECT_EQ(tav::BilevelRowBytes(0, 5), 0u);
    EXPECT_EQ(tav::BilevelRowBytes(65535, 7), 8193u);  // wider than 16-bit arithmetic allows
}

TEST_F(FrameTest, FilterPixelTypes)
{
    const bool expected[] = {false, true, false, true, true, true, true, false, false};
    for (int32_t type = 0; type <= 8; ++type) EXPECT_EQ(tav::IsFilterPixelType(type), expected[type]) << type;
    // As the operations ask it: of the type an image's first query gives, -1 for a null handle.
    for (int32_t type : {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_RGB24, TAV_PIX_GRAY12,
                         TAV_PIX_FLOAT, TAV_PIX_GRAY16, TAV_PIX_TYPE7}) {
        TestImage image(type, 2, 2);
        EXPECT_EQ(tav::IsFilterPixelType(tav::ReadPixelType(image)), expected[type]) << PixelTypeName(type);
    }
    EXPECT_FALSE(tav::IsFilterPixelType(tav::ReadPixelType(nullptr)));
}

// Bytes of one stored pixel of each type, as the image library lays rows out.
TEST_F(FrameTest, PixelLayouts)
{
    for (int32_t type : {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_RGB24, TAV_PIX_GRAY12,
                         TAV_PIX_FLOAT, TAV_PIX_GRAY16, TAV_PIX_TYPE7})
        EXPECT_EQ(tav::BytesPerPixel(type), static_cast<uint32_t>(BytesPerPixel(type)))
            << PixelTypeName(type);
    EXPECT_EQ(tav::LayoutOf(TAV_PIX_RGB24).samples, 3u);
    EXPECT_EQ(tav::LayoutOf(TAV_PIX_GRAY16).samples, 1u);
}

TEST_F(FrameTest, RegionComesFromTheRegion)
{
    TestImage image(TAV_PIX_GRAY8, 300, 70);
    image.SetRoi(10, 20, 269, 69);
    const tav::Region region = tav::ReadRegion(image);
    EXPECT_EQ(region.width, 260);
    EXPECT_EQ(region.height, 50);
    EXPECT_EQ(region.rect.left, 10);
    EXPECT_EQ(region.rect.top, 20);
    EXPECT_EQ(region.rect.right, 269);
    EXPECT_EQ(region.rect.bottom, 69);
    const tav::Region none = tav::ReadRegion(nullptr);  // refused: empty
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
}

// The two handle checks: a null handle always, and the image library's check for handles it
// does not know.
TEST_F(FrameTest, HandleChecks)
{
    TestImage image(TAV_PIX_GRAY8, 4, 4);
    const TavImage destroyed = TavImgCreate(TAV_PIX_GRAY8, 4, 4);
    TavImgDestroy(destroyed);
    EXPECT_EQ(tav::CheckHandle(nullptr, tav::HandleCheck::Null), TAV_ERR_BAD_IMAGE);
    EXPECT_EQ(tav::CheckHandle(nullptr, tav::HandleCheck::Library), TAV_ERR_BAD_IMAGE);
    EXPECT_EQ(tav::CheckHandle(destroyed, tav::HandleCheck::Null), 0);  // left to the first query
    EXPECT_EQ(tav::ReadPixelType(destroyed), -1);
    EXPECT_EQ(tav::CheckHandle(destroyed, tav::HandleCheck::Library), TAV_ERR_BAD_IMAGE);
    EXPECT_EQ(tav::CheckHandle(image, tav::HandleCheck::Library), TavImgCheck(image));
    EXPECT_GE(tav::CheckHandle(image, tav::HandleCheck::Library), 0);
}

TEST_F(FrameTest, TruncationIsDefinedForEveryInput)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double in;
        int32_t out;
    } cases[] = {{0.0, 0},
                 {2.7, 2},
                 {-2.7, -2},
                 {-0.5, 0},
                 {2147483647.0, INT32_MAX},
                 {3e9, INT32_MAX},
                 {inf, INT32_MAX},
                 {-2147483648.0, INT32_MIN},
                 {-3e9, INT32_MIN},
                 {-inf, INT32_MIN},
                 {std::nan(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(tav::TruncateToInt32(c.in), c.out) << c.in;
}

TEST_F(FrameTest, LowHalfOfAnArgumentSlot)
{
    EXPECT_EQ(tav::Low16(65539u), 3);
    EXPECT_EQ(tav::Low16(0x10005u), 5);
    EXPECT_EQ(tav::Low16(0xFFFFFFFFu), 0xFFFF);
}

TEST_F(FrameTest, ProgressSendsEndOnceAndOnlyAfterStart)
{
    ProgressRecorder recorder(77);
    {
        tav::Progress progress(recorder, tav::StopRule::AnyNonzero);
        progress.End();  // nothing started: nothing to end
        EXPECT_TRUE(recorder.events.empty());
        progress.Start(0, 5);
        progress.Step(0);
        progress.End();
        progress.End();
    }  // leaving the scope sends no second END
    EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{TAV_PROGRESS_START, TAV_PROGRESS_RANGE,
                                                      TAV_PROGRESS_STEP, TAV_PROGRESS_END}));
    EXPECT_EQ(recorder.events[0].c, 77);
    {
        tav::Progress progress(recorder, tav::StopRule::AnyNonzero);
        progress.Start(0, 1);
    }  // an early return still ends what started
    EXPECT_EQ(recorder.events.back().code, TAV_PROGRESS_END);
}

TEST_F(FrameTest, StopRules)
{
    ProgressRecorder recorder;
    recorder.Answer(1, 2);
    recorder.Answer(2, 1);
    recorder.Answer(3, 2);
    recorder.Answer(4, 1);
    tav::Progress exactlyOne(recorder, tav::StopRule::ExactlyOne);
    exactlyOne.Start(0, 4);
    EXPECT_FALSE(exactlyOne.Step(0));  // 2 goes on
    EXPECT_TRUE(exactlyOne.Step(1));   // 1 stops
    exactlyOne.End();
    tav::Progress anyNonzero(recorder, tav::StopRule::AnyNonzero);
    anyNonzero.Start(0, 4);
    EXPECT_TRUE(anyNonzero.Step(2));  // 2 stops
    EXPECT_TRUE(anyNonzero.Step(3));
    anyNonzero.End();

    const TavProgress none{nullptr, 0};
    tav::Progress silent(&none, tav::StopRule::AnyNonzero);
    silent.Start(0, 1);
    EXPECT_FALSE(silent.Step(0));
    EXPECT_FALSE(silent.HasProcedure());
}

// --- The region row walk -----------------------------------------------------------------------

// The rows a walk handed over and the events it sent, for one walk of a 4-row region.
struct WalkCase {
    const char* name;
    tav::StepTiming step;
    tav::StepRange range;
    tav::PixelNotice notice;
    int32_t failRow;   // region row not given, or -1
    int32_t stopStep;  // 1-based STEP answered with 1, or 0
    int32_t status;
    std::vector<int32_t> visited;  // rows handed to the work
    std::vector<int32_t> events;   // the codes of the events, in order
};

constexpr int32_t S = TAV_PROGRESS_START, R = TAV_PROGRESS_RANGE, P = TAV_PROGRESS_STEP, E = TAV_PROGRESS_END;

class RegionWalk : public LibraryTestWithParam<WalkCase> {};

TEST_P(RegionWalk, RequestsStepsStopsAndEndsAsItsRowWalkSays)
{
    const WalkCase& c = GetParam();
    TestImage image(TAV_PIX_GRAY8, 5, 8);
    image.SetRoi(1, 2, 3, 5);
    if (c.failRow >= 0) image.FailRow(2 + c.failRow);
    ProgressRecorder progress;
    if (c.stopStep > 0) progress.Answer(c.stopStep, 1);
    NoticeRecorder notices(image);
    std::vector<int32_t> visited;
    {
        tav::Progress events(progress, tav::StopRule::AnyNonzero);
        const tav::RowWalk walk{4, c.step, c.range, c.notice};
        const int32_t status = tav::RunRegionRows(image, walk, events, [&](void* row, uint16_t r) {
            EXPECT_EQ(row, image.Row(2 + r) + 1) << "row " << r;
            visited.push_back(r);
        });
        EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(visited, c.visited);
    EXPECT_EQ(progress.Codes(), c.events);
    if (c.range != tav::StepRange::Silent) {
        EXPECT_EQ(progress.events[1].b, c.range == tav::StepRange::ToHeight ? 4 : 3)
            << "the range's upper bound";
    }
    EXPECT_EQ(notices.Count(TAV_ATTR_PIXELS_CHANGED, 1), c.notice == tav::PixelNotice::PixelsChanged ? 1 : 0);
}

using tav::PixelNotice;
using tav::StepRange;
using tav::StepTiming;
constexpr PixelNotice kNotice = PixelNotice::PixelsChanged, kNoNotice = PixelNotice::None;
// clang-format off
const WalkCase kWalks[] = {
    {"AfterEveryRow",   StepTiming::AfterRow,  StepRange::ToHeight,  kNotice,   -1, 0, TAV_OK, {0, 1, 2, 3}, {S, R, P, P, P, P, E}},
    {"BeforeEveryRow",  StepTiming::BeforeRow, StepRange::ToLastRow, kNoNotice, -1, 0, TAV_OK, {0, 1, 2, 3}, {S, R, P, P, P, P, E}},
    {"Silent",          StepTiming::AfterRow,  StepRange::Silent,    kNotice,   -1, 0, TAV_OK, {0, 1, 2, 3}, {}},
    {"NoSteps",         StepTiming::None,      StepRange::ToHeight,  kNoNotice, -1, 0, TAV_OK, {0, 1, 2, 3}, {S, R, E}},
    // A stop after a row: that row was worked on; before a row: it was not.
    {"StopAfterRow2",   StepTiming::AfterRow,  StepRange::ToHeight,  kNotice,   -1, 2, TAV_ERR_CANCELLED, {0, 1}, {S, R, P, P, E}},
    {"StopBeforeRow2",  StepTiming::BeforeRow, StepRange::ToLastRow, kNoNotice, -1, 2, TAV_ERR_CANCELLED, {0}, {S, R, P, P, E}},
    // A row not given: no work and no step after it, END and the notice all the same.
    {"Row3Missing",     StepTiming::AfterRow,  StepRange::ToHeight,  kNotice,   2, 0, TAV_ERR_ROW_ACCESS, {0, 1}, {S, R, P, P, E}},
    {"Row3MissingAfterItsStep", StepTiming::BeforeRow, StepRange::ToLastRow, kNoNotice, 2, 0, TAV_ERR_ROW_ACCESS, {0, 1}, {S, R, P, P, P, E}},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Walks, RegionWalk, ::testing::ValuesIn(kWalks),
                         [](const auto& info) { return info.param.name; });

// A row of every image, in order, and a work that ends the walk with a status of its own.
TEST_F(FrameTest, RegionWalkOverTwoImagesAndAWorkThatFails)
{
    TestImage first(TAV_PIX_GRAY8, 6, 6), second(TAV_PIX_GRAY8, 6, 6);
    first.SetRoi(0, 1, 5, 4);
    second.SetRoi(2, 0, 3, 5);
    ProgressRecorder progress;
    tav::Progress events(progress, tav::StopRule::ExactlyOne);
    int32_t rows = 0;
    const tav::RowWalk walk{4, StepTiming::BeforeRow, StepRange::ToLastRow, PixelNotice::None};
    const int32_t status = tav::RunRegionRows(std::array<TavImage, 2>{first, second}, walk, events,
                                              [&](void* a, void* b, uint16_t r) {
                                                  EXPECT_EQ(a, first.Row(1 + r));
                                                  EXPECT_EQ(b, second.Row(r) + 2);
                                                  return ++rows == 3 ? TAV_ERR_NO_MEMORY : TAV_OK;
                                              });
    EXPECT_EQ(status, TAV_ERR_NO_MEMORY);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(progress.Codes(), (std::vector<int32_t>{S, R, P, P, P, E}));
}

// With the best instruction set disabled in Highway (as a program may do before its first
// call), the path names the next one, and asking for it leaves Highway's choice for the
// dispatch, which the library's loops follow, on that one: each table of loops is indexed by the
// lowest bit of the choice, HWY_CHOSEN_TARGET_SHIFT of the target.
TEST_F(FrameTest, AskingWhichLoopsRunLeavesThemAsDisabledTargetsLeftThem)
{
#if HWY_TARGETS != HWY_STATIC_TARGET
    const int64_t compiled = hwy::SupportedTargets() & HWY_TARGETS;
    const int64_t best = compiled & -compiled;
    const int64_t rest = compiled & ~best;
    if (rest == 0 || !tav::SimdEnabled()) GTEST_SKIP() << "a single instruction set here";
    const int64_t next = rest & -rest;
    hwy::DisableTargets(best);
    EXPECT_EQ(std::string(TavInnerLoopPath()), hwy::TargetName(next));
    const auto chosenIndex = [](int64_t target) {
        return hwy::Num0BitsBelowLS1Bit_Nonzero64(static_cast<uint64_t>(HWY_CHOSEN_TARGET_SHIFT(target)));
    };
    EXPECT_EQ(hwy::GetChosenTarget().GetIndex(), chosenIndex(next));
    hwy::DisableTargets(0);
    EXPECT_EQ(std::string(TavInnerLoopPath()), hwy::TargetName(best));
    EXPECT_EQ(hwy::GetChosenTarget().GetIndex(), chosenIndex(best));
#else
    GTEST_SKIP() << "the loops are built for one instruction set";
#endif
}

TEST_F(FrameTest, HeapFailsTheArmedAllocationAndCountsLiveBlocks)
{
    const int32_t live = tav::HeapLiveBlocks();
    {
        HeapFault fault(2);
        tav::HeapBuffer<uint32_t> first(16, true);
        tav::HeapBuffer<uint32_t> second(16, true);
        tav::HeapBuffer<uint32_t> third(16, false);
        EXPECT_TRUE(first);
        EXPECT_FALSE(second);
        EXPECT_TRUE(third);
        for (int i = 0; i < 16; ++i) EXPECT_EQ(first[i], 0u);
        EXPECT_EQ(tav::HeapLiveBlocks(), live + 2);
    }
    EXPECT_EQ(tav::HeapLiveBlocks(), live);
}

}  // namespace
}  // namespace tavtest
