// posterize_test.cpp - TavPosterize: levels of every byte, values per pixel type, regions and
// channel flags, palette form, bits = 8 and bad bits, progress protocol, and every failure path
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using PosterizeTest = LibraryTest;

// The posterised level of an 8-bit sample, bit by bit: bit i of the result, counted from the
// top, is bit (i mod bits) of the sample, counted from the top.
int Posterized(int sample, int bits)
{
    int level = 0;
    // The source bit 7 - i % bits walks down the top bits and starts again, while the target bit 7
    // - i walks down the whole byte. Sample 100 is 01100100; with 3 bits the group 011 repeats as
    // 011 011 01, which is 109.
    for (int i = 0; i < 8; ++i) level |= ((sample >> (7 - i % bits)) & 1) << (7 - i);
    return level;
}

// The posterised value of one stored sample, from the 8-bit precision each type works at.
double Expected(int32_t type, double v, int bits)
{
    // Each type is cut down to 8 bits, posterised as a byte and put back in place, so the low bits
    // of the wider integer types become 0.
    switch (type) {
    case TAV_PIX_GRAY8:
    case TAV_PIX_RGB24: return Posterized(static_cast<int>(v), bits);
    // The shift binds tighter than the mask, so this takes bits 4 to 11. 0x0ABC gives 0xAB, which
    // 4 bits turn into 0xAA, stored as 0x0AA0.
    case TAV_PIX_GRAY12: return Posterized(static_cast<int>(v) >> 4 & 0xFF, bits) << 4;
    case TAV_PIX_GRAY16: return Posterized(static_cast<int>(v) >> 8, bits) << 8;
    // The mask makes negative values wrap: -1.0 becomes 255. The cast is defined only if the
    // truncated value fits an int, so NaN and huge samples must not come through here.
    // PosterizeValues gives their results by hand instead.
    case TAV_PIX_FLOAT: return Posterized(static_cast<int>(std::trunc(v)) & 0xFF, bits);
    // ADD_FAILURE is used because FAIL returns from the function without a value and so does not
    // compile in one that returns a double. The 0 only lets the caller go on.
    default: ADD_FAILURE() << "no expectation for type " << type; return 0;
    }
}

// Reads a sample at the width it is stored in. A double holds each 8-bit, 16-bit and float value
// exactly, so callers can compare with EXPECT_EQ. The component counts for the byte types only.
double Sample(const TestImage& image, int32_t x, int32_t y, int32_t component = 0)
{
    switch (image.type()) {
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return image.Get<uint16_t>(x, y);
    case TAV_PIX_FLOAT: return image.Get<float>(x, y);
    default: return image.Get<uint8_t>(x, y, component);
    }
}

// --- Levels -----------------------------------------------------------------------------------

struct LevelCase {
    // The cases run from 1 to 7. With 8 the call changes nothing, which
    // EightBitsChangeNothingAndSendNothing checks.
    int bits;
    std::set<int> levels;  // empty: only the count 2^bits is checked
};

class PosterizeLevels : public LibraryTestWithParam<LevelCase> {};

TEST_P(PosterizeLevels, EveryByteGoesToItsReplicatedTopBits)
{
    const LevelCase& c = GetParam();
    TestImage image(TAV_PIX_GRAY8, 256, 1);
    // Each column holds its own number, so one call on a single row covers all 256 byte values and
    // the column doubles as the input in the checks below.
    image.Fill([](int32_t x, int32_t, int32_t) { return x; });
    ASSERT_EQ(TavPosterize(image, 0, 0, 0, c.bits, nullptr), TAV_OK);
    std::set<int> levels;
    for (int32_t s = 0; s < 256; ++s) {
        const int got = image.Get<uint8_t>(s, 0);
        EXPECT_EQ(got, Posterized(s, c.bits)) << "sample " << s;
        levels.insert(got);
    }
    // The set drops duplicates, so its size is the number of different levels. This check does not
    // lean on Posterized: 3 bits must give 8 levels whatever that helper says.
    EXPECT_EQ(levels.size(), size_t{1} << c.bits);
    if (!c.levels.empty()) {
        EXPECT_EQ(levels, c.levels);
    }
}

// The levels for 4 bits: a group k written twice is 16 * k + k. For k = 10 that is 0xAA, or 170.
std::set<int> MultiplesOf17()
{
    std::set<int> levels;
    for (int k = 0; k < 16; ++k) levels.insert(17 * k);
    return levels;
}

