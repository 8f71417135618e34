// image_library_test.cpp - the image-object library: handles, regions and rows, working images,
// attributes, lookup tables, histogram, float range, notices and fault plans
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "recorders.h"
#include "tavimg32.h"
#include "test_image.h"
#include "twin_check.h"

namespace tavtest {
namespace {

using ImageLibraryTest = LibraryTest;

// Reads the current table as 768 bytes, three runs of 256, checks that the runs are equal and
// returns the first. It uses EXPECT throughout because ASSERT cannot be used in a function that
// returns a value. The result is a copy, so a test has to call this again after changing a record.
std::vector<uint8_t> Mapping(TavImage image)
{
    std::vector<uint8_t> tables(768);
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_TABLES, 0, 0, tables.data()), TAV_OK);
    EXPECT_TRUE(std::equal(tables.begin(), tables.begin() + 256, tables.begin() + 256));
    EXPECT_TRUE(std::equal(tables.begin(), tables.begin() + 256, tables.begin() + 512));
    tables.resize(256);
    return tables;
}

// Gives the image's own record for table `index`, not a copy: tests write through the pointer and
// the next Mapping() shows the change. The image keeps ownership, so nothing here frees it. If the
// call fails, the pointer comes back null unless the library wrote to it.
TavLutRecord* Record(TavImage image, uint16_t index)
{
    TavLutRecord* record = nullptr;
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_RECORD, index, 0, &record), TAV_OK);
    return record;
}

// --- Handles ----------------------------------------------------------------------------------

TEST_F(ImageLibraryTest, CreatesEveryPixelTypeWithAlignedZeroRows)
{
    // The loop relies on the pixel type constants being consecutive integers from TAV_PIX_BILEVEL
    // to TAV_PIX_TYPE7.
    for (int32_t type = TAV_PIX_BILEVEL; type <= TAV_PIX_TYPE7; ++type) {
        TavImage image = TavImgCreate(type, 33, 5);
        ASSERT_NE(image, nullptr) << PixelTypeName(type);
        int32_t got = -1;
        EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_PIXEL_TYPE, 0, 0, &got), TAV_OK);
        EXPECT_EQ(got, type);
        for (int32_t y = 0; y < 5; ++y) {
            auto* row = static_cast<uint8_t*>(TavImgPixelRow(image, y));
            ASSERT_NE(row, nullptr);
            // A width of 33 makes this check tell something: at one byte a pixel, row 1 is on a
            // 64-byte boundary only if the library pads the 33 bytes to 64.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(row) % 64, 0u);
            for (size_t i = 0; i < RowBytes(type, 33); ++i) EXPECT_EQ(row[i], 0);
        }
        EXPECT_EQ(TavImgPixelRow(image, 5), nullptr);
        TavImgDestroy(image);
    }
}

TEST_F(ImageLibraryTest, RefusesBadTypesSizesAndStrides)
{
    EXPECT_EQ(TavImgCreate(8, 4, 4), nullptr);
    EXPECT_EQ(TavImgCreate(-1, 4, 4), nullptr);
    EXPECT_EQ(TavImgCreate(TAV_PIX_GRAY8, 0, 4), nullptr);
    // 65536 is one more than 16 bits can hold, and the size attributes give each side 16 bits
    // (width | height << 16).
    EXPECT_EQ(TavImgCreate(TAV_PIX_GRAY8, 4, 65536), nullptr);
    // The 8-byte alignment makes sure that `memory` itself suits every sample type and that
    // `memory + 2` does not suit floats, so each refusal below has just the cause it is meant to
    // test.
    alignas(8) uint8_t memory[64] = {};
    // Four 16-bit samples take 8 bytes, one more than the stride. In the next case three samples
    // take only 6, so a stride of 7 is long enough there and is refused for being odd.
    EXPECT_EQ(TavImgWrap(TAV_PIX_GRAY16, 4, 2, memory, 7), nullptr);     // shorter than a row
    EXPECT_EQ(TavImgWrap(TAV_PIX_GRAY16, 3, 2, memory, 7), nullptr);     // odd stride, 16-bit samples
    EXPECT_EQ(TavImgWrap(TAV_PIX_FLOAT, 2, 2, memory + 2, 8), nullptr);  // misaligned floats
    EXPECT_EQ(TavImgWrap(TAV_PIX_GRAY8, 2, 2, nullptr, 8), nullptr);
    // Strides whose last row lies past the address space (the rows were computed with an
    // overflow, and an operation then wrote anywhere).
    EXPECT_EQ(TavImgWrap(TAV_PIX_GRAY8, 2, 2, memory, INTPTR_MAX), nullptr);
    // With three rows the last one starts two strides in: 2 x (INTPTR_MAX / 2 + 1) is INTPTR_MAX +
    // 1, the first offset that no longer fits. The single stride fits, so checking the stride
    // alone would not catch this.
    EXPECT_EQ(TavImgWrap(TAV_PIX_GRAY8, 2, 3, memory, INTPTR_MAX / 2 + 1), nullptr);
    TavImage wrapped = TavImgWrap(TAV_PIX_RGB24, 3, 2, memory + 1, 11);  // bytes need no alignment
    EXPECT_NE(wrapped, nullptr);
    TavImgDestroy(wrapped);
}

