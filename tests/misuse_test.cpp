// misuse_test.cpp - a hostile caller's progress procedure: one that moves the region of the image
// the operation walks, and one that throws. The operation must finish on the region it started
// with, write nothing outside it, and stop cleanly on an exception.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "operation_calls.h"
#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

struct HostileCase {
    Operation op;
    Arguments args;
};

void PrintTo(const HostileCase& c, std::ostream* out)
{
    *out << "Tav" << OperationName(c.op);
}

// Every operation that calls its progress procedure while it walks the rows. The image is large
// enough for TavLutApply to report progress.
const HostileCase kCases[] = {
    {Operation::Invert, {{1, 1, 1}}},
    {Operation::Posterize, {{1, 1, 1, 3}}},
    {Operation::LutApply, {{}}},
    {Operation::Sharpen, {{5}}},
    {Operation::Blur, {{7}}},
    {Operation::Filter, {{TAV_FILTER_SOBEL}}},
    {Operation::Despeckle, {{5, 10}}},
    {Operation::DespeckleFull, {{5}, 10}},
    {Operation::Pixelize, {{1, 1, 1, 6, 4}}},
    {Operation::Merge, {{TAV_MERGE_OR}}},
};

constexpr int32_t kWidth = 1000, kHeight = 300;

// Two grey images, the destination with a non-neutral lookup table (for TavLutApply).
struct Images {
    TestImage image{TAV_PIX_GRAY8, kWidth, kHeight};
    TestImage source{TAV_PIX_GRAY8, kWidth, kHeight};
    Images()
    {
        image.FillRandom(11);
        source.FillRandom(12);
        TavLutRecord* record = nullptr;
        TavImgAttribute(image, TAV_ATTR_LUT_RECORD, 0, 0, &record);
        for (int j = 0; j < 256; ++j) record->differences[j] = static_cast<int16_t>(255 - 2 * j);
    }
};

std::vector<int32_t> Region(TavImage image)
{
    int32_t rect[4] = {};
    TavImgAttribute(image, TAV_ATTR_ROI_RECT, 0, 0, rect);
    return {rect[0], rect[1], rect[2], rect[3]};
}

// What the procedure below works on; one test at a time per thread.
thread_local TavImage movedImage = nullptr, movedSource = nullptr;
thread_local std::vector<int32_t> setRoiStatuses;

// At the first step, tries to move the region of both images to their last eight columns.
int32_t TAVAPI MovingProcedure(int32_t event, int32_t, int32_t, intptr_t)
{
    if (event == TAV_PROGRESS_STEP && setRoiStatuses.empty()) {
        setRoiStatuses.push_back(TavImgSetRoi(movedImage, kWidth - 8, 0, kWidth - 1, kHeight - 1));
        setRoiStatuses.push_back(TavImgSetRoi(movedSource, kWidth - 8, 0, kWidth - 1, kHeight - 1));
    }
    return 0;
}

using RegionHoldTest = LibraryTestWithParam<HostileCase>;

TEST_P(RegionHoldTest, AProcedureCannotMoveTheRegionUnderTheOperation)
{
    const HostileCase& c = GetParam();
    Images reference, hostile;
    ASSERT_EQ(CallOperation(c.op, reference.image, reference.source, c.args, nullptr), TAV_OK);

    movedImage = hostile.image;
    movedSource = hostile.source;
    setRoiStatuses.clear();
    const TavProgress progress{&MovingProcedure, 0};
    EXPECT_EQ(CallOperation(c.op, hostile.image, hostile.source, c.args, &progress), TAV_OK);
    ASSERT_EQ(setRoiStatuses.size(), 2u) << "no step was reported";
    EXPECT_EQ(setRoiStatuses[0], TAV_ERR_BUSY);
    // Only merge runs on the source, and holds its region too.
    EXPECT_EQ(setRoiStatuses[1], c.op == Operation::Merge ? TAV_ERR_BUSY : TAV_OK);
    EXPECT_EQ(Region(hostile.image), (std::vector<int32_t>{0, 0, kWidth - 1, kHeight - 1}));
    EXPECT_TRUE(hostile.image.Snapshot() == reference.image.Snapshot()) << "pixels differ from a plain call";
    EXPECT_TRUE(hostile.image.GuardsIntact());
    // The hold ends with the call.
    EXPECT_EQ(TavImgSetRoi(hostile.image, 1, 1, 2, 2), TAV_OK);
}

INSTANTIATE_TEST_SUITE_P(Operations, RegionHoldTest, ::testing::ValuesIn(kCases));

// Throws a C++ exception at the event named by `throwAt`, once; records every event.
thread_local int32_t throwAt = -1;
thread_local std::vector<int32_t> seen;

int32_t TAVAPI ThrowingProcedure(int32_t event, int32_t, int32_t, intptr_t)
{
    seen.push_back(event);
    if (event == throwAt) {
        throwAt = -1;
        throw std::runtime_error("thrown by the progress procedure");
    }
    return 0;
}

struct ThrowCase {
    int32_t event;
    bool stops;  // the call ends with TAV_ERR_CANCELLED
};

using ThrowingProcedureTest = LibraryTestWithParam<HostileCase>;

TEST_P(ThrowingProcedureTest, AnExceptionStopsTheCallAndEndIsStillSent)
{
    const HostileCase& c = GetParam();
    const ThrowCase throws[] = {
        {TAV_PROGRESS_START, true},
        {TAV_PROGRESS_STEP, true},
        {TAV_PROGRESS_END, false},
    };
    for (const ThrowCase& t : throws) {
        SCOPED_TRACE(t.event);
        Images images;
        throwAt = t.event;
        seen.clear();
        const TavProgress progress{&ThrowingProcedure, 0};
        int32_t status = 0;
        EXPECT_NO_THROW(status = CallOperation(c.op, images.image, images.source, c.args, &progress));
        EXPECT_EQ(status, t.stops ? TAV_ERR_CANCELLED : TAV_OK);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), TAV_PROGRESS_START);
        EXPECT_EQ(seen.back(), TAV_PROGRESS_END);
        int ends = 0, stepsAfterThrow = 0;
        bool thrown = false;
        for (int32_t event : seen) {
            ends += event == TAV_PROGRESS_END;
            stepsAfterThrow += thrown && event == TAV_PROGRESS_STEP;
            thrown = thrown || event == t.event;
        }
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(stepsAfterThrow, 0) << "the procedure was asked again after it threw";
        EXPECT_TRUE(images.image.GuardsIntact());
        EXPECT_EQ(TavImgSetRoi(images.image, 1, 1, 2, 2), TAV_OK) << "the region is still held";
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ThrowingProcedureTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace tavtest