// The listed levels are the bit groups written out: for 3 bits, 001 gives 00100100, or 36, and 010
// gives 01001001, or 73. The bit count forms the test name, so a second case with the same count
// would clash.
INSTANTIATE_TEST_SUITE_P(Bits, PosterizeLevels,
                         ::testing::Values(LevelCase{1, {0, 255}}, LevelCase{2, {0, 85, 170, 255}},
                                           LevelCase{3, {0, 36, 73, 109, 146, 182, 219, 255}},
                                           LevelCase{4, MultiplesOf17()}, LevelCase{5, {}}, LevelCase{6, {}},
                                           LevelCase{7, {}}),
                         [](const auto& info) { return "Bits" + std::to_string(info.param.bits); });

// --- Values per pixel type --------------------------------------------------------------------

struct ValueCase {
    // Becomes part of the test name, so it must be unique within the suite and hold only letters,
    // digits and underscores.
    const char* name;
    int32_t type;
    int bits;
    // The two lists must be equally long, since the test runs over the length of in and uses the
    // same index for out.
    std::vector<double> in, out;
};

class PosterizeValues : public LibraryTestWithParam<ValueCase> {};

TEST_P(PosterizeValues, EachSampleBecomesItsLevel)
{
    const ValueCase& c = GetParam();
    TestImage image(c.type, static_cast<int32_t>(c.in.size()), 1);
    image.Fill([&](int32_t x, int32_t, int32_t) { return c.in[x]; });
    ASSERT_EQ(TavPosterize(image, 0, 0, 0, c.bits, nullptr), TAV_OK);
    // The comparison is exact, and NaN never equals itself, so NaN can stand in the inputs but not
    // in the expected values. The NaN input is expected to become 0.
    for (size_t x = 0; x < c.in.size(); ++x)
        EXPECT_EQ(Sample(image, static_cast<int32_t>(x), 0), c.out[x]) << "input " << c.in[x];
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// In the float case 200.9 truncates to 200, or 11001000, whose top bits 11 give 255. 300.5 becomes
// 300, which is 44 mod 256, or 00101100, and gives 0. For 1e10 the conversion stops at the largest
// int, whose low byte is 255; for -1e10 it stops at the smallest, whose low byte is 0.
INSTANTIATE_TEST_SUITE_P(
    PixelTypes, PosterizeValues,
    ::testing::Values(ValueCase{"Gray8OneBit", TAV_PIX_GRAY8, 1, {0, 127, 128, 255}, {0, 0, 255, 255}},
                      ValueCase{"Gray8TwoBits",
                                TAV_PIX_GRAY8,
                                2,
                                {0, 63, 64, 127, 128, 191, 192, 255},
                                {0, 0, 85, 85, 170, 170, 255, 255}},
                      ValueCase{"Gray8ThreeBits", TAV_PIX_GRAY8, 3, {100}, {109}},
                      // 12-bit: bits 4..11 are the sample, the low 4 bits become 0.
                      ValueCase{"Gray12FourBits", TAV_PIX_GRAY12, 4, {0x0ABC, 15, 4095}, {0x0AA0, 0, 4080}},
                      ValueCase{"Gray16OneBit", TAV_PIX_GRAY16, 1, {40000, 30000, 65535}, {65280, 0, 65280}},
                      // Float: the integer part mod 256; far out of range and NaN saturate or
                      // count as 0 instead of being undefined.
                      ValueCase{"FloatTwoBits",
                                TAV_PIX_FLOAT,
                                2,
                                {200.9, 100.0, -0.5, -1.0, 256.0, 300.5, kNaN, 1e10, -1e10},
                                {255, 85, 0, 255, 0, 0, 0, 255, 0}}),
    [](const auto& info) { return info.param.name; });

// --- Regions and channel flags ----------------------------------------------------------------

class PosterizeRegion : public LibraryTestWithParam<int32_t> {};

TEST_P(PosterizeRegion, ChangesTheRegionOnly)
{
    const int32_t type = GetParam();
    // 3 does not divide 8, so the last copy of the group is cut short in each level.
    const int bits = 3;
    TestImage image(type, 37, 9);
    // The corners are inclusive: columns 5 to 30 and rows 2 to 6, as the loops below run. Pixels
    // are left on all four sides, so a write past any edge shows up.
    image.FillRandom(17).SetRoi(5, 2, 30, 6);
    const std::vector<uint8_t> before = image.Snapshot();
    TestImage original(type, 37, 9);
    // The same seed, type and size give the same pixels as in the image under test. The second
    // image is needed because the snapshot is raw bytes, while Sample reads typed values.
    original.FillRandom(17);

    ASSERT_EQ(TavPosterize(image, 1, 1, 1, bits, nullptr), TAV_OK);
    EXPECT_TRUE(SameOutside(image, before, 5, 2, 30, 6));
    // All three flags are set in the call, so each component of a colour pixel is expected to
    // change, with no component skipped.
    const int32_t components = type == TAV_PIX_RGB24 ? 3 : 1;
    for (int32_t y = 2; y <= 6; ++y)
        for (int32_t x = 5; x <= 30; ++x)
            for (int32_t k = 0; k < components; ++k)
                ASSERT_EQ(Sample(image, x, y, k), Expected(type, Sample(original, x, y, k), bits))
                    << x << "," << y << " component " << k;
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, PosterizeRegion,
                         ::testing::Values(TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT,
                                           TAV_PIX_GRAY16),
                         [](const auto& info) { return PixelTypeName(info.param); });

TEST_F(PosterizeTest, ColourFlagsChooseTheComponents)
{
    TestImage image(TAV_PIX_RGB24, 5, 3);
    image.FillRandom(11);
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(TavPosterize(image, 0, 1, 0, 2, nullptr), TAV_OK);
    const std::vector<uint8_t> after = image.Snapshot();
    // The second flag goes with byte 1 of each pixel. The index i % 3 names the component only
    // while each row of the snapshot takes a multiple of 3 bytes, as five pixels of 3 bytes do.
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], i % 3 == 1 ? Posterized(before[i], 2) : before[i]) << "byte " << i;
}

