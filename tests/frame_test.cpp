// frame_test.cpp - the frame's helpers: edge masks, region size, pixel-type check, float
// truncation, the progress protocol and the heap layer
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "frame.h"
#include "heap.h"
#include "progress.h"
#include "recorders.h"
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
    for (int32_t type = 0; type <= 8; ++type)
        EXPECT_EQ(tav::IsFilterPixelTypeValue(type), expected[type]) << type;
    for (int32_t type : {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_RGB24, TAV_PIX_GRAY12,
                         TAV_PIX_FLOAT, TAV_PIX_GRAY16, TAV_PIX_TYPE7}) {
        TestImage image(type, 2, 2);
        EXPECT_EQ(tav::IsFilterPixelType(image), expected[type] ? 1 : 0) << PixelTypeName(type);
    }
    EXPECT_EQ(tav::IsFilterPixelType(nullptr), 0);
}

TEST_F(FrameTest, RegionSizeComesFromTheRegion)
{
    TestImage image(TAV_PIX_GRAY8, 300, 70);
    image.SetRoi(10, 20, 269, 69);
    uint16_t width = 0, height = 0;
    tav::GetRegionSize(image, &width, &height);
    EXPECT_EQ(width, 260);
    EXPECT_EQ(height, 50);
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