TEST_F(ImageLibraryTest, RefusesNullGarbageAndDestroyedHandles)
{
    TavImage first = TavImgCreate(TAV_PIX_GRAY8, 4, 4);
    ASSERT_GE(TavImgCheck(first), 0);
    TavImgDestroy(first);
    TavImage second = TavImgCreate(TAV_PIX_GRAY8, 4, 4);  // may take the same slot
    // Four kinds of bad handle: null, one that was valid until its image was destroyed, and two
    // numbers that no create call returned. The destroyed one matters most, as `second` may now
    // live in its slot.
    const TavImage bad[] = {nullptr, first, reinterpret_cast<TavImage>(uintptr_t{0xDEADBEEF}),
                            reinterpret_cast<TavImage>(uintptr_t{1})};
    for (TavImage handle : bad) {
        int32_t type = -1;
        EXPECT_LT(TavImgCheck(handle), 0);
        EXPECT_EQ(TavImgAttribute(handle, TAV_ATTR_PIXEL_TYPE, 0, 0, &type), TAV_ERR_BAD_IMAGE);
        // A refused call must leave the caller's output as it was, so `type` keeps its -1.
        EXPECT_EQ(type, -1);
        EXPECT_EQ(TavImgRow(handle, 0), nullptr);
        EXPECT_EQ(TavImgSetRoi(handle, 0, 0, 1, 1), TAV_ERR_BAD_IMAGE);
        EXPECT_EQ(TavImgPixelRow(handle, 0), nullptr);
        TavImgDestroy(handle);  // ignored
    }
    // The loop passed each bad handle to TavImgDestroy, the stale one included. If a handle were
    // matched by its slot alone, that call would have destroyed `second`.
    EXPECT_GE(TavImgCheck(second), 0);
    TavImgDestroy(second);
}

// A slot is reused for each new image here; on 32-bit systems it runs out of generations after
// 4,095 images and is retired, so the loop crosses that point there too.
TEST_F(ImageLibraryTest, AStaleHandleStaysRefusedThroughManyReusesOfItsSlot)
{
    TavImage first = TavImgCreate(TAV_PIX_GRAY8, 4, 4);
    ASSERT_NE(first, nullptr);
    TavImgDestroy(first);
    // 5000 rounds leave about 900 after the 4,095th image, enough to show that retiring a slot
    // neither stops creation nor brings an old handle value back.
    for (int i = 0; i < 5000; ++i) {
        TavImage next = TavImgCreate(TAV_PIX_GRAY8, 4, 4);
        ASSERT_NE(next, nullptr) << i;
        ASSERT_NE(next, first) << "handle value given again after " << i << " images";
        ASSERT_LT(TavImgCheck(first), 0) << i;
        TavImgDestroy(first);  // ignored: must not destroy `next`
        // This check has to follow the destroy call on `first`; before it, it could not show that
        // the stale handle left `next` alone.
        ASSERT_GE(TavImgCheck(next), 0) << i;
        TavImgDestroy(next);
    }
}

// One thread keeps using the handles of images it destroyed while others create and destroy
// images, so the dead handles' slots are taken again and again: no call on a dead handle may
// succeed or reach another thread's image.
TEST_F(ImageLibraryTest, DeadHandlesStayDeadWhileOtherThreadsReuseTheirSlots)
{
    std::atomic<bool> done{false};
    std::atomic<int64_t> accepted{0};
    // Keeps slots changing hands until `done` is set. The region is set so that the image is in
    // use for a moment between its creation and its end. A failed creation needs no special care,
    // as destroying null is ignored.
    auto churn = [&] {
        while (!done.load()) {
            TavImage image = TavImgCreate(TAV_PIX_GRAY8, 8, 8);
            if (image) TavImgSetRoi(image, 1, 1, 6, 6);
            TavImgDestroy(image);
        }
    };
    std::vector<std::thread> others;
    for (int t = 0; t < 3; ++t) others.emplace_back(churn);
    for (int round = 0; round < 20000; ++round) {
        TavImage mine = TavImgCreate(TAV_PIX_GRAY8, 8, 8);
        // Without an image there is no handle to go stale, so the round is skipped and not counted
        // as a failure.
        if (mine == nullptr) continue;
        TavImgDestroy(mine);
        for (int use = 0; use < 4; ++use) {
            uint32_t size = 0;
            // Each line adds 1 when a call gets through. For calls that return a status, anything
            // but TAV_ERR_BAD_IMAGE counts: even a parameter error would mean that the dead handle
            // had been taken for an image. The region given here is valid for the 8 x 8 images of
            // the other threads, so a handle that reached one would really move its region.
            accepted += TavImgSetRoi(mine, 0, 0, 7, 7) != TAV_ERR_BAD_IMAGE;
            accepted += TavImgPixelRow(mine, 0) != nullptr;
            accepted += TavImgRow(mine, 0) != nullptr;
            accepted += TavImgCheck(mine) >= 0;
            accepted += TavImgAttribute(mine, TAV_ATTR_ROI_SIZE, 0, 0, &size) != TAV_ERR_BAD_IMAGE;
        }
    }
    // The flag must be set before the joins, since the churn threads loop until they see it.
    done = true;
    for (std::thread& t : others) t.join();
    // The loop makes up to 400,000 calls (20,000 rounds x 4 uses x 5 calls), so failures are
    // counted and reported once at the end.
    EXPECT_EQ(accepted.load(), 0) << "calls on destroyed handles were accepted";
}

// --- Regions and rows -------------------------------------------------------------------------

TEST_F(ImageLibraryTest, RegionRowsStartAtTheRegionsFirstPixel)
{
    // Column 11 is 11 pixels in: 11 x 3 = 33 bytes for RGB24, 11 x 4 = 44 for floats. Bilevel
    // packs 8 pixels in a byte, so the column lies in byte 11 / 8 = 1; a row pointer cannot say
    // which bit, and callers have to work that out from the region's left edge.
    const struct {
        int32_t type;
        size_t offset;  // bytes from column 0 to column 11
    } cases[] = {{TAV_PIX_GRAY8, 11},
                 {TAV_PIX_RGB24, 33},
                 {TAV_PIX_GRAY16, 22},
                 {TAV_PIX_FLOAT, 44},
                 {TAV_PIX_BILEVEL, 1}};
    for (const auto& c : cases) {
        TestImage image(c.type, 40, 10);
        image.SetRoi(11, 3, 20, 7);
        // Region corners are inclusive, so rows 3 to 7 make five rows, and region row r is image
        // row 3 + r.
        for (uint16_t r = 0; r < 5; ++r)
            EXPECT_EQ(TavImgRow(image, r), image.Row(3 + r) + c.offset) << PixelTypeName(c.type);
        EXPECT_EQ(TavImgRow(image, 5), nullptr);  // at the region's height
        EXPECT_EQ(TavImgRow(image, 65535), nullptr);
        uint32_t size = 0;
        TavImgAttribute(image, TAV_ATTR_ROI_SIZE, 0, 0, &size);
        // Width is in the low 16 bits and height in the high 16: 20 - 11 + 1 = 10 and 7 - 3 + 1 =
        // 5.
        EXPECT_EQ(size, 10u | (5u << 16));
        int32_t rect[4] = {};
        TavImgAttribute(image, TAV_ATTR_ROI_RECT, 0, 0, rect);
        EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{11, 3, 20, 7}));
    }
}