TEST_F(PosterizeTest, ColourWithNoFlagsVisitsEveryRowAndChangesNothing)
{
    TestImage image(TAV_PIX_RGB24, 4, 3);
    image.FillRandom(5);
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    NoticeRecorder notices(image);
    // Clearing all the flags is not an error and does not cut the call short. Unlike a call with 8
    // bits, it still reports its three rows and sends the pixel notice.
    ASSERT_EQ(TavPosterize(image, 0, 0, 0, 1, progress), TAV_OK);
    EXPECT_EQ(image.Snapshot(), before);
    EXPECT_EQ(progress.StepIndexes(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(notices.Count(TAV_ATTR_PIXELS_CHANGED, 1), 1);
}

TEST_F(PosterizeTest, WideColourRowsArePosterisedToTheirEnd)
{
    // 30,000 pixels are 90,000 bytes: more elements than a 16-bit count holds.
    TestImage image(TAV_PIX_RGB24, 30000, 1);
    image.FillRandom(9);
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(TavPosterize(image, 1, 1, 1, 1, nullptr), TAV_OK);
    const std::vector<uint8_t> after = image.Snapshot();
    // One bit leaves only the top bit of a byte, so 128 is where 0 turns into 255. A count cut to
    // 16 bits would be 90,000 - 65,536 = 24,464 and leave the rest of the row as it was. ASSERT
    // stops at the first such byte instead of reporting thousands.
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], before[i] >= 128 ? 255 : 0) << "byte " << i;
}

// --- Palette form -----------------------------------------------------------------------------

TEST_F(PosterizeTest, PaletteImagesPosteriseThePaletteWithoutEventsOrPixelNotice)
{
    TestImage image(TAV_PIX_PAL8, 6, 4);
    // The small region is there to be ignored: the palette belongs to the whole image, and all 256
    // entries are checked below.
    image.FillRandom(2).SetRoi(1, 1, 2, 2);
    uint8_t palette[768];
    // Within one channel the values go up by 21 from entry to entry. As 21 is odd, each channel
    // goes through all 256 byte values once before the next line changes entry 10.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
    // Entry 10 gets values that show which channels were touched. With one bit, 10 would become 0
    // and 200 would become 255 if their flags were not off, while 130 has its top bit set and must
    // become 255.
    palette[30] = 10, palette[31] = 200, palette[32] = 130;
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette), TAV_OK);
    const std::vector<uint8_t> pixels = image.Snapshot();
    ProgressRecorder progress;
    // Created after the palette is set, so that the notice of the test's own call is not counted
    // with those of TavPosterize.
    NoticeRecorder notices(image);

    ASSERT_EQ(TavPosterize(image, 0, 0, 1, 1, progress), TAV_OK);
    uint8_t after[768];
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, after), TAV_OK);
    EXPECT_EQ(after[30], 10);
    EXPECT_EQ(after[31], 200);
    EXPECT_EQ(after[32], 255);
    for (int i = 0; i < 768; ++i)  // the whole palette, whatever the region
        EXPECT_EQ(after[i], i % 3 == 2 ? Posterized(palette[i], 1) : palette[i]) << "byte " << i;
    EXPECT_EQ(image.Snapshot(), pixels);
    EXPECT_TRUE(progress.events.empty());
    // The indexes stay as they are, so the only notice is the one for a new palette, not
    // TAV_ATTR_PIXELS_CHANGED.
    EXPECT_EQ(notices.Ids(), (std::vector<int32_t>{TAV_ATTR_SET_PALETTE}));
}

