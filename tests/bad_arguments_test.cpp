// bad_arguments_test.cpp - every operation with bad handles, parameters just outside their ranges,
// 16-bit parameters with their upper half set, refused pixel types and mismatched merge images:
// each call gives its status and changes nothing (pixels, palette, lookup tables, attributes, no
// progress event). And regions the image library refuses leave the region as it was.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "operation_calls.h"
#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

// Which handle HandleFor passes in the place of a live image. In kCases each kind other than Live
// expects TAV_ERR_BAD_IMAGE, even when a parameter of the same row is out of range too.
enum class Handle { Live, Null, Destroyed, Released, Garbage };

// One row of kCases. Rows are filled by position, so a new field belongs at the end with a
// default. Rows that test only a parameter or a pixel type stop at expected and so pass live
// handles and a source of the same type.
struct BadCase {
    const char* name;
    Operation op;
    int32_t type;
    Arguments args;
    int32_t expected;
    Handle image = Handle::Live;
    Handle source = Handle::Live;  // TavMerge only
    int32_t sourceType = -1;       // TavMerge: -1 is the destination's type
};

// GoogleTest finds PrintTo through the namespace of its argument, so it has to stand in the same
// namespace as BadCase. Without it a failing case is shown as raw bytes.
void PrintTo(const BadCase& c, std::ostream* out)
{
    *out << c.name;
}

constexpr int32_t kWidth = 16, kHeight = 6;
// All four edges belong to the region: 12 - 2 + 1 = 11 columns and 4 - 1 + 1 = 4 rows. Columns 0
// to 1 and 13 to 15 and rows 0 and 5 stay outside, so a change beyond the region can be seen on
// each side.
constexpr int32_t kLeft = 2, kTop = 1, kRight = 12, kBottom = 4;  // region: 11 x 4
// Added to a value it leaves the low 16 bits alone: kUpper + 11 is 65547 as a 32-bit number but 11
// when only the low half is read. The tables use it both for parameters read as 16 bits and for
// the HistEq mode and the filter id, which are refused because they are read whole.
constexpr int32_t kUpper = 0x10000;                               // the upper half of a slot