TEST_F(ImageLibraryTest, RegionMustLieInTheImageAndMayBeEmpty)
{
    TestImage image(TAV_PIX_GRAY8, 10, 8);
    // The right edge is inclusive, so 10 is one past the last column, 9, of an image 10 wide.
    EXPECT_EQ(TavImgSetRoi(image, 0, 0, 10, 7), TAV_ERR_BAD_PARAM);
    EXPECT_EQ(TavImgSetRoi(image, -1, 0, 5, 7), TAV_ERR_BAD_PARAM);
    // An edge may come one before its opposite, which makes a size of 0, but no further: 5 to 3
    // would be a width of -1 and is refused, while the next call's 5 to 4 is a width of 0.
    EXPECT_EQ(TavImgSetRoi(image, 5, 0, 3, 7), TAV_ERR_BAD_PARAM);
    EXPECT_EQ(TavImgSetRoi(image, 5, 4, 4, 3), TAV_OK);  // 0 x 0
    // Starts at 1 so that the 0 expected below can only come from the library.
    uint32_t size = 1;
    TavImgAttribute(image, TAV_ATTR_ROI_SIZE, 0, 0, &size);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(TavImgRow(image, 0), nullptr);
    uint32_t imageSize = 0;
    int32_t rect[4] = {};
    // The image's own size and rectangle do not follow the region, even when that is empty.
    TavImgAttribute(image, TAV_ATTR_IMAGE_SIZE, 0, 0, &imageSize);
    TavImgAttribute(image, TAV_ATTR_IMAGE_RECT, 0, 0, rect);
    EXPECT_EQ(imageSize, 10u | (8u << 16));
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{0, 0, 9, 7}));
}

TEST_F(ImageLibraryTest, AHeldRegionCannotMoveUntilEveryHoldIsReleased)
{
    TestImage image(TAV_PIX_GRAY8, 10, 8);
    // The first argument is 1 to take a hold and 0 to release one; other values, such as 2 below,
    // are refused. A release with nothing held is an error, so the count cannot fall below zero.
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_HOLD_REGION, 0, 0, nullptr), TAV_ERR_BAD_PARAM);  // none held
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_HOLD_REGION, 2, 0, nullptr), TAV_ERR_BAD_PARAM);
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_HOLD_REGION, 1, 0, nullptr), TAV_OK);
    // A hold taken through a working image is its parent's.
    const int32_t rect[4] = {1, 1, 5, 5};
    // TavImgCopyRect takes the number that TavImgCheck gives for the parent, not the parent's
    // handle.
    TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
    ASSERT_NE(working, nullptr);
    ASSERT_EQ(TavImgAttribute(working, TAV_ATTR_HOLD_REGION, 1, 0, nullptr), TAV_OK);
    // Two holds are counted now, one taken through each handle. The region stays fixed until both
    // are released, whichever handle releases them.
    EXPECT_EQ(TavImgSetRoi(image, 2, 2, 3, 3), TAV_ERR_BUSY);
    // The order of checks is part of the contract: a region outside the image is a parameter error
    // even while a hold would make a valid one busy.
    EXPECT_EQ(TavImgSetRoi(image, 0, 0, 10, 7), TAV_ERR_BAD_PARAM);  // out of the image first
    EXPECT_EQ(TavImgAttribute(working, TAV_ATTR_HOLD_REGION, 0, 0, nullptr), TAV_OK);
    EXPECT_EQ(TavImgSetRoi(image, 2, 2, 3, 3), TAV_ERR_BUSY);  // one hold left
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_HOLD_REGION, 0, 0, nullptr), TAV_OK);
    EXPECT_EQ(TavImgSetRoi(image, 2, 2, 3, 3), TAV_OK);
    int32_t roi[4] = {};
    TavImgAttribute(image, TAV_ATTR_ROI_RECT, 0, 0, roi);
    EXPECT_EQ(std::vector<int32_t>(roi, roi + 4), (std::vector<int32_t>{2, 2, 3, 3}));
    EXPECT_EQ(TavImgRelease(working), TAV_OK);
}

TEST_F(ImageLibraryTest, RowByteCounts)
{
    TestImage rgb(TAV_PIX_RGB24, 20, 4);
    rgb.SetRoi(2, 0, 8, 3);
    uint32_t work = 0, row = 0;
    TavImgAttribute(rgb, TAV_ATTR_WORK_ROW_BYTES, 0, 0, &work);
    TavImgAttribute(rgb, TAV_ATTR_ROW_BYTES, 0, 0, &row);
    // The work row covers the region and the row bytes cover the whole image: columns 2 to 8 are 7
    // pixels x 3 = 21 bytes, and 20 pixels x 3 = 60.
    EXPECT_EQ(work, 21u);
    EXPECT_EQ(row, 60u);
    TestImage gray16(TAV_PIX_GRAY16, 20, 4);
    gray16.SetRoi(2, 0, 8, 3);
    TavImgAttribute(gray16, TAV_ATTR_WORK_ROW_BYTES, 0, 0, &work);
    // The same seven columns of 16-bit samples give 7, not 14: a work row has one byte for each
    // sample, whatever the sample size in the image.
    EXPECT_EQ(work, 7u);
    // The attribute call writes through an untyped pointer, so the variable must have the exact
    // type the id calls for; the stride is pointer-sized, unlike the 32-bit counts above.
    intptr_t stride = 0;
    TavImgAttribute(gray16, TAV_ATTR_ROW_STRIDE, 0, 0, &stride);
    EXPECT_EQ(stride, gray16.Row(1) - gray16.Row(0));
}