// --- Bits -------------------------------------------------------------------------------------

TEST_F(PosterizeTest, EightBitsChangeNothingAndSendNothing)
{
    // Stepping through the types with ++ works only while their constants are consecutive numbers
    // with TAV_PIX_BILEVEL first and TAV_PIX_TYPE7 last.
    for (int32_t type = TAV_PIX_BILEVEL; type <= TAV_PIX_TYPE7; ++type) {
        TestImage image(type, 5, 3);
        image.FillRandom(12);
        const std::vector<uint8_t> before = image.Snapshot();
        uint8_t palette[768], after[768];
        TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, palette);
        ProgressRecorder progress;
        NoticeRecorder notices(image);
        // 8 is a valid count, so the type is still checked: TAV_PIX_TYPE7 is refused, although the
        // call would have had nothing to do for any other type.
        EXPECT_EQ(TavPosterize(image, 1, 1, 1, 8, progress),
                  type == TAV_PIX_TYPE7 ? TAV_ERR_BAD_TYPE : TAV_OK)
            << PixelTypeName(type);
        TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, after);
        EXPECT_EQ(image.Snapshot(), before) << PixelTypeName(type);
        EXPECT_EQ(std::vector<uint8_t>(after, after + 768), std::vector<uint8_t>(palette, palette + 768));
        EXPECT_TRUE(progress.events.empty()) << PixelTypeName(type);
        EXPECT_TRUE(notices.notices.empty()) << PixelTypeName(type);
    }
}

TEST_F(PosterizeTest, BitsOutsideOneToEightAreRefusedForEveryType)
{
    // Only the low 16 bits of the argument count: 65,536 reads as 0.
    for (int32_t bits : {0, 9, 65536, -1}) {
        // TAV_PIX_TYPE7 is refused for its type when the bits are good, and bilevel images
        // succeed. Getting TAV_ERR_BAD_PARAM for both shows that the bits are checked before the
        // type is looked at.
        for (int32_t type : {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_TYPE7}) {
            TestImage image(type, 4, 2);
            image.FillRandom(3);
            const std::vector<uint8_t> before = image.Snapshot();
            ProgressRecorder progress;
            NoticeRecorder notices(image);
            EXPECT_EQ(TavPosterize(image, 1, 1, 1, bits, progress), TAV_ERR_BAD_PARAM)
                << "bits " << bits << " " << PixelTypeName(type);
            EXPECT_EQ(image.Snapshot(), before);
            EXPECT_TRUE(progress.events.empty());
            EXPECT_TRUE(notices.notices.empty());
        }
    }
}

TEST_F(PosterizeTest, OnlyTheLowHalfOfBitsCounts)
{
    // 65,539 is 0x10003, so its low half is 3. The second value has the same low half but is
    // negative as an int32_t, which shows that the sign does not matter either.
    for (int32_t bits : {65539, static_cast<int32_t>(0xFFFF0003u)}) {
        TestImage image(TAV_PIX_GRAY8, 256, 1);
        image.Fill([](int32_t x, int32_t, int32_t) { return x; });
        ASSERT_EQ(TavPosterize(image, 1, 1, 1, bits, nullptr), TAV_OK) << bits;
        for (int32_t s = 0; s < 256; ++s) ASSERT_EQ(image.Get<uint8_t>(s, 0), Posterized(s, 3)) << bits;
    }
}

TEST_F(PosterizeTest, BilevelImagesAreLeftAsTheyAre)
{
    // 21 pixels fill two bytes and 5 bits of a third, so the snapshot also covers a partly used
    // last byte.
    TestImage image(TAV_PIX_BILEVEL, 21, 3);
    image.FillRandom(4);
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    NoticeRecorder notices(image);
    // One bit is a valid count, so this is a success without work: not even the start and end
    // events are sent, unlike for an empty region of a grey image.
    EXPECT_EQ(TavPosterize(image, 1, 1, 1, 1, progress), TAV_OK);
    EXPECT_EQ(image.Snapshot(), before);
    EXPECT_TRUE(progress.events.empty());
    EXPECT_TRUE(notices.notices.empty());
}

