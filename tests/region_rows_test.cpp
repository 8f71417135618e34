// region_rows_test.cpp - the row protocol of the operations that change their region row by row
// in place, TavInvert and TavPosterize: a row the image library does not give, or a stop after a
// row, leaves the rows before it (and, for a stop, the row itself) changed and the others
// untouched, and END and the pixel notice still follow
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

struct RowOperation {
    const char* name;
    int32_t (*call)(TavImage image, const TavProgress* progress);
    uint8_t (*changed)(uint8_t was);  // a grey sample after the call, from the definition
};

const RowOperation kOperations[] = {
    {"Invert",
     [](TavImage image, const TavProgress* progress) { return TavInvert(image, 1, 1, 1, progress); },
     [](uint8_t was) { return static_cast<uint8_t>(255 - was); }},
    // One bit kept: the top bit repeated down the byte.
    {"Posterize",
     [](TavImage image, const TavProgress* progress) { return TavPosterize(image, 1, 1, 1, 1, progress); },
     [](uint8_t was) { return static_cast<uint8_t>(was & 0x80 ? 255 : 0); }},
};

struct InterruptCase {
    const char* name;
    int32_t failRow;   // region row not given, or -1
    int32_t stopStep;  // 1-based STEP answered with stopValue, or 0
    int32_t stopValue;
    int32_t status;
    int32_t rowsDone;
};

const InterruptCase kInterrupts[] = {
    {"FirstRowMissing", 0, 0, 0, TAV_ERR_ROW_ACCESS, 0}, {"FourthRowMissing", 3, 0, 0, TAV_ERR_ROW_ACCESS, 3},
    {"StopAtFirstStep", -1, 1, 1, TAV_ERR_CANCELLED, 1}, {"AnyNonzeroStops", -1, 3, 2, TAV_ERR_CANCELLED, 3},
    {"NegativeStops", -1, 6, -1, TAV_ERR_CANCELLED, 6},
};

class RegionRowsInterrupted : public LibraryTestWithParam<std::tuple<RowOperation, InterruptCase>> {};

TEST_P(RegionRowsInterrupted, LeavesTheRowsBeforeChangedAndTheRestUntouched)
{
    const auto& [op, c] = GetParam();
    const int32_t top = 3;
    TestImage image(TAV_PIX_GRAY8, 6, 12);
    image.FillRandom(8).SetRoi(1, top, 4, top + 5);
    const std::vector<uint8_t> before = image.Snapshot();
    if (c.failRow >= 0) image.FailRow(top + c.failRow);
    ProgressRecorder progress;
    if (c.stopStep > 0) progress.Answer(c.stopStep, c.stopValue);
    NoticeRecorder notices(image);

    EXPECT_EQ(op.call(image, progress), c.status);
    for (int32_t r = 0; r < 6; ++r) {
        for (int32_t x = 1; x <= 4; ++x) {
            const uint8_t was = before[(top + r) * 6 + x];
            EXPECT_EQ(image.Get<uint8_t>(x, top + r), r < c.rowsDone ? op.changed(was) : was) << "row " << r;
        }
    }
    EXPECT_TRUE(SameOutside(image, before, 1, top, 4, top + 5));
    EXPECT_EQ(progress.Count(TAV_PROGRESS_START), 1);
    EXPECT_EQ(progress.Count(TAV_PROGRESS_END), 1);
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
    EXPECT_EQ(notices.Count(TAV_ATTR_PIXELS_CHANGED, 1), 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, RegionRowsInterrupted,
                         ::testing::Combine(::testing::ValuesIn(kOperations),
                                            ::testing::ValuesIn(kInterrupts)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace tavtest