// --- Working images ---------------------------------------------------------------------------

TEST_F(ImageLibraryTest, WorkingImagesShareTheParentsPixels)
{
    TestImage image(TAV_PIX_GRAY16, 30, 20);
    // The region is set to something other than the rectangle below, so the test shows that a
    // working image follows its rectangle and may reach outside the parent's region.
    image.FillRandom(1).SetRoi(5, 5, 9, 9);
    const int32_t rect[4] = {4, 6, 12, 15};
    TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(TavImgLiveCount(TAV_LIVE_WORKING), 1);
    EXPECT_GE(TavImgCheck(working), 0);

    uint32_t size = 0, rowBytes = 0;
    int32_t own[4] = {};
    TavImgAttribute(working, TAV_ATTR_IMAGE_SIZE, 0, 0, &size);
    TavImgAttribute(working, TAV_ATTR_ROI_RECT, 0, 0, own);
    TavImgAttribute(working, TAV_ATTR_ROW_BYTES, 0, 0, &rowBytes);
    // The inclusive rectangle gives 12 - 4 + 1 = 9 columns and 15 - 6 + 1 = 10 rows. The working
    // image has coordinates of its own, so its region starts at (0, 0) and covers all of it.
    EXPECT_EQ(size, 9u | (10u << 16));
    EXPECT_EQ(std::vector<int32_t>(own, own + 4), (std::vector<int32_t>{0, 0, 8, 9}));
    // 9 samples x 2 bytes, the working image's own width and not the parent's 60 bytes.
    EXPECT_EQ(rowBytes, 18u);
    // Row r is the parent's row 6 + r, moved right by 4 columns x 2 bytes = 8. The pointers are
    // equal, so there is one set of pixels and a write through either handle shows in both.
    for (uint16_t r = 0; r < 10; ++r) EXPECT_EQ(TavImgRow(working, r), image.Row(6 + r) + 8);
    EXPECT_EQ(TavImgRow(working, 10), nullptr);
    static_cast<uint16_t*>(TavImgRow(working, 0))[0] = 4321;
    EXPECT_EQ(image.Get<uint16_t>(4, 6), 4321);
    EXPECT_EQ(TavImgAttribute(working, TAV_ATTR_MODIFIED, 1, 0, nullptr), TAV_OK);

    EXPECT_EQ(TavImgRelease(image), TAV_ERR_BAD_IMAGE);  // not a working image
    EXPECT_EQ(TavImgRelease(working), TAV_OK);
    // The first release ended the handle, so a second one is refused like any unknown handle.
    EXPECT_EQ(TavImgRelease(working), TAV_ERR_BAD_IMAGE);
    EXPECT_EQ(TavImgRow(working, 0), nullptr);
}

TEST_F(ImageLibraryTest, WorkingImageRefusals)
{
    TestImage image(TAV_PIX_GRAY8, 10, 10);
    const int32_t check = TavImgCheck(image);
    const int32_t inside[4] = {0, 0, 9, 9};
    const int32_t outside[4] = {0, 0, 10, 9};
    const int32_t empty[4] = {3, 3, 2, 9};
    // The second argument must be 2; 1 is refused even with a valid parent and rectangle.
    EXPECT_EQ(TavImgCopyRect(check, 1, inside), nullptr);
    EXPECT_EQ(TavImgCopyRect(check, 2, nullptr), nullptr);
    EXPECT_EQ(TavImgCopyRect(check, 2, outside), nullptr);
    EXPECT_EQ(TavImgCopyRect(check, 2, empty), nullptr);
    // A negative number is what TavImgCheck returns for a bad handle, so an unchecked failure
    // passed straight on is refused here. The next number is not negative but belongs to no image.
    EXPECT_EQ(TavImgCopyRect(-1, 2, inside), nullptr);
    EXPECT_EQ(TavImgCopyRect(0x7FFFFFFF, 2, inside), nullptr);
    image.FailWorkingImage();
    EXPECT_EQ(TavImgCopyRect(check, 2, inside), nullptr);
    // Clearing the fault and repeating the same call shows that the refusal above came from the
    // fault plan and not from the arguments.
    TavImgSetFault(image, TAV_FAULT_NONE, 0);
    TavImage working = TavImgCopyRect(check, 2, inside);
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(TavImgCopyRect(TavImgCheck(working), 2, inside), nullptr);  // not over a working image
    TavImgRelease(working);
}

TEST_F(ImageLibraryTest, WorkingImageStopsGivingRowsWhenItsParentIsGone)
{
    // Created directly and not as a TestImage because the test has to destroy the parent itself
    // while the working image is still alive.
    TavImage parent = TavImgCreate(TAV_PIX_GRAY8, 8, 8);
    const int32_t rect[4] = {1, 1, 6, 6};
    TavImage working = TavImgCopyRect(TavImgCheck(parent), 2, rect);
    ASSERT_NE(working, nullptr);
    TavImgDestroy(parent);
    EXPECT_EQ(TavImgRow(working, 0), nullptr);
    // The working image's handle outlives its parent: it gives no rows any more, but it still has
    // to be released, and that succeeds.
    EXPECT_EQ(TavImgRelease(working), TAV_OK);
}

// --- Attributes -------------------------------------------------------------------------------

TEST_F(ImageLibraryTest, NewImageHasAGreyRampPaletteAndOneNeutralTable)
{
    TestImage image(TAV_PIX_PAL8, 4, 4);
    uint8_t palette[768];
    TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, palette);
    // The palette holds three bytes for each entry, side by side, so i / 3 is the entry number:
    // bytes 0 to 2 are 0 and bytes 765 to 767 are 255.
    for (int i = 0; i < 768; ++i) EXPECT_EQ(palette[i], i / 3);
    uint16_t count = 0, index = 9;
    TavImgAttribute(image, TAV_ATTR_LUT_COUNT, 0, 0, &count);
    TavImgAttribute(image, TAV_ATTR_LUT_INDEX, 0, 0, &index);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(index, 0);
    TavLutRecord* record = Record(image, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->brightness, 50);
    EXPECT_EQ(record->contrast, 45);
    const std::vector<uint8_t> mapping = Mapping(image);
    // Brightness 50 with contrast 45 and no differences maps each level to itself. Later tests
    // start from this neutral state.
    for (int j = 0; j < 256; ++j) EXPECT_EQ(mapping[j], j);
}