// --- Progress protocol ------------------------------------------------------------------------

TEST_F(PosterizeTest, ReportsEveryRowThenEndThenThePixelNotice)
{
    TestImage image(TAV_PIX_GRAY8, 8, 10);
    // Rows 4 to 6 are inclusive, which makes three rows and so three steps.
    image.SetRoi(0, 4, 7, 6);
    // An arbitrary value given to the recorder, which must come back unchanged in the start event.
    ProgressRecorder progress(0x1234);
    NoticeRecorder notices(image);
    ASSERT_EQ(TavPosterize(image, 0, 0, 0, 2, progress), TAV_OK);

    EXPECT_EQ(progress.Codes(),
              (std::vector<int32_t>{TAV_PROGRESS_START, TAV_PROGRESS_RANGE, TAV_PROGRESS_STEP,
                                    TAV_PROGRESS_STEP, TAV_PROGRESS_STEP, TAV_PROGRESS_END}));
    EXPECT_EQ(progress.events[0].c, 0x1234);
    EXPECT_EQ(progress.events[1].a, 0);
    EXPECT_EQ(progress.events[1].b, 3);  // the row count, not the last row
    // The steps count from 0 at the top of the region, not from image row 4.
    EXPECT_EQ(progress.StepIndexes(), (std::vector<int32_t>{0, 1, 2}));
    // ASSERT rather than EXPECT, because the lines below read notices[0], which has to exist.
    ASSERT_EQ(notices.Ids(), (std::vector<int32_t>{TAV_ATTR_PIXELS_CHANGED}));
    EXPECT_EQ(notices.notices[0].a, 1);
    // The order numbers are compared across the two recorders. The pixel notice must come after
    // the end event, so a listener that redraws on it finds the operation finished.
    EXPECT_GT(notices.notices[0].order, progress.events.back().order);
}

TEST_F(PosterizeTest, EmptyRegionSendsTheFrameOfEventsAndSucceeds)
{
    TestImage image(TAV_PIX_GRAY8, 4, 4);
    // The bottom row 1 lies above the top row 2, so the region has no rows.
    image.FillRandom(1).SetRoi(0, 2, 3, 1);
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    NoticeRecorder notices(image);
    ASSERT_EQ(TavPosterize(image, 1, 1, 1, 1, progress), TAV_OK);
    EXPECT_EQ(progress.Codes(),
              (std::vector<int32_t>{TAV_PROGRESS_START, TAV_PROGRESS_RANGE, TAV_PROGRESS_END}));
    EXPECT_EQ(progress.events[1].b, 0);
    // The notice is sent even though no pixel was touched, so receiving it does not prove that the
    // pixels differ.
    EXPECT_EQ(notices.Count(TAV_ATTR_PIXELS_CHANGED, 1), 1);
    EXPECT_EQ(image.Snapshot(), before);
}

// --- Failures ---------------------------------------------------------------------------------

TEST_F(PosterizeTest, RefusedHandlesAndTypesSendNothing)
{
    // One recorder serves all the refused calls. It is checked once at the end, so an event from
    // any of them fails the test.
    ProgressRecorder progress;
    EXPECT_EQ(TavPosterize(nullptr, 1, 1, 1, 2, progress), TAV_ERR_BAD_IMAGE);
    EXPECT_EQ(TavPosterize(nullptr, 1, 1, 1, 0, progress), TAV_ERR_BAD_IMAGE);  // the handle comes first

    TavImage destroyed = TavImgCreate(TAV_PIX_GRAY8, 4, 4);
    // The variable still holds the old value after this, which makes it a stale handle that the
    // library must recognise.
    TavImgDestroy(destroyed);
    EXPECT_EQ(TavPosterize(destroyed, 1, 1, 1, 2, progress), TAV_ERR_BAD_IMAGE);
    // An address that did not come from TavImgCreate must be refused with the same code as null
    // and as a destroyed image.
    EXPECT_EQ(TavPosterize(reinterpret_cast<TavImage>(uintptr_t{0x12345}), 1, 1, 1, 2, progress),
              TAV_ERR_BAD_IMAGE);

    // An image of this type can be created and filled, so the refusal comes from the operation,
    // not from the handle.
    TestImage type7(TAV_PIX_TYPE7, 4, 4);
    type7.FillRandom(6);
    const std::vector<uint8_t> before = type7.Snapshot();
    NoticeRecorder notices(type7);
    EXPECT_EQ(TavPosterize(type7, 1, 1, 1, 2, progress), TAV_ERR_BAD_TYPE);
    EXPECT_EQ(type7.Snapshot(), before);
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_TRUE(progress.events.empty());
}