// clang-format off
const BadCase kCases[] = {
    // Handles: null, destroyed, a released working image's, and a value that was never one.
    {"InvertNull", Operation::Invert, TAV_PIX_GRAY8, {{1, 1, 1}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"InvertDestroyed", Operation::Invert, TAV_PIX_GRAY8, {{1, 1, 1}}, TAV_ERR_BAD_IMAGE, Handle::Destroyed},
    {"InvertGarbage", Operation::Invert, TAV_PIX_GRAY8, {{1, 1, 1}}, TAV_ERR_BAD_IMAGE, Handle::Garbage},
    {"InvertPaletteDestroyed", Operation::Invert, TAV_PIX_PAL8, {{1, 1, 1}}, TAV_ERR_BAD_IMAGE, Handle::Destroyed},
    {"PosterizeNull", Operation::Posterize, TAV_PIX_GRAY8, {{1, 1, 1, 3}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"PosterizeReleased", Operation::Posterize, TAV_PIX_GRAY8, {{1, 1, 1, 3}}, TAV_ERR_BAD_IMAGE, Handle::Released},
    {"PosterizeNullBeforeBits", Operation::Posterize, TAV_PIX_GRAY8, {{1, 1, 1, 9}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"LutApplyNull", Operation::LutApply, TAV_PIX_GRAY8, {}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"LutApplyDestroyed", Operation::LutApply, TAV_PIX_GRAY16, {}, TAV_ERR_BAD_IMAGE, Handle::Destroyed},
    {"LutApplyGarbage", Operation::LutApply, TAV_PIX_GRAY8, {}, TAV_ERR_BAD_IMAGE, Handle::Garbage},
    {"HistEqNull", Operation::HistEq, TAV_PIX_GRAY8, {{1}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"HistEqDestroyed", Operation::HistEq, TAV_PIX_GRAY8, {{0}}, TAV_ERR_BAD_IMAGE, Handle::Destroyed},
    {"HistEqNullBeforeMode", Operation::HistEq, TAV_PIX_GRAY8, {{9}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"SharpenNull", Operation::Sharpen, TAV_PIX_GRAY8, {{5}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"SharpenDestroyed", Operation::Sharpen, TAV_PIX_GRAY8, {{5}}, TAV_ERR_BAD_IMAGE, Handle::Destroyed},
    {"BlurReleased", Operation::Blur, TAV_PIX_RGB24, {{5}}, TAV_ERR_BAD_IMAGE, Handle::Released},
    {"FilterGarbage", Operation::Filter, TAV_PIX_GRAY8, {{TAV_FILTER_SOBEL}}, TAV_ERR_BAD_IMAGE, Handle::Garbage},
    {"DespeckleNull", Operation::Despeckle, TAV_PIX_GRAY8, {{3, 10}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"DespeckleDestroyed", Operation::Despeckle, TAV_PIX_GRAY8, {{3, 10}}, TAV_ERR_BAD_IMAGE, Handle::Destroyed},
    {"DespeckleFullNull", Operation::DespeckleFull, TAV_PIX_GRAY16, {{3}, 10}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"DespeckleFullReleased", Operation::DespeckleFull, TAV_PIX_FLOAT, {{3}, 10}, TAV_ERR_BAD_IMAGE, Handle::Released},
    {"DespeckleFullGarbage", Operation::DespeckleFull, TAV_PIX_GRAY12, {{3}, 10}, TAV_ERR_BAD_IMAGE, Handle::Garbage},
    {"DespeckleFullNullBeforeThreshold", Operation::DespeckleFull, TAV_PIX_GRAY16, {{3}, -1}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"PixelizeNull", Operation::Pixelize, TAV_PIX_GRAY8, {{1, 1, 1, 2, 2}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"PixelizeDestroyed", Operation::Pixelize, TAV_PIX_RGB24, {{1, 1, 1, 2, 2}}, TAV_ERR_BAD_IMAGE, Handle::Destroyed},
    {"MergeNullDest", Operation::Merge, TAV_PIX_GRAY8, {{TAV_MERGE_OR}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"MergeNullSource", Operation::Merge, TAV_PIX_GRAY8, {{TAV_MERGE_OR}}, TAV_ERR_BAD_IMAGE, Handle::Live, Handle::Null},
    {"MergeDestroyedDest", Operation::Merge, TAV_PIX_GRAY8, {{TAV_MERGE_OR}}, TAV_ERR_BAD_IMAGE, Handle::Destroyed},
    {"MergeDestroyedSource", Operation::Merge, TAV_PIX_GRAY8, {{TAV_MERGE_COPY}}, TAV_ERR_BAD_IMAGE, Handle::Live, Handle::Destroyed},
    {"MergeReleasedSource", Operation::Merge, TAV_PIX_BILEVEL, {{TAV_MERGE_COPY}}, TAV_ERR_BAD_IMAGE, Handle::Live, Handle::Released},
    {"MergeGarbageSource", Operation::Merge, TAV_PIX_GRAY8, {{TAV_MERGE_AND}}, TAV_ERR_BAD_IMAGE, Handle::Live, Handle::Garbage},

    // Parameters just outside their ranges, and checked in their order.
    {"PosterizeBits0", Operation::Posterize, TAV_PIX_GRAY8, {{1, 1, 1, 0}}, TAV_ERR_BAD_PARAM},
    {"PosterizeBits9", Operation::Posterize, TAV_PIX_RGB24, {{1, 1, 1, 9}}, TAV_ERR_BAD_PARAM},
    {"PosterizeBitsMinus1", Operation::Posterize, TAV_PIX_GRAY8, {{1, 1, 1, -1}}, TAV_ERR_BAD_PARAM},
    {"PosterizeBits9OnPalette", Operation::Posterize, TAV_PIX_PAL8, {{1, 1, 1, 9}}, TAV_ERR_BAD_PARAM},
    {"PosterizeBitsBeforeType", Operation::Posterize, TAV_PIX_TYPE7, {{1, 1, 1, 9}}, TAV_ERR_BAD_PARAM},
    {"HistEqModeMinus1", Operation::HistEq, TAV_PIX_GRAY8, {{-1}}, TAV_ERR_BAD_PARAM},
    {"HistEqMode5", Operation::HistEq, TAV_PIX_GRAY16, {{5}}, TAV_ERR_BAD_PARAM},
    {"HistEqModeIsNotA16BitSlot", Operation::HistEq, TAV_PIX_GRAY8, {{kUpper + 1}}, TAV_ERR_BAD_PARAM},
    {"HistEqTypeBeforeMode", Operation::HistEq, TAV_PIX_BILEVEL, {{5}}, TAV_ERR_BAD_TYPE},
    {"SharpenStrength11", Operation::Sharpen, TAV_PIX_GRAY8, {{11}}, TAV_ERR_BAD_PARAM},
    {"SharpenStrengthMinus1", Operation::Sharpen, TAV_PIX_FLOAT, {{-1}}, TAV_ERR_BAD_PARAM},
    {"SharpenTypeBeforeStrength", Operation::Sharpen, TAV_PIX_PAL8, {{11}}, TAV_ERR_BAD_TYPE},
    {"BlurStrength11", Operation::Blur, TAV_PIX_GRAY12, {{11}}, TAV_ERR_BAD_PARAM},
    {"BlurStrength11InUpperHalf", Operation::Blur, TAV_PIX_GRAY8, {{kUpper + 11}}, TAV_ERR_BAD_PARAM},
    {"FilterId5", Operation::Filter, TAV_PIX_GRAY8, {{TAV_FILTER_LAPLACE - 1}}, TAV_ERR_BAD_PARAM},
    {"FilterId20", Operation::Filter, TAV_PIX_RGB24, {{TAV_FILTER_LINES + 1}}, TAV_ERR_BAD_PARAM},
    {"FilterIdIsNotA16BitSlot", Operation::Filter, TAV_PIX_GRAY8, {{kUpper + TAV_FILTER_SOBEL}}, TAV_ERR_BAD_PARAM},
    {"FilterTypeBeforeId", Operation::Filter, TAV_PIX_BILEVEL, {{0}}, TAV_ERR_BAD_TYPE},
    {"DespeckleWindow2", Operation::Despeckle, TAV_PIX_GRAY8, {{2, 10}}, TAV_ERR_BAD_PARAM},
    {"DespeckleWindow4", Operation::Despeckle, TAV_PIX_GRAY8, {{4, 10}}, TAV_ERR_BAD_PARAM},
    {"DespeckleWindow8", Operation::Despeckle, TAV_PIX_BILEVEL, {{8, 10}}, TAV_ERR_BAD_PARAM},
    {"DespeckleTypeBeforeWindow", Operation::Despeckle, TAV_PIX_PAL8, {{4, 10}}, TAV_ERR_BAD_TYPE},
    {"DespeckleNullBeforeWindow", Operation::Despeckle, TAV_PIX_GRAY8, {{4, 10}}, TAV_ERR_BAD_IMAGE, Handle::Null},
    {"DespeckleWindowUpperHalfOnly", Operation::Despeckle, TAV_PIX_GRAY8, {{kUpper, 10}}, TAV_ERR_BAD_PARAM},
    {"DespeckleFullWindow4", Operation::DespeckleFull, TAV_PIX_GRAY16, {{4}, 10}, TAV_ERR_BAD_PARAM},
    {"DespeckleFullWindowUpperHalfOnly", Operation::DespeckleFull, TAV_PIX_FLOAT, {{kUpper}, 10}, TAV_ERR_BAD_PARAM},
    {"DespeckleFullThresholdNegative", Operation::DespeckleFull, TAV_PIX_FLOAT, {{5}, -1e-300}, TAV_ERR_BAD_PARAM},
    {"DespeckleFullThresholdNaN", Operation::DespeckleFull, TAV_PIX_GRAY12, {{7}, std::nan("")}, TAV_ERR_BAD_PARAM},
    {"DespeckleFullTypeBeforeThreshold", Operation::DespeckleFull, TAV_PIX_PAL8, {{3}, -1}, TAV_ERR_BAD_TYPE},
    {"PixelizeWidth0", Operation::Pixelize, TAV_PIX_GRAY8, {{1, 1, 1, 0, 2}}, TAV_ERR_BAD_PARAM},
    {"PixelizeHeight0", Operation::Pixelize, TAV_PIX_GRAY8, {{1, 1, 1, 2, 0}}, TAV_ERR_BAD_PARAM},
    {"PixelizeWidthPastRegion", Operation::Pixelize, TAV_PIX_RGB24, {{1, 1, 1, kRight - kLeft + 2, 1}}, TAV_ERR_BAD_PARAM},
    {"PixelizeHeightPastRegion", Operation::Pixelize, TAV_PIX_BILEVEL, {{1, 1, 1, 1, kBottom - kTop + 2}}, TAV_ERR_BAD_PARAM},
    {"PixelizeWidth65536Is0", Operation::Pixelize, TAV_PIX_GRAY8, {{1, 1, 1, kUpper, 1}}, TAV_ERR_BAD_PARAM},
    {"PixelizeHeightUpperHalfPastRegion", Operation::Pixelize, TAV_PIX_GRAY16, {{1, 1, 1, 1, kUpper + 5}}, TAV_ERR_BAD_PARAM},
    {"PixelizeSizeBeforeType", Operation::Pixelize, TAV_PIX_TYPE7, {{1, 1, 1, 0, 1}}, TAV_ERR_BAD_PARAM},

    // Pixel types the operation does not take.
    {"InvertType7", Operation::Invert, TAV_PIX_TYPE7, {{1, 1, 1}}, TAV_ERR_BAD_TYPE},
    {"PosterizeType7", Operation::Posterize, TAV_PIX_TYPE7, {{1, 1, 1, 3}}, TAV_ERR_BAD_TYPE},
    {"LutApplyBilevel", Operation::LutApply, TAV_PIX_BILEVEL, {}, TAV_ERR_BAD_TYPE},
    {"LutApplyType7", Operation::LutApply, TAV_PIX_TYPE7, {}, TAV_ERR_BAD_TYPE},
    {"HistEqBilevel", Operation::HistEq, TAV_PIX_BILEVEL, {{1}}, TAV_ERR_BAD_TYPE},
    {"SharpenBilevel", Operation::Sharpen, TAV_PIX_BILEVEL, {{5}}, TAV_ERR_BAD_TYPE},
    {"BlurPalette", Operation::Blur, TAV_PIX_PAL8, {{5}}, TAV_ERR_BAD_TYPE},
    {"FilterType7", Operation::Filter, TAV_PIX_TYPE7, {{TAV_FILTER_SOBEL}}, TAV_ERR_BAD_TYPE},
    {"DespecklePalette", Operation::Despeckle, TAV_PIX_PAL8, {{3, 10}}, TAV_ERR_BAD_TYPE},
    {"DespeckleType7", Operation::Despeckle, TAV_PIX_TYPE7, {{3, 10}}, TAV_ERR_BAD_TYPE},
    {"DespeckleFullPalette", Operation::DespeckleFull, TAV_PIX_PAL8, {{3}, 10}, TAV_ERR_BAD_TYPE},
    {"DespeckleFullType7", Operation::DespeckleFull, TAV_PIX_TYPE7, {{3}, 10}, TAV_ERR_BAD_TYPE},
    {"PixelizeType7", Operation::Pixelize, TAV_PIX_TYPE7, {{1, 1, 1, 2, 2}}, TAV_ERR_BAD_TYPE},

    // Merge images that do not fit together.
    {"MergeGray8WithGray16", Operation::Merge, TAV_PIX_GRAY8, {{TAV_MERGE_COPY}}, TAV_ERR_BAD_TYPE, Handle::Live, Handle::Live, TAV_PIX_GRAY16},
    {"MergeBilevelWithGray8", Operation::Merge, TAV_PIX_BILEVEL, {{TAV_MERGE_OR}}, TAV_ERR_BAD_TYPE, Handle::Live, Handle::Live, TAV_PIX_GRAY8},
    {"MergeGray12WithGray16", Operation::Merge, TAV_PIX_GRAY12, {{TAV_MERGE_AND}}, TAV_ERR_BAD_TYPE, Handle::Live, Handle::Live, TAV_PIX_GRAY16},
    {"MergePaletteWithType7", Operation::Merge, TAV_PIX_PAL8, {{TAV_MERGE_COPY}}, TAV_ERR_BAD_TYPE, Handle::Live, Handle::Live, TAV_PIX_TYPE7},
    {"MergeFloatOr", Operation::Merge, TAV_PIX_FLOAT, {{TAV_MERGE_OR}}, TAV_ERR_BAD_TYPE},
    {"MergeFloatUnknownMode", Operation::Merge, TAV_PIX_FLOAT, {{5}}, TAV_ERR_BAD_TYPE},
    {"MergeFloatModeInUpperHalf", Operation::Merge, TAV_PIX_FLOAT, {{kUpper + TAV_MERGE_COPY}}, TAV_ERR_BAD_TYPE},
};
// clang-format on

// Everything a refused call must leave as it was.
struct ImageState {
    // Rows are packed one after another: KeepsTheRegionBefore finds an 8-bit pixel at y * kWidth +
    // x.
    std::vector<uint8_t> pixels;
    // Starts as zeros, like the fields below, so that a query that writes nothing still gives two
    // states that compare equal instead of leftover bytes from the stack.
    std::array<uint8_t, 768> palette{};
    uint16_t lutCount = 0, lutIndex = 0;
    // Kept as bytes copied out of the library's records. Keeping the record pointers would compare
    // a table with itself and miss a change made in place.
    std::vector<uint8_t> lutRecords;  // brightness, contrast and differences of every table
    int32_t roi[4] = {};

    // Reads the state through the library's own attribute calls. Their statuses are not looked at,
    // so anything a query leaves unwritten keeps the zero from the field's initializer.
    explicit ImageState(const TestImage& image) : pixels(image.Snapshot())
    {
        TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, palette.data());
        TavImgAttribute(image, TAV_ATTR_LUT_COUNT, 0, 0, &lutCount);
        TavImgAttribute(image, TAV_ATTR_LUT_INDEX, 0, 0, &lutIndex);
        TavImgAttribute(image, TAV_ATTR_ROI_RECT, 0, 0, roi);
        // The loop depends on lutCount having been read above; with a count of 0 no record is
        // asked for and lutRecords stays empty.
        for (uint16_t i = 0; i < lutCount; ++i) {
            TavLutRecord* record = nullptr;
            TavImgAttribute(image, TAV_ATTR_LUT_RECORD, i, 0, &record);
            const auto* bytes = reinterpret_cast<const uint8_t*>(record);
            // Two pieces of each record are copied: its first four bytes, and everything from
            // differences to the end. Anything lying between them takes no part in the comparison.
            lutRecords.insert(lutRecords.end(), bytes, bytes + 4);
            lutRecords.insert(lutRecords.end(), bytes + offsetof(TavLutRecord, differences),
                              bytes + sizeof *record);
        }
    }
    // A field added to ImageState has to be compared here as well, or a change in it goes
    // unnoticed. The region is a plain array, which == would compare by address, hence memcmp.
    bool operator==(const ImageState& other) const
    {
        return pixels == other.pixels && palette == other.palette && lutCount == other.lutCount &&
               lutIndex == other.lutIndex && lutRecords == other.lutRecords &&
               std::memcmp(roi, other.roi, sizeof roi) == 0;
    }
};

// An image with something in every part a call could change: random pixels, a region, a
// palette that is not the ramp, two lookup tables that are not neutral.
std::unique_ptr<TestImage> MakeImage(int32_t type, uint32_t seed)
{
    auto image = std::make_unique<TestImage>(type, kWidth, kHeight);
    // The same type and seed must give the same pixels each time: the UpperHalf test builds three
    // images from seed 8 and compares them.
    image->FillRandom(seed).SetRoi(kLeft, kTop, kRight, kBottom);
    std::array<uint8_t, 768> palette{};
    // The values fall by 5 and wrap at 256, since the cast keeps the low byte: 255, 250 and so on
    // down to 0 at i = 51, then 251 at i = 52.
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(255 - i * 5);
    TavImgAttribute(*image, TAV_ATTR_SET_PALETTE, 0, 0, palette.data());
    // The count is set first because records 0 and 1 are fetched and filled next, and table 1 is
    // selected at the end.
    TavImgAttribute(*image, TAV_ATTR_SET_LUT_COUNT, 2, 0, nullptr);
    for (uint16_t t = 0; t < 2; ++t) {
        TavLutRecord* record = nullptr;
        TavImgAttribute(*image, TAV_ATTR_LUT_RECORD, t, 0, &record);
        // The tables differ, with brightness 40 in the first and 41 in the second, so a call that
        // mixed them up would change the saved state.
        record->brightness = static_cast<int16_t>(40 + t);
        record->contrast = 50;
        // The remainder is 0 to 10, so each difference lies between -5 and 5. For j = 1 the first
        // table gets 7 - 5 = 2 and the second 8 - 5 = 3.
        for (int j = 0; j < 256; ++j) record->differences[j] = static_cast<int16_t>((j * 7 + t) % 11 - 5);
    }
    // The second table is selected, so a call that put the index back to 0 would show up in
    // ImageState.
    TavImgAttribute(*image, TAV_ATTR_SET_LUT_INDEX, 1, 0, nullptr);
    return image;
}

// The handle a case passes for a live image.
TavImage HandleFor(Handle kind, const TestImage& image, TavImage& stale)
{
    switch (kind) {
    case Handle::Live: return image;
    case Handle::Null: return nullptr;
    // Only the value is passed on; nothing in this test reads through it. Going through uintptr_t
    // gives the number the width of a pointer before the cast.
    case Handle::Garbage: return reinterpret_cast<TavImage>(static_cast<uintptr_t>(0x7A5C0013));
    case Handle::Destroyed: {
        // A separate image of the same type is created and destroyed. The live one has to survive,
        // because its state is compared after the call.
        stale = TavImgCreate(image.type(), kWidth, kHeight);
        TavImgDestroy(stale);
        return stale;
    }
    case Handle::Released: {
        const int32_t rect[4] = {kLeft, kTop, kRight, kBottom};
        // The working copy is taken from the live image itself, over the region MakeImage has set,
        // and given back before the call under test sees its handle.
        stale = TavImgCopyRect(TavImgCheck(image), 2, rect);
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // a handle; a failed copy is reported and the function goes on.
        EXPECT_NE(stale, nullptr);
        TavImgRelease(stale);
        return stale;
    }
    }
    // Reached only for a value outside the enumeration, since each named kind returns inside the
    // switch.
    return nullptr;
}

class BadArguments : public LibraryTestWithParam<BadCase> {};

// Runs one row of kCases: two images are built and their states saved, the call is made with the
// handles the row asks for, and then status, progress, both states and the notices are checked.
// The live images are compared even when the call was given another handle in their place.
TEST_P(BadArguments, GiveTheirStatusAndChangeNothing)
{
    const BadCase& c = GetParam();
    const auto image = MakeImage(c.type, 5);
    // Another seed gives the source other pixels than the destination, so a merge that copied
    // before refusing would be visible.
    const auto source = MakeImage(c.sourceType < 0 ? c.type : c.sourceType, 6);
    const ImageState imageBefore(*image), sourceBefore(*source);
    // Both HandleFor calls can share this variable, because each returns the handle by value and
    // the test never reads it here.
    TavImage stale = nullptr;
    const TavImage imageHandle = HandleFor(c.image, *image, stale);
    // The other operations get a null source, so their expected status has to come from the image
    // and the parameters alone.
    const TavImage sourceHandle = c.op == Operation::Merge ? HandleFor(c.source, *source, stale) : nullptr;

    int32_t status;
    std::vector<int32_t> notices, sourceNotices;
    ProgressRecorder progress;
    {
        // The recorders live only around the call. The attribute calls in MakeImage and the image
        // made for a stale handle come before this block, and the state queries come after it, so
        // none of them can add a notice. The ids are copied out before the recorders go.
        NoticeRecorder imageNotices(*image), otherNotices(*source);
        status = CallOperation(c.op, imageHandle, sourceHandle, c.args, progress);
        notices = imageNotices.Ids();
        sourceNotices = otherNotices.Ids();
    }
    EXPECT_EQ(status, c.expected) << TavStatusName(status);
    EXPECT_TRUE(progress.events.empty()) << progress.events.size() << " progress events";
    EXPECT_TRUE(ImageState(*image) == imageBefore) << "the image changed";
    EXPECT_TRUE(ImageState(*source) == sourceBefore) << "the source changed";
    // Pixelize announces changed pixels once the block size is accepted, before it looks at the
    // pixel type.
    const bool announcesFirst = c.op == Operation::Pixelize && c.expected == TAV_ERR_BAD_TYPE;
    // PixelizeType7 with its 2 x 2 block therefore expects exactly one notice, while
    // PixelizeSizeBeforeType, whose block width of 0 is refused first, expects none.
    EXPECT_EQ(notices,
              announcesFirst ? std::vector<int32_t>{TAV_ATTR_PIXELS_CHANGED} : std::vector<int32_t>{});
    EXPECT_TRUE(sourceNotices.empty());
}

// The row's name becomes the end of the test's name, so GoogleTest needs it to be unique within
// the table and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, BadArguments, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Parameters with their upper 16 bits set read as their low half: the same result as the plain
// value.
struct UpperHalfCase {
    const char* name;
    Operation op;
    int32_t type;
    // The two sets must agree in the low 16 bits of each widened parameter and be equal elsewhere.
    // For example -65536 + 2 is 0xFFFF0002, whose low half is 2, and 3 * kUpper + 3 is 0x30003,
    // whose low half is 3.
    Arguments plain, withUpperHalf;
};

void PrintTo(const UpperHalfCase& c, std::ostream* out)
{
    *out << c.name;
}

// clang-format off
const UpperHalfCase kUpperHalfCases[] = {
    {"PosterizeBits", Operation::Posterize, TAV_PIX_GRAY8, {{1, 1, 1, 3}}, {{1, 1, 1, kUpper + 3}}},
    {"PosterizeBitsAllUpper", Operation::Posterize, TAV_PIX_RGB24, {{1, 0, 1, 2}}, {{1, 0, 1, -65536 + 2}}},
    {"SharpenStrength", Operation::Sharpen, TAV_PIX_GRAY8, {{10}}, {{kUpper + 10}}},
    {"BlurStrength0", Operation::Blur, TAV_PIX_GRAY16, {{0}}, {{kUpper}}},
    {"DespeckleWindow", Operation::Despeckle, TAV_PIX_GRAY8, {{3, 0}}, {{kUpper + 3, 0}}},
    {"DespeckleThreshold", Operation::Despeckle, TAV_PIX_RGB24, {{3, 20}}, {{3, kUpper + 20}}},
    {"PixelizeBlocks", Operation::Pixelize, TAV_PIX_GRAY8, {{1, 1, 1, 1, 3}}, {{1, 1, 1, kUpper + 1, 3 * kUpper + 3}}},
};
// clang-format on

class UpperHalf : public LibraryTestWithParam<UpperHalfCase> {};

// Makes the same call on two images that start out identical, once with plain values and once with
// the upper halves set, and compares everything ImageState holds.
TEST_P(UpperHalf, OfA16BitParameterIsNotRead)
{
    const UpperHalfCase& c = GetParam();
    const auto plain = MakeImage(c.type, 8);
    const auto upper = MakeImage(c.type, 8);
    // Both calls have to succeed before the comparison means anything: two refused calls would
    // leave two equal images and the test would pass.
    ASSERT_EQ(CallOperation(c.op, *plain, nullptr, c.plain, nullptr), TAV_OK);
    ASSERT_EQ(CallOperation(c.op, *upper, nullptr, c.withUpperHalf, nullptr), TAV_OK);
    EXPECT_TRUE(ImageState(*upper) == ImageState(*plain));
    // Compares with a third, untouched image from the same seed. A row whose arguments happen to
    // leave the pixels alone would otherwise pass whatever was read from the upper half.
    EXPECT_NE(plain->Snapshot(), MakeImage(c.type, 8)->Snapshot()) << "the plain call changed nothing";
}

INSTANTIATE_TEST_SUITE_P(Table, UpperHalf, ::testing::ValuesIn(kUpperHalfCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A region the image library refuses leaves the one before it: an operation then changes that
// region only.
struct RegionCase {
    const char* name;
    int32_t left, top, right, bottom;
};

void PrintTo(const RegionCase& c, std::ostream* out)
{
    *out << c.name;
}

// Edges are inclusive, so a right edge of kWidth = 16 is one past the last column, 15. The region
// in Far is only 4 x 4 but lies wholly outside. In Wrapping, right - left + 1 comes to 2 in
// wrapped 32-bit arithmetic, so a check of the size alone would accept it.
const RegionCase kRefusedRegions[] = {
    {"LeftOfTheImage", -1, 0, 5, 3},
    {"AboveTheImage", 0, -1, 5, 3},
    {"PastTheRightEdge", 4, 0, kWidth, 3},
    {"PastTheBottom", 4, 0, 9, kHeight},
    {"RightBeforeLeftMinusOne", 6, 0, 4, 3},
    {"BottomBeforeTopMinusOne", 0, 4, 5, 2},
    {"Far", 1 << 20, 1 << 20, (1 << 20) + 3, (1 << 20) + 3},
    {"Wrapping", INT32_MAX, 0, INT32_MIN, 3},
};

class RefusedRegion : public LibraryTestWithParam<RegionCase> {};

// Checks the kept region in two ways: as the library reports it, through ImageState, and as an
// operation uses it, through the pixels TavInvert changes.
TEST_P(RefusedRegion, KeepsTheRegionBefore)
{
    const RegionCase& c = GetParam();
    const auto image = MakeImage(TAV_PIX_GRAY8, 9);
    const ImageState before(*image);
    EXPECT_EQ(TavImgSetRoi(*image, c.left, c.top, c.right, c.bottom), TAV_ERR_BAD_PARAM);
    EXPECT_TRUE(ImageState(*image) == before);
    ASSERT_EQ(TavInvert(*image, 1, 1, 1, nullptr), TAV_OK);
    // Pixels beyond the region MakeImage set must still be those saved before the refused call, so
    // the inversion cannot have used the refused rectangle or the whole image.
    EXPECT_TRUE(SameOutside(*image, before.pixels, kLeft, kTop, kRight, kBottom));
    // The bounds are inclusive, as the region's are. The first pixel checked, x = 2 and y = 1, is
    // at index 1 * 16 + 2 = 18 of the saved pixels.
    for (int32_t y = kTop; y <= kBottom; ++y)
        for (int32_t x = kLeft; x <= kRight; ++x)
            EXPECT_EQ(image->Get<uint8_t>(x, y), 255 - before.pixels[y * kWidth + x]) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedRegion, ::testing::ValuesIn(kRefusedRegions),
                         [](const auto& info) { return std::string(info.param.name); });

// A working image as the operand: the call does to the parent what it does with the parent's
// region set to the working image's rectangle, or refuses it. Working images have no palette,
// tables or histogram of their own, and the filters cannot take a working copy of one.
struct OperandCase {
    Operation op;
    Arguments args;
};

// There is no name field in OperandCase; the operation's name identifies the row here and in the
// test's name.
void PrintTo(const OperandCase& c, std::ostream* out)
{
    *out << OperationName(c.op);
}

// Each operation may appear only once, because the test names are made from the operation alone
// and GoogleTest does not accept duplicates.
const OperandCase kOperandCases[] = {
    {Operation::Invert, {{1, 0, 1}}},
    {Operation::Posterize, {{1, 1, 1, 2}}},
    {Operation::LutApply, {}},
    {Operation::HistEq, {{TAV_HISTEQ_UNIFORM}}},
    {Operation::Sharpen, {{5}}},
    {Operation::Despeckle, {{3, 0}}},
    {Operation::DespeckleFull, {{5}, 0}},
    {Operation::Pixelize, {{1, 1, 1, 2, 2}}},
    {Operation::Merge, {{TAV_MERGE_NAND}}},
};

// Gives the status expected from a working image where the same call on a region succeeds; TAV_OK
// means that no refusal is expected. The caller checks the region's status first, so types the
// operation refuses anyway need no entry here.
int32_t RefusalOfWorkingImage(Operation op, int32_t type)
{
    switch (op) {
    case Operation::LutApply:
    case Operation::HistEq: return TAV_ERR_BAD_IMAGE;
    case Operation::Invert:
    case Operation::Posterize:
    // Only palette images are refused here; for the other types these operations must work on the
    // rectangle.
    case Operation::Pixelize: return type == TAV_PIX_PAL8 ? TAV_ERR_BAD_IMAGE : TAV_OK;
    case Operation::Sharpen:
        return type == TAV_PIX_GRAY8 || type == TAV_PIX_RGB24 || type == TAV_PIX_GRAY12 ||
                       type == TAV_PIX_FLOAT || type == TAV_PIX_GRAY16
                   ? TAV_ERR_ROW_ACCESS
                   : TAV_OK;
    default: return TAV_OK;
    }
}

class WorkingImageOperand : public LibraryTestWithParam<OperandCase> {
protected:
    static bool IsFilterType(int32_t type)
    {
        return type == TAV_PIX_GRAY8 || type == TAV_PIX_RGB24 || type == TAV_PIX_GRAY12 ||
               type == TAV_PIX_FLOAT || type == TAV_PIX_GRAY16;
    }
};

// For each pixel type and rectangle the operation runs twice on equal images, once through a
// region and once through a working image of the same rectangle. The region's result is the
// reference for the other.
TEST_P(WorkingImageOperand, ActsOnTheRectangleAsARegionWould)
{
    const OperandCase& c = GetParam();
    // Inclusive edges in an image of 29 x 7: a rectangle inside it, one over the full height, the
    // whole image, and a single pixel.
    constexpr int32_t kRects[][4] = {{3, 1, 12, 5}, {10, 0, 13, 6}, {0, 0, 28, 6}, {9, 2, 9, 2}};
    // Counting through the types relies on their constants being consecutive from TAV_PIX_BILEVEL
    // to TAV_PIX_TYPE7.
    for (int32_t type = TAV_PIX_BILEVEL; type <= TAV_PIX_TYPE7; ++type) {
        for (const auto& r : kRects) {
            const std::string what = std::string(PixelTypeName(type)) + " over " + std::to_string(r[0]) +
                                     "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," +
                                     std::to_string(r[3]);
            TestImage source(type, 29, 7);
            // The source has the same region and serves both calls, so the two runs differ only in
            // how the destination is given.
            source.FillRandom(2).SetRoi(r[0], r[1], r[2], r[3]);
            TestImage byRegion(type, 29, 7), byWorking(type, 29, 7);
            byRegion.FillRandom(1).SetRoi(r[0], r[1], r[2], r[3]);
            // Same seed as byRegion but no region set: the rectangle reaches this image only
            // through the working copy.
            byWorking.FillRandom(1);
            const std::vector<uint8_t> before = byWorking.Snapshot();
            const int32_t regionStatus = CallOperation(c.op, byRegion, source, c.args, nullptr);

            TavImage working = TavImgCopyRect(TavImgCheck(byWorking), 2, r);
            ASSERT_NE(working, nullptr) << what;
            const int32_t workingStatus = CallOperation(c.op, working, source, c.args, nullptr);
            EXPECT_EQ(TavImgRelease(working), TAV_OK);

            const int32_t refusal = RefusalOfWorkingImage(c.op, type);
            // A refusal counts only where the region call succeeds. Pixelize with 2 x 2 blocks
            // over the single pixel is refused for its size even on a region, so a palette image
            // must then give that status and not TAV_ERR_BAD_IMAGE.
            if (refusal != TAV_OK && regionStatus == TAV_OK) {
                EXPECT_EQ(workingStatus, refusal) << what;
                EXPECT_EQ(byWorking.Snapshot(), before) << what;
            } else {
                EXPECT_EQ(workingStatus, regionStatus) << what;
                // The comparison with byRegion alone would not notice both calls writing beyond
                // the rectangle in the same way; this check against the saved pixels does.
                EXPECT_TRUE(SameOutside(byWorking, before, r[0], r[1], r[2], r[3])) << what;
                EXPECT_EQ(byWorking.Snapshot(), byRegion.Snapshot()) << what;
            }
            // Stops at the first combination that fails, as the remaining types and rectangles
            // would run in this same test and bury its message.
            if (HasFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, WorkingImageOperand, ::testing::ValuesIn(kOperandCases),
                         [](const auto& info) { return OperationName(info.param.op); });

}  // namespace
}  // namespace tavtest