TEST_F(ImageLibraryTest, UnknownIdsAndMissingDataAreRefused)
{
    TestImage image(TAV_PIX_GRAY8, 4, 4);
    int32_t value = 0;
    EXPECT_EQ(TavImgAttribute(image, 2, 0, 0, &value), TAV_ERR_BAD_PARAM);
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_PIXEL_TYPE, 0, 0, nullptr), TAV_ERR_BAD_PARAM);
    // The fourth argument must be 0 for this id, even when the output pointer is good.
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_PIXEL_TYPE, 0, 1, &value), TAV_ERR_BAD_PARAM);
    // A new image has only table 0, so there is no table 1 to reset.
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_RESET, 1, 0, nullptr), TAV_ERR_BAD_PARAM);
    // Only 0 (plain) and 1 (through the table) are ways to read the palette. The refusal has to
    // come before any write, as `value` is 4 bytes and a palette is 768.
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 2, 0, &value), TAV_ERR_BAD_PARAM);
}

TEST_F(ImageLibraryTest, DifferencesAloneGiveTheirMappingExactly)
{
    TestImage image(TAV_PIX_GRAY8, 4, 4);
    TavLutRecord* record = Record(image, 0);
    // A difference is added to its input level, so the output j + d is 255 - j: for j = 200, d =
    // 55 - 200 = -145 and 200 - 145 = 55.
    for (int j = 0; j < 256; ++j) record->differences[j] = static_cast<int16_t>((255 - j) - j);
    const std::vector<uint8_t> mapping = Mapping(image);
    for (int j = 0; j < 256; ++j) EXPECT_EQ(mapping[j], 255 - j);
    // 10 + 1000 = 1010 is limited to 255 and does not wrap round to a low byte.
    record->differences[10] = 1000;  // an output beyond the levels is limited
    EXPECT_EQ(Mapping(image)[10], 255);
}

// Brightness and contrast of automatic levels, from a clipped [low, high]: the table stretches
// low towards 0 and high towards 255 (within what whole degrees and percent can say).
TEST_F(ImageLibraryTest, AutomaticLevelsStretchTheirRange)
{
    // Contrast is the slope as an angle: its tangent is near 255 / (high - low), in whole degrees.
    // For 100..220 that is 255 / 120 = 2.125, or 64.8 degrees, given as 65; a full range has slope
    // 1, or 45. Brightness falls as the middle of the range rises, from 82 for 30..60 to 13 for
    // 200..255.
    const struct {
        int low, high, brightness, contrast;
    } cases[] = {{0, 255, 50, 45}, {50, 200, 50, 60}, {100, 220, 40, 65},
                 {0, 100, 78, 69}, {30, 60, 82, 83},  {200, 255, 13, 78}};
    TestImage image(TAV_PIX_GRAY8, 4, 4);
    TavLutRecord* record = Record(image, 0);
    for (const auto& c : cases) {
        // All cases share one record, so each sets both fields and leaves nothing over from the
        // case before.
        record->brightness = static_cast<int16_t>(c.brightness);
        record->contrast = static_cast<int16_t>(c.contrast);
        const std::vector<uint8_t> mapping = Mapping(image);
        EXPECT_LE(mapping[c.low], 12) << c.low << ".." << c.high;
        EXPECT_GE(mapping[c.high], 244) << c.low << ".." << c.high;
        // Rounding to whole degrees and percent moves the line a little, hence the margins of 12
        // levels at the low end, 11 at the high end and 14 in the middle.
        EXPECT_NEAR(mapping[(c.low + c.high) / 2], 128, 14) << c.low << ".." << c.high;
        for (int j = 1; j < 256; ++j) EXPECT_GE(mapping[j], mapping[j - 1]);
    }
}

TEST_F(ImageLibraryTest, ContrastOfNinetyIsAStep)
{
    TestImage image(TAV_PIX_GRAY8, 4, 4);
    TavLutRecord* record = Record(image, 0);
    record->contrast = 90;
    record->brightness = 50;
    std::vector<uint8_t> mapping = Mapping(image);
    // At 90 degrees there is no ramp left: levels below the centre give 0 and those above it 255,
    // with no level in between.
    EXPECT_EQ(mapping[127], 0);
    EXPECT_EQ(mapping[128], 255);
    // Ten percent of 256 levels is 25.6, so the step goes from 128 to 102.4, between levels 102
    // and 103.
    record->brightness = 60;  // moved left by 25.6 levels
    mapping = Mapping(image);
    EXPECT_EQ(mapping[102], 0);
    EXPECT_EQ(mapping[103], 255);
}

TEST_F(ImageLibraryTest, PaletteThroughTheTable)
{
    TestImage image(TAV_PIX_PAL8, 4, 4);
    uint8_t palette[768];
    // Unlike the grey ramp, this gives the three bytes of an entry different values, so a mapping
    // that mixed up the channels would show.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i % 256);
    TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette);
    TavLutRecord* record = Record(image, 0);
    // The differences halve each level. Each palette byte goes through the table in its own place:
    // byte 300 holds 300 - 256 = 44 and comes out as 22.
    for (int j = 0; j < 256; ++j) record->differences[j] = static_cast<int16_t>(j / 2 - j);
    uint8_t mapped[768];
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 1, 0, mapped), TAV_OK);
    for (int i = 0; i < 768; ++i) EXPECT_EQ(mapped[i], (i % 256) / 2);
}