TEST_F(PosterizeTest, WorkingImageOfAPaletteImageHasNoPaletteToChange)
{
    TestImage image(TAV_PIX_PAL8, 6, 6);
    uint8_t before[768], after[768];
    TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, before);
    const int32_t rect[4] = {1, 1, 4, 4};
    TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
    ASSERT_NE(working, nullptr);
    // The recorder listens to the parent image, because the point is that the refused call on the
    // working image does not reach its parent.
    NoticeRecorder notices(image);
    EXPECT_EQ(TavPosterize(working, 1, 1, 1, 1, nullptr), TAV_ERR_BAD_IMAGE);
    // The refused call must leave the handle usable, so releasing it still has to succeed.
    EXPECT_EQ(TavImgRelease(working), TAV_OK);
    TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, after);
    EXPECT_EQ(std::vector<uint8_t>(after, after + 768), std::vector<uint8_t>(before, before + 768));
    EXPECT_TRUE(notices.notices.empty());
}

// --- Full width (TavPosterizeFull) ----------------------------------------------------------

// The level of a `width`-bit sample, bit by bit as for bytes: bit i of the result, counted from
// the top, is bit (i mod bits) of the sample, counted from the top.
int PosterizedWide(int sample, int bits, int width)
{
    int level = 0;
    // The same walk as in Posterized, with the width as a parameter. 0x0ABC is 1010 1011 1100;
    // with 5 bits the group 10101 repeats as 10101 10101 10, which is 0x0AD6. Bits above the width
    // are not read.
    for (int i = 0; i < width; ++i) level |= ((sample >> (width - 1 - i % bits)) & 1) << (width - 1 - i);
    return level;
}

struct WideCase {
    int32_t type;
    int bits;
    std::vector<int> in, out;  // out: worked out by hand
};
// GoogleTest finds this function by the namespace of its argument and uses it to print the
// parameter of a failing test. Without it the struct would be shown as raw bytes.
void PrintTo(const WideCase& c, std::ostream* out)
{
    *out << PixelTypeName(c.type) << " bits " << c.bits;
}

class PosterizeFullWords : public LibraryTestWithParam<WideCase> {};