TEST_F(ImageLibraryTest, SeveralTablesEachWithItsOwnRecord)
{
    TestImage image(TAV_PIX_GRAY8, 4, 4);
    // An image keeps at least one table, so a count of 0 is refused.
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_SET_LUT_COUNT, 0, 0, nullptr), TAV_ERR_BAD_PARAM);
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_LUT_COUNT, 3, 0, nullptr), TAV_OK);
    uint16_t count = 0;
    TavImgAttribute(image, TAV_ATTR_LUT_COUNT, 0, 0, &count);
    EXPECT_EQ(count, 3);
    // Table 2 is changed while table 0 is current. Mapping() reads the current table only, so the
    // change appears once the index is set to 2.
    Record(image, 2)->differences[0] = 200;
    EXPECT_EQ(Mapping(image)[0], 0);  // table 0 is current
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_LUT_INDEX, 2, 0, nullptr), TAV_OK);
    EXPECT_EQ(Mapping(image)[0], 200);
    EXPECT_EQ(TavImgAttribute(image, TAV_ATTR_SET_LUT_INDEX, 3, 0, nullptr), TAV_ERR_BAD_PARAM);
    // The reset clears table 2's differences, so level 0 maps to 0 again.
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_LUT_RESET, 2, 0, nullptr), TAV_OK);
    EXPECT_EQ(Mapping(image)[0], 0);
}

// --- Histogram and float range ----------------------------------------------------------------

TEST_F(ImageLibraryTest, HistogramCountsEveryPixelAtEightBits)
{
    // Wider samples keep their top 8 bits: for 12 bits, 15 / 16 = 0 and 16 / 16 = 1; for 16 bits,
    // 30000 / 256 = 117 rounded down. Bilevel pixels count as the two end levels, 0 and 255.
    const struct {
        int32_t type;
        std::vector<double> values;
        std::vector<int> levels;
    } cases[] = {
        {TAV_PIX_GRAY8, {0, 7, 7, 255}, {0, 7, 7, 255}},
        {TAV_PIX_GRAY12, {0, 15, 16, 4095}, {0, 0, 1, 255}},
        {TAV_PIX_GRAY16, {255, 256, 65535, 30000}, {0, 1, 255, 117}},
        {TAV_PIX_BILEVEL, {0, 1, 1, 0}, {0, 255, 255, 0}},
        {TAV_PIX_TYPE7, {3, 4, 5, 6}, {3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        TestImage image(c.type, 4, 1);
        image.Fill([&](int32_t x, int32_t, int32_t) { return c.values[x]; });
        image.SetRoi(1, 0, 1, 0);  // the region does not matter
        uint32_t histogram[256];
        ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_HISTOGRAM, 0, 0, histogram), TAV_OK);
        std::vector<uint32_t> expected(256, 0);
        // Repeated levels add up, so the two 7s of the first case expect a count of 2.
        for (int level : c.levels) ++expected[level];
        EXPECT_EQ(std::vector<uint32_t>(histogram, histogram + 256), expected) << PixelTypeName(c.type);
    }
}

TEST_F(ImageLibraryTest, ColourHistogramCountsChannelMeans)
{
    TestImage image(TAV_PIX_RGB24, 2, 1);
    image.Fill([](int32_t x, int32_t, int32_t c) { return x == 0 ? 10.0 * (c + 1) : 255.0 - c; });
    uint32_t histogram[256];
    TavImgAttribute(image, TAV_ATTR_HISTOGRAM, 0, 0, histogram);
    EXPECT_EQ(histogram[20], 1u);   // (10 + 20 + 30) / 3
    EXPECT_EQ(histogram[254], 1u);  // (255 + 254 + 253) / 3
    TestImage palette(TAV_PIX_PAL8, 3, 1);
    // No palette is set, so this rests on the default grey ramp, where index 2 is the colour (2,
    // 2, 2) with mean 2.
    palette.Fill([](int32_t x, int32_t, int32_t) { return x; });  // grey ramp: index = level
    TavImgAttribute(palette, TAV_ATTR_HISTOGRAM, 0, 0, histogram);
    EXPECT_EQ(histogram[0] + histogram[1] + histogram[2], 3u);
}

TEST_F(ImageLibraryTest, FloatRangeIsComputedUntilSet)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    TestImage image(TAV_PIX_FLOAT, 5, 1);
    // NaN stands first as well as last, so a range that took the first sample as its starting
    // value would not pass.
    const double values[] = {nan, -2.5, 10.0, 7.5, nan};
    image.Fill([&](int32_t x, int32_t, int32_t) { return values[x]; });
    double range[2] = {};
    TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range);
    EXPECT_EQ(range[0], -2.5);
    EXPECT_EQ(range[1], 10.0);
    uint32_t histogram[256];
    TavImgAttribute(image, TAV_ATTR_HISTOGRAM, 0, 0, histogram);
    EXPECT_EQ(histogram[0], 1u);    // -2.5
    EXPECT_EQ(histogram[255], 1u);  // 10
    EXPECT_EQ(histogram[204], 1u);  // 7.5: 10 / 12.5 x 255 = 204
    uint32_t total = 0;
    for (uint32_t n : histogram) total += n;
    EXPECT_EQ(total, 3u);  // NaN not counted

    const double set[2] = {0.0, 1.0};
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_FLOAT_RANGE, 0, 0, const_cast<double*>(set)), TAV_OK);
    TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range);
    EXPECT_EQ(range[1], 1.0);
    // Null data drops the range that was set, and the next read computes it from the pixels again,
    // giving 10 and not 1.
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_FLOAT_RANGE, 0, 0, nullptr), TAV_OK);
    TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range);
    EXPECT_EQ(range[1], 10.0);
}

// The float range read straight from the pixels, in reading order: the least and the greatest
// sample, NaN passed over, the first of two equal ones kept (which zero, +0 or -0, a range that
// ends at zero ends at); (0, 0) when there is no sample but NaN.
std::array<float, 2> RangeInReadingOrder(const TestImage& image, int32_t width, int32_t height)
{
    // `any` marks the first real sample, which sets both ends whatever its value; the zeros in lo
    // and hi are only the answer for an image with no such sample.
    bool any = false;
    float lo = 0, hi = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const float v = image.Get<float>(x, y);
            if (std::isnan(v)) continue;
            // The comparison is strict, and -0 < +0 is false, so a later zero of the other sign
            // does not replace the first one.
            if (!any || v < lo) lo = v;
            if (!any || v > hi) hi = v;
            any = true;
        }
    }
    return {lo, hi};
}

// Images whose range ends at +0 or -0 in either order, of infinities, of NaN only, and of awkward
// floats on widths that are no multiple of a vector: the range, zeros' signs included, is the
// one read in order.
TEST_F(ImageLibraryTest, FloatRangeIsTheLeastAndGreatestInReadingOrder)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        int32_t width, height;
        // A std::function and not a plain function pointer, because some of the cases capture
        // `nan` and `inf`. The generator comes by reference so that its sequence runs on from
        // pixel to pixel.
        std::function<float(int32_t x, int32_t y, std::mt19937& random)> value;
    };
    const Case cases[] = {
        {"-0 read before +0, nothing below", 9, 3,
         [](int32_t x, int32_t y, std::mt19937&) {
             // The -0 at column 6 of row 0 is read before the +0 at column 2 of row 1, though it
             // stands further right. Code that keeps a least value for each column and joins them
             // from left to right would meet the +0 first and return the wrong sign.
             return x == 6 && y == 0 ? -0.0f : x == 2 && y == 1 ? 0.0f : 3.0f + x;
         }},
        {"+0 read before -0, nothing below", 9, 3,
         [](int32_t x, int32_t y, std::mt19937&) {
             return x == 7 && y == 0 ? 0.0f : x == 1 && y == 2 ? -0.0f : 1.5f;
         }},
        {"-0 only, in the last column", 13, 2,
         [](int32_t x, int32_t y, std::mt19937&) { return x == 12 && y == 1 ? -0.0f : 2.0f; }},
        {"negative samples and both zeros on top", 7, 4,
         [](int32_t x, int32_t y, std::mt19937&) {
             // Here the zeros are the greatest samples. The first one read is at (0, 0), an even
             // row, so the range ends at +0 although -0 follows in the odd rows.
             return (x + y) % 5 == 0 ? (y % 2 ? -0.0f : 0.0f) : -1.0f - x;
         }},
        {"+0 then -0 between negatives and positives", 6, 2,
         [](int32_t x, int32_t, std::mt19937&) {
             // With -4 and 4 on both sides the zeros must not show in the range at all.
             return x == 0 ? 0.0f : x == 1 ? -0.0f : x % 2 ? -4.0f : 4.0f;
         }},
        {"infinities and NaN", 5, 3,
         [&](int32_t x, int32_t y, std::mt19937&) { return x == 4 && y == 2 ? -inf
                                                           : x == 1         ? inf
                                                                            : nan; }},
        {"NaN only", 11, 2, [&](int32_t, int32_t, std::mt19937&) { return nan; }},
        {"one sample", 1, 1, [](int32_t, int32_t, std::mt19937&) { return -0.0f; }},
        {"awkward floats", 37, 5,
         [](int32_t, int32_t, std::mt19937& random) { return AwkwardFloat(random); }},
        {"awkward floats, narrow", 3, 17,
         [](int32_t, int32_t, std::mt19937& random) { return AwkwardFloat(random); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage image(TAV_PIX_FLOAT, c.width, c.height);
        // The fixed seed gives each run the same floats, so a failure can be repeated.
        std::mt19937 random(7);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) image.Set<float>(x, y, c.value(x, y, random));
        const std::array<float, 2> expected = RangeInReadingOrder(image, c.width, c.height);
        double range[2] = {-1, -1};
        TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range);
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(range[k], static_cast<double>(expected[k])) << (k ? "greatest" : "least");
            // +0 and -0 compare equal, so the check above cannot tell them apart; the sign bit has
            // to be compared on its own.
            EXPECT_EQ(std::signbit(range[k]), std::signbit(expected[k])) << (k ? "greatest" : "least");
        }
    }
}

// --- Notices and fault plans ------------------------------------------------------------------

TEST_F(ImageLibraryTest, RecordsWrittenAttributesInOrder)
{
    TestImage image(TAV_PIX_GRAY8, 6, 6);
    NoticeRecorder notices(image);
    uint8_t palette[768] = {};
    uint32_t size = 0;
    TavImgAttribute(image, TAV_ATTR_ROI_SIZE, 0, 0, &size);  // reads are not recorded
    TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette);
    TavImgAttribute(image, TAV_ATTR_LUT_RESET, 0, 0, nullptr);
    TavImgAttribute(image, TAV_ATTR_DATA_STATE, 2, 0, nullptr);
    const int32_t rect[4] = {0, 0, 5, 5};
    TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
    TavImgAttribute(working, TAV_ATTR_MODIFIED, 0, 0, nullptr);
    TavImgRelease(working);
    TavImgAttribute(image, TAV_ATTR_PIXELS_CHANGED, 1, 0, nullptr);
    // The working image's write appears in its parent's list, in its place in the order. The size
    // read and the making and release of the working image add nothing.
    EXPECT_EQ(notices.Ids(),
              (std::vector<int32_t>{TAV_ATTR_SET_PALETTE, TAV_ATTR_LUT_RESET, TAV_ATTR_DATA_STATE,
                                    TAV_ATTR_MODIFIED, TAV_ATTR_PIXELS_CHANGED}));
    EXPECT_EQ(notices.notices[2].a, 2);
    EXPECT_NE(notices.notices[3].b, 0);  // written to the working image
    EXPECT_EQ(notices.notices[4].b, 0);
}