// Unlike TavPosterize, which fills only the top 8 bits, the pattern runs down to the lowest bit
// here. With one bit a 12-bit 4095 stays 4095 instead of becoming 4080.
TEST_P(PosterizeFullWords, EachSampleKeepsItsTopBitsRepeatedDownItsOwnWidth)
{
    const WideCase& c = GetParam();
    const int width = c.type == TAV_PIX_GRAY12 ? 12 : 16;
    TestImage image(c.type, static_cast<int32_t>(c.in.size()), 1);
    image.Fill([&](int32_t x, int32_t, int32_t) { return c.in[x]; });
    ASSERT_EQ(TavPosterizeFull(image, 0, 0, 0, c.bits, nullptr), TAV_OK);
    for (size_t x = 0; x < c.in.size(); ++x) {
        const int got = image.Get<uint16_t>(static_cast<int32_t>(x), 0);
        // The result is checked twice, by the bit-by-bit rule and against the hand-made list, so
        // an error in PosterizedWide cannot hide one in the library. The mask turns 0xF400 into
        // 0x400, whose top two bits 01 repeat as 0x555.
        EXPECT_EQ(got, PosterizedWide(c.in[x] & ((1 << width) - 1), c.bits, width)) << "input " << c.in[x];
        EXPECT_EQ(got, c.out[x]) << "input " << c.in[x];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosterizeFullWords,
    ::testing::Values(WideCase{TAV_PIX_GRAY12, 1, {0, 2047, 2048, 4095}, {0, 0, 4095, 4095}},
                      WideCase{TAV_PIX_GRAY12, 4, {0x0ABC, 0x0FFF, 0x0010}, {0x0AAA, 0x0FFF, 0}},
                      WideCase{TAV_PIX_GRAY12, 5, {0x0ABC}, {0x0AD6}},  // 5 does not divide 12
                      WideCase{TAV_PIX_GRAY12, 11, {0x0ABD, 0x0001}, {0x0ABD, 0}},
                      // The bits above a 12-bit sample are not part of it.
                      WideCase{TAV_PIX_GRAY12, 2, {0xF400}, {0x0555}},
                      WideCase{TAV_PIX_GRAY16, 1, {40000, 30000, 32768}, {65535, 0, 65535}},
                      WideCase{TAV_PIX_GRAY16, 8, {0x1234, 0xFFFF, 0x00FF}, {0x1212, 0xFFFF, 0}},
                      WideCase{TAV_PIX_GRAY16, 3, {0xB000}, {0xB6DB}},
                      WideCase{TAV_PIX_GRAY16, 15, {0xFFFF, 0x1235}, {0xFFFF, 0x1234}}),
    [](const auto& info) {
        // Type and bit count together make the name, so a further input for a pair already listed
        // belongs in that case's lists, not in a new case.
        return std::string(PixelTypeName(info.param.type)) + "Bits" + std::to_string(info.param.bits);
    });

struct FloatCase {
    const char* name;
    int bits;
    // If false, the test sets no range, the values in range are not used, and the ends come from
    // the smallest and largest pixel.
    bool setRange;
    double range[2];
    std::vector<double> in;
    std::vector<float> out;  // worked out by hand from the parts and levels of the range
};
void PrintTo(const FloatCase& c, std::ostream* out)
{
    *out << c.name;
}

class PosterizeFullFloat : public LibraryTestWithParam<FloatCase> {};

// The part is the sample's distance from the low end divided by the part width, and the levels are
// spread evenly so that the last one is the high end. For 1.9 in [-1, 3] with 2 bits the distance
// is 2.9, so part 2, and the level is -1 + 2 * 4 / 3 = 5/3. A sample at the high end belongs to
// the last part.
TEST_P(PosterizeFullFloat, EachSampleTakesTheLevelOfItsPartOfTheRange)
{
    const FloatCase& c = GetParam();
    TestImage image(TAV_PIX_FLOAT, static_cast<int32_t>(c.in.size()), 2);
    image.Fill([&](int32_t x, int32_t, int32_t) { return c.in[x]; });
    if (c.setRange) {
        // The case is const, so the call is given a local copy of the range.
        double range[2] = {c.range[0], c.range[1]};
        ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_FLOAT_RANGE, 0, 0, range), TAV_OK);
    }
    ProgressRecorder progress;
    ASSERT_EQ(TavPosterizeFull(image, 0, 0, 0, c.bits, progress), TAV_OK);
    // Two rows give two steps. The count stays the same when the range is first computed from the
    // pixels, so that pass must not report steps of its own.
    EXPECT_EQ(progress.Count(TAV_PROGRESS_STEP), 2);
    for (int32_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < c.in.size(); ++x) {
            const float got = image.Get<float>(static_cast<int32_t>(x), y);
            // NaN does not compare equal to itself and needs its own check. At full width it stays
            // NaN, while TavPosterize turns it into 0.
            if (std::isnan(c.out[x])) {
                EXPECT_TRUE(std::isnan(got)) << "input " << c.in[x];
            } else {
                // The match is exact. The expected levels are computed in double and narrowed
                // once, so a level worked out in float throughout could miss by its last bit.
                EXPECT_EQ(got, c.out[x]) << "input " << c.in[x];
            }
        }
    }
}