TEST_F(ImageLibraryTest, RowFaultsReachWorkingImagesToo)
{
    TestImage image(TAV_PIX_GRAY8, 10, 10);
    image.SetRoi(2, 2, 7, 7);
    image.FailRow(4);  // image row 4 = region row 2
    EXPECT_NE(TavImgRow(image, 1), nullptr);
    EXPECT_EQ(TavImgRow(image, 2), nullptr);
    const int32_t rect[4] = {1, 1, 8, 8};
    TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
    // The working image starts at image row 1, so its row 3 is image row 4. The fault belongs to
    // the image row, not to a row number of either handle, and it still holds after it has refused
    // one request.
    EXPECT_EQ(TavImgRow(working, 3), nullptr);  // image row 4 again
    EXPECT_NE(TavImgRow(working, 2), nullptr);

    TavImgSetFault(image, TAV_FAULT_NONE, 0);
    // The count runs over both handles together: one request on the image, then two on the working
    // image, the second of which is the third in all and fails.
    image.FailRowFetch(3);  // the third request from now, whichever image it goes to
    EXPECT_NE(TavImgRow(image, 0), nullptr);
    EXPECT_NE(TavImgRow(working, 0), nullptr);
    EXPECT_EQ(TavImgRow(working, 0), nullptr);
    EXPECT_NE(TavImgRow(image, 0), nullptr);  // once only
    TavImgRelease(working);
}

TEST_F(ImageLibraryTest, AllocatorZeroFillsCountsAndFailsOnRequest)
{
    // Blocks may already be alive at this point, so the test compares with this number and not
    // with zero.
    const int32_t live = TavImgLiveCount(TAV_LIVE_BLOCKS);
    auto* zeroed = static_cast<uint8_t*>(TavImgAlloc(TAV_ALLOC_ZERO | TAV_ALLOC_MOVABLE, 4096));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(zeroed[i], 0);
    EXPECT_EQ(TavImgLiveCount(TAV_LIVE_BLOCKS), live + 1);
    {
        // The inner braces end the fault object's life before the rest of the test. With 2 as its
        // argument the second allocation fails, and the third works again.
        ImageAllocFault fault(2);
        void* first = TavImgAlloc(0, 10);
        EXPECT_NE(first, nullptr);
        EXPECT_EQ(TavImgAlloc(0, 10), nullptr);
        void* third = TavImgAlloc(0, 10);
        EXPECT_NE(third, nullptr);
        TavImgFree(first);
        TavImgFree(third);
    }
    TavImgFree(zeroed);
    TavImgFree(nullptr);
    // Back at the starting count: the refused allocation was not counted, and freeing null did not
    // lower the number.
    EXPECT_EQ(TavImgLiveCount(TAV_LIVE_BLOCKS), live);
    EXPECT_EQ(TavImgLiveCount(99), -1);
}

// The 8-bit level of every pixel as the image library defines it, counted one by one in the test.
std::array<uint32_t, 256> CountLevels(int32_t type, const uint8_t* pixels, size_t stride, int32_t width,
                                      int32_t height)
{
    std::array<uint32_t, 256> counts{};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels + stride * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
            if (type == TAV_PIX_RGB24) {
                // The bytes are added as int, so a sum of up to 765 does not overflow, and the
                // division rounds down.
                ++counts[(row[3 * x] + row[3 * x + 1] + row[3 * x + 2]) / 3];
            } else if (type == TAV_PIX_GRAY12 || type == TAV_PIX_GRAY16) {
                uint16_t word;
                // Copying the two bytes reads the word without asking anything of the address or
                // of the type the memory was declared with.
                std::memcpy(&word, row + 2 * x, 2);
                // The mask drops the four bits above a 12-bit sample, which the random test data
                // does fill: 0xF123 >> 4 is 0xF12, and its level is 0x12.
                ++counts[type == TAV_PIX_GRAY12 ? (word >> 4) & 0xFF : word >> 8];
            } else {
                ++counts[row[x]];
            }
        }
    }
    return counts;
}

// Images over rows packed without padding and starting off the alignment the library gives, so
// that a read past a row's end is a read of the next row or past the memory.
TEST_F(ImageLibraryTest, HistogramCountsEveryPixelOnce)
{
    for (const int32_t type : {TAV_PIX_GRAY8, TAV_PIX_TYPE7, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_GRAY16}) {
        // The offset below is counted in samples, so 16-bit rows start at an even distance from
        // the buffer's start, as TavImgWrap refuses misaligned samples.
        const size_t sampleBytes = type == TAV_PIX_GRAY12 || type == TAV_PIX_GRAY16 ? 2 : 1;
        const size_t pixelBytes = type == TAV_PIX_RGB24 ? 3 : sampleBytes;
        ForEachCountAndOffset(kAwkwardCount, [&](size_t width, size_t offset, std::mt19937& random) {
            // An image needs at least one column, so a count of 0 has nothing to test.
            if (width == 0) return;
            const int32_t height = 3;
            const size_t stride = width * pixelBytes;
            // The buffer ends exactly where the last row does, with no spare bytes that could hide
            // a read past the end.
            std::vector<uint8_t> memory(offset * sampleBytes + stride * height);
            uint8_t* pixels = memory.data() + offset * sampleBytes;
            // Runs of one value, as in smooth pictures, between random values.
            for (size_t i = 0; i < stride * height; ++i)
                pixels[i] = random() % 3 == 0 ? pixels[i == 0 ? 0 : i - 1] : static_cast<uint8_t>(random());
            const TavImage image =
                TavImgWrap(type, static_cast<int32_t>(width), height, pixels, static_cast<intptr_t>(stride));
            // ASSERT returns from the lambda only, so the remaining widths and offsets are still
            // tried after a failure.
            ASSERT_NE(image, nullptr) << "type " << type;
            std::array<uint32_t, 256> histogram{};
            ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_HISTOGRAM, 0, 0, histogram.data()), TAV_OK);
            // Destroying the wrapper leaves the pixels alone: `memory` owns them, and CountLevels
            // reads them afterwards.
            TavImgDestroy(image);
            EXPECT_EQ(histogram, CountLevels(type, pixels, stride, static_cast<int32_t>(width), height))
                << "type " << type;
        });
    }
}

}  // namespace
}  // namespace tavtest