const double kWideNaN = std::numeric_limits<double>::quiet_NaN();
const float kFloatNaN = std::numeric_limits<float>::quiet_NaN();
// clang-format off
const FloatCase kFloatCases[] = {
    // Two parts of [0, 1]: below 0.5 the level 0, from 0.5 on the level 1; beyond the range its ends.
    {"UnitRangeOneBit", 1, true, {0, 1}, {0.0, 0.49, 0.5, 1.0, 1.5, -0.2, kWideNaN},
     {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f, kFloatNaN}},
    // Four parts of width 0.25, levels 0, 1/3, 2/3, 1.
    {"UnitRangeTwoBits", 2, true, {0, 1}, {0.2, 0.3, 0.6, 0.76},
     {0.0f, static_cast<float>(1.0 / 3), static_cast<float>(2.0 / 3), 1.0f}},
    // [-1, 3] in four parts of width 1; levels -1, 1/3, 5/3, 3.
    {"RangeNotFromZero", 2, true, {-1, 3}, {-0.5, 0.2, 1.9, 2.5},
     {-1.0f, static_cast<float>(1.0 / 3), static_cast<float>(5.0 / 3), 3.0f}},
    // [100, 200] in eight parts of width 12.5; 130 lies in part 2, level 100 + 200 / 7.
    {"Range100To200", 3, true, {100, 200}, {100.0, 130.0, 199.0},
     {100.0f, static_cast<float>(100 + 200.0 / 7), 200.0f}},
    // 2^16 parts of [0, 1]: 0.5 starts part 32768, level 32768 / 65535.
    {"SixteenBits", 16, true, {0, 1}, {0.5, 1.0}, {static_cast<float>(32768.0 / 65535), 1.0f}},
    // The range computed from the pixels: [2, 10].
    {"RangeFromThePixels", 1, false, {}, {2.0, 5.9, 6.0, 10.0}, {2.0f, 2.0f, 10.0f, 10.0f}},
    {"Constant", 4, false, {}, {5.5, 5.5, 5.5}, {5.5f, 5.5f, 5.5f}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, PosterizeFullFloat, ::testing::ValuesIn(kFloatCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FullBitsCase {
    int32_t type;
    int32_t bits;
    int32_t status;
};

TEST_F(PosterizeTest, FullWidthTakesTheBitsEachTypeHolds)
{
    // The highest count is 12 for 12-bit words and 16 for 16-bit words and floats, while 9 is
    // already too many for bytes and bilevel. The two TAV_PIX_TYPE7 rows show the order of the
    // checks: bad bits win over the bad type. 0x10003 counts as 3.
    const FullBitsCase cases[] = {
        {TAV_PIX_GRAY12, 0, TAV_ERR_BAD_PARAM},
        {TAV_PIX_GRAY12, 13, TAV_ERR_BAD_PARAM},
        {TAV_PIX_GRAY12, 12, TAV_OK},
        {TAV_PIX_GRAY16, 16, TAV_OK},
        {TAV_PIX_GRAY16, 17, TAV_ERR_BAD_PARAM},
        {TAV_PIX_FLOAT, 16, TAV_OK},
        {TAV_PIX_FLOAT, 17, TAV_ERR_BAD_PARAM},
        {TAV_PIX_GRAY8, 9, TAV_ERR_BAD_PARAM},
        {TAV_PIX_BILEVEL, 9, TAV_ERR_BAD_PARAM},
        {TAV_PIX_TYPE7, 17, TAV_ERR_BAD_PARAM},
        {TAV_PIX_TYPE7, 3, TAV_ERR_BAD_TYPE},
        {TAV_PIX_GRAY16, 0x10003, TAV_OK},
    };
    for (const FullBitsCase& c : cases) {
        TestImage image(c.type, 6, 3);
        image.FillRandom(4);
        const std::vector<uint8_t> before = image.Snapshot();
        ProgressRecorder progress;
        NoticeRecorder notices(image);
        EXPECT_EQ(TavPosterizeFull(image, 1, 1, 1, c.bits, progress), c.status)
            << PixelTypeName(c.type) << " bits " << c.bits;
        // Skips the one case that succeeds with fewer bits than the type holds, 0x10003, because
        // it changes pixels in a way this test does not work out. All the others have a definite
        // outcome.
        if (c.status != TAV_OK || c.bits == 12 || c.bits == 16) {
            // Words that keep their full width stay as they are, and the call sends no events. A
            // float image has no such case: even 16 bits move its samples to one of 65,536 levels,
            // so the pixels must differ and events must arrive.
            const bool changes = c.type == TAV_PIX_FLOAT && c.status == TAV_OK;
            EXPECT_EQ(image.Snapshot() == before, !changes) << PixelTypeName(c.type) << " bits " << c.bits;
            EXPECT_EQ(progress.events.empty(), !changes) << PixelTypeName(c.type) << " bits " << c.bits;
        }
    }
}

TEST_F(PosterizeTest, FullWidthRefusesAFloatHandleWithoutARange)
{
    TestImage image(TAV_PIX_FLOAT, 4, 4);
    image.FillRandom(3);
    const int32_t rect[4] = {0, 0, 3, 3};
    // The working copy has no float range of its own. An ordinary float image without a set range
    // gets one computed from its pixels, as the RangeFromThePixels case shows, but this handle is
    // refused before any event is sent.
    TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
    ASSERT_NE(working, nullptr);
    ProgressRecorder progress;
    EXPECT_EQ(TavPosterizeFull(working, 1, 1, 1, 3, progress), TAV_ERR_BAD_IMAGE);
    EXPECT_TRUE(progress.events.empty());
    TavImgRelease(working);
}

}  // namespace
}  // namespace tavtest
