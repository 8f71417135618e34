// invert_test.cpp - TavInvert: values per pixel type, regions and masks, palette form, progress
// protocol, and every failure path
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using InvertTest = LibraryTest;

// The complement as the operation defines it, written independently of the kernels.
double Inverse(int32_t type, double v)
{
    // The 8-bit types flip exactly within 0 to 255, so a second inversion restores them. The wider
    // integer types below work on the top eight bits only.
    switch (type) {
    case TAV_PIX_GRAY8:
    case TAV_PIX_RGB24: return 255 - v;
    // Masks to 12 bits, keeps the top eight, inverts those and scales back: 16 becomes 1, then
    // 254, then 4064. The low four bits come out as zero, so 0 and 15 both give 4080.
    case TAV_PIX_GRAY12: return (255 - std::floor(static_cast<int>(v) % 4096 / 16)) * 16;
    // The same on the high byte of a 16-bit word: 256 becomes 1, then 254, then 65024, while 255
    // counts as 0 and gives 65280.
    case TAV_PIX_GRAY16: return (255 - std::floor(v / 256)) * 256;
    // Bilevel, palette and float samples have no formula here; their tests compare bits, expect
    // unchanged indexes or use literal results. A type added to a suite without a case here fails
    // instead of passing against 0.
    default: ADD_FAILURE() << "no inverse for type " << type; return 0;
    }
}

// --- Values ---------------------------------------------------------------------------------

struct ValueCase {
    int32_t type;
    // Parallel lists: out[x] is the result expected for in[x]. The length of `in` sets the image
    // width, and `out` must be at least as long because the test indexes it without a check.
    std::vector<double> in, out;
};

class InvertValues : public LibraryTestWithParam<ValueCase> {};

// Lays the inputs out as one row, one sample per column, so that the column number alone links a
// pixel to its input and expected output.
TEST_P(InvertValues, EachSampleBecomesItsComplement)
{
    const ValueCase& c = GetParam();
    TestImage image(c.type, static_cast<int32_t>(c.in.size()), 1);
    image.Fill([&](int32_t x, int32_t, int32_t) { return c.in[x]; });
    // The three colour flags are zero on purpose: single-component types are inverted whatever the
    // flags say.
    ASSERT_EQ(TavInvert(image, 0, 0, 0, nullptr), TAV_OK);
    for (size_t x = 0; x < c.in.size(); ++x) {
        const auto i = static_cast<int32_t>(x);
        // Reads the sample at its storage width; 12-bit and 16-bit samples both occupy a 16-bit
        // word. The comparison can be exact because the expected results are whole numbers.
        double got = c.type == TAV_PIX_FLOAT   ? image.Get<float>(i, 0)
                     : c.type == TAV_PIX_GRAY8 ? image.Get<uint8_t>(i, 0)
                                               : image.Get<uint16_t>(i, 0);
        EXPECT_EQ(got, c.out[x]) << PixelTypeName(c.type) << " input " << c.in[x];
    }
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Float examples: 300.5 is cut to 300, which is 44 mod 256, giving 211; -0.5 is cut to 0, giving
// 255; -1 wraps to 255, giving 0. The expected result for NaN is the ordinary number 255, so plain
// equality works for it too.
INSTANTIATE_TEST_SUITE_P(
    PixelTypes, InvertValues,
    ::testing::Values(ValueCase{TAV_PIX_GRAY8, {0, 200, 255}, {255, 55, 0}},
                      ValueCase{TAV_PIX_GRAY12, {0, 15, 16, 4095}, {4080, 4080, 4064, 0}},
                      ValueCase{TAV_PIX_GRAY16, {0, 255, 256, 65535}, {65280, 65280, 65024, 0}},
                      // Float: the integer part mod 256, inverted; far out of range and NaN
                      // saturate or count as 0 instead of being undefined.
                      ValueCase{TAV_PIX_FLOAT,
                                {0.0, 100.7, 255.0, -0.5, -1.0, 256.0, 300.5, kNaN, 1e10, -1e10},
                                {255, 155, 0, 255, 0, 255, 211, 255, 0, 255}}),
    [](const auto& info) { return PixelTypeName(info.param.type); });

// --- Regions ----------------------------------------------------------------------------------

class InvertRegion : public LibraryTestWithParam<int32_t> {};

// Checks both sides of the region's edge and then, where no bits were lost, that inversion undoes
// itself.
TEST_P(InvertRegion, ChangesTheRegionOnlyAndTwiceRestoresByteTypes)
{
    const int32_t type = GetParam();
    TestImage image(type, 37, 9);
    // The region is columns 5 to 30 and rows 2 to 6, both ends included. In a bilevel image both
    // side edges fall inside a byte, so partial bytes are covered as well as whole ones.
    image.FillRandom(7).SetRoi(5, 2, 30, 6);
    const std::vector<uint8_t> before = image.Snapshot();
    // A twin filled from the same seed keeps the original samples readable per pixel after `image`
    // is changed. Both seeds must stay equal, or the comparisons below mean nothing.
    TestImage original(type, 37, 9);
    original.FillRandom(7);

    ASSERT_EQ(TavInvert(image, 1, 1, 1, nullptr), TAV_OK);
    EXPECT_TRUE(SameOutside(image, before, 5, 2, 30, 6));
    for (int32_t y = 2; y <= 6; ++y) {
        for (int32_t x = 5; x <= 30; ++x) {
            switch (type) {
            case TAV_PIX_BILEVEL: EXPECT_NE(image.Bit(x, y), original.Bit(x, y)); break;
            // Palette indexes stay as they are, since for this type the inversion is applied to
            // the palette.
            case TAV_PIX_PAL8: EXPECT_EQ(image.Get<uint8_t>(x, y), original.Get<uint8_t>(x, y)); break;
            case TAV_PIX_RGB24:
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(image.Get<uint8_t>(x, y, k), Inverse(type, original.Get<uint8_t>(x, y, k)));
                break;
            case TAV_PIX_GRAY8:
                EXPECT_EQ(image.Get<uint8_t>(x, y), Inverse(type, original.Get<uint8_t>(x, y)));
                break;
            // Both 12-bit and 16-bit samples come here, and Inverse picks the formula by type.
            default:
                EXPECT_EQ(image.Get<uint16_t>(x, y), Inverse(type, original.Get<uint16_t>(x, y)))
                    << x << "," << y;
            }
        }
    }
    // A second pass cannot restore these: a 12-bit 15 becomes 4080 and then 0.
    if (type == TAV_PIX_GRAY12 || type == TAV_PIX_GRAY16) return;  // low bits are lost
    ASSERT_EQ(TavInvert(image, 1, 1, 1, nullptr), TAV_OK);
    EXPECT_EQ(image.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, InvertRegion,
                         ::testing::Values(TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_RGB24,
                                           TAV_PIX_GRAY12, TAV_PIX_GRAY16),
                         [](const auto& info) { return PixelTypeName(info.param); });

struct MaskCase {
    int32_t left, right;
    // Bits to flip in successive bytes of a row, with the leftmost pixel in the highest bit. For
    // columns 3 to 12, pixels 3 to 7 give 0x1F in the first byte and pixels 8 to 12 give 0xF8 in
    // the second.
    std::vector<uint8_t> xorPerByte;  // from the byte holding `left`
};

class InvertBilevelMasks : public LibraryTestWithParam<MaskCase> {};

// Flipping is checked as an exclusive-or per byte, so a wrongly changed neighbour bit shows up as
// well as a missed one.
TEST_P(InvertBilevelMasks, KeepsPixelsSharingAByteWithTheRegion)
{
    const MaskCase& c = GetParam();
    // 24 pixels fill exactly three bytes, which is why the snapshot is indexed with three bytes a
    // row below.
    TestImage image(TAV_PIX_BILEVEL, 24, 2);
    image.FillRandom(3).SetRoi(c.left, 0, c.right, 1);
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(TavInvert(image, 0, 0, 0, nullptr), TAV_OK);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t byte = 0; byte < 3; ++byte) {
            const int32_t first = c.left / 8;
            // For a byte left of the region the difference is negative and wraps to a huge value,
            // so the next line tests `byte >= first` before using k. With columns 8 to 15, byte 0
            // is left of the region, byte 1 takes 0xFF, and byte 2 has k = 1, past the list, so
            // its mask is 0.
            const size_t k = static_cast<size_t>(byte - first);
            const uint8_t mask = byte >= first && k < c.xorPerByte.size() ? c.xorPerByte[k] : 0;
            EXPECT_EQ(image.Row(y)[byte], before[y * 3 + byte] ^ mask) << "row " << y << " byte " << byte;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Edges, InvertBilevelMasks,
                         ::testing::Values(MaskCase{3, 12, {0x1F, 0xF8}}, MaskCase{2, 5, {0x3C}},
                                           MaskCase{8, 15, {0xFF}}, MaskCase{0, 23, {0xFF, 0xFF, 0xFF}},
                                           MaskCase{7, 16, {0x01, 0xFF, 0x80}}),
                         [](const auto& info) {
                             // Test names must be unique within the suite and may not contain
                             // punctuation, hence forms such as Left3Right12.
                             return "Left" + std::to_string(info.param.left) + "Right" +
                                    std::to_string(info.param.right);
                         });

// With only the second flag set, just the middle byte of each three-byte pixel may change. The
// snapshot's rows are 15 bytes long, a multiple of three, so `i % 3` gives the component across
// row ends too.
TEST_F(InvertTest, ColourFlagsChooseTheComponents)
{
    TestImage image(TAV_PIX_RGB24, 5, 3);
    image.FillRandom(11);
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(TavInvert(image, 0, 1, 0, nullptr), TAV_OK);
    const std::vector<uint8_t> after = image.Snapshot();
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], i % 3 == 1 ? 255 - before[i] : before[i]) << "byte " << i;
}

// Having nothing to invert is not treated as a shortcut: the steps are still reported for the
// three rows and the pixels-changed notice still goes out once.
TEST_F(InvertTest, ColourWithNoFlagsVisitsEveryRowAndChangesNothing)
{
    TestImage image(TAV_PIX_RGB24, 4, 3);
    image.FillRandom(5);
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    NoticeRecorder notices(image);
    ASSERT_EQ(TavInvert(image, 0, 0, 0, progress), TAV_OK);
    EXPECT_EQ(image.Snapshot(), before);
    EXPECT_EQ(progress.StepIndexes(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(notices.Count(TAV_ATTR_PIXELS_CHANGED, 1), 1);
}

TEST_F(InvertTest, WideColourRowsAreInvertedToTheirEnd)
{
    // 30,000 pixels are 90,000 bytes: more elements than a 16-bit count holds.
    TestImage image(TAV_PIX_RGB24, 30000, 1);
    image.FillRandom(9);
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(TavInvert(image, 1, 1, 1, nullptr), TAV_OK);
    const std::vector<uint8_t> after = image.Snapshot();
    // Uses ASSERT so that a failure stops at the first wrong byte instead of reporting up to
    // 90,000 of them.
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], 255 - before[i]) << "byte " << i;
}

// --- Palette form -----------------------------------------------------------------------------

TEST_F(InvertTest, PaletteImagesInvertThePaletteWithoutEvents)
{
    TestImage image(TAV_PIX_PAL8, 6, 4);
    // A small region is set to show that it does not limit the palette change.
    image.FillRandom(2).SetRoi(1, 1, 2, 2);
    uint8_t palette[768];
    // The product wraps at 256, for example 37 * 7 = 259 is stored as 3, which spreads varied
    // values over the 256 entries of three bytes.
    for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
    // Entry 10 gets known values, so the first checks after the call can use plain numbers: with
    // only the first flag set, 10 becomes 245 while 20 and 30 stay.
    palette[30] = 10, palette[31] = 20, palette[32] = 30;
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette), TAV_OK);
    const std::vector<uint8_t> pixels = image.Snapshot();
    ProgressRecorder progress;
    // Created after the test's own palette call, so that the list checked below holds only the
    // notices caused by TavInvert.
    NoticeRecorder notices(image);

    ASSERT_EQ(TavInvert(image, 1, 0, 0, progress), TAV_OK);
    uint8_t after[768];
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, after), TAV_OK);
    EXPECT_EQ(after[30], 245);
    EXPECT_EQ(after[31], 20);
    EXPECT_EQ(after[32], 30);
    for (int i = 0; i < 768; ++i)  // the whole palette, whatever the region
        EXPECT_EQ(after[i], i % 3 == 0 ? 255 - palette[i] : palette[i]) << "byte " << i;
    EXPECT_EQ(image.Snapshot(), pixels);
    EXPECT_TRUE(progress.events.empty());
    // The order matters here, and the pixels-changed notice must be absent because no pixel was
    // touched.
    EXPECT_EQ(notices.Ids(), (std::vector<int32_t>{TAV_ATTR_SET_PALETTE, TAV_ATTR_MAPPING_CHANGED}));

    // Inverting the same component again gives 255 - (255 - v) = v, so the whole palette must
    // return to its starting bytes.
    ASSERT_EQ(TavInvert(image, 1, 0, 0, nullptr), TAV_OK);
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, after), TAV_OK);
    EXPECT_EQ(std::vector<uint8_t>(after, after + 768), std::vector<uint8_t>(palette, palette + 768));
}

// --- Progress protocol -----------------------------------------------------------------------

TEST_F(InvertTest, ReportsEveryRowThenEndThenThePixelNotice)
{
    TestImage image(TAV_PIX_GRAY8, 8, 10);
    // Rows 4 to 6 are three rows. The expected steps are 0, 1, 2, so progress counts from the top
    // of the region and not from the top of the image.
    image.SetRoi(0, 4, 7, 6);
    ProgressRecorder progress(0x1234);
    NoticeRecorder notices(image);
    ASSERT_EQ(TavInvert(image, 0, 0, 0, progress), TAV_OK);

    // Start, range, three steps and end make six. This is an ASSERT because the entries are
    // indexed right after it.
    ASSERT_EQ(progress.events.size(), 6u);
    const Entry& start = progress.events[0];
    EXPECT_EQ(start.code, TAV_PROGRESS_START);
    // The value given to the recorder must reach the procedure unchanged.
    EXPECT_EQ(start.c, 0x1234);
    const Entry& range = progress.events[1];
    EXPECT_EQ(range.code, TAV_PROGRESS_RANGE);
    EXPECT_EQ(range.a, 0);
    EXPECT_EQ(range.b, 3);  // the row count, not the last row
    EXPECT_EQ(progress.StepIndexes(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
    ASSERT_EQ(notices.Ids(), (std::vector<int32_t>{TAV_ATTR_PIXELS_CHANGED}));
    EXPECT_EQ(notices.notices[0].a, 1);
    // The order numbers of the two recorders are compared directly, so they must come from one
    // common sequence. Listeners hear of the changed pixels only after the progress display has
    // been told of the end.
    EXPECT_GT(notices.notices[0].order, progress.events.back().order);
}

TEST_F(InvertTest, EmptyRegionSendsTheFrameOfEventsAndSucceeds)
{
    TestImage image(TAV_PIX_GRAY8, 4, 4);
    // The bottom row, 1, lies above the top row, 2, so the row count is 1 - 2 + 1 = 0. That is a
    // valid, empty region and not an error.
    image.FillRandom(1).SetRoi(0, 2, 3, 1);
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    NoticeRecorder notices(image);
    ASSERT_EQ(TavInvert(image, 1, 1, 1, progress), TAV_OK);
    EXPECT_EQ(progress.Codes(),
              (std::vector<int32_t>{TAV_PROGRESS_START, TAV_PROGRESS_RANGE, TAV_PROGRESS_END}));
    EXPECT_EQ(progress.events[1].b, 0);
    EXPECT_EQ(notices.Count(TAV_ATTR_PIXELS_CHANGED, 1), 1);
    EXPECT_EQ(image.Snapshot(), before);
}

// Runs the same inversion with a null record, a record whose procedure is null, and a real
// recorder. Each image is filled from the same seed, so the three results can be compared byte for
// byte.
TEST_F(InvertTest, NoRecordAndNoProcedureBehaveAsAProcedureThatGoesOn)
{
    std::vector<std::vector<uint8_t>> results;
    for (int form = 0; form < 3; ++form) {
        TestImage image(TAV_PIX_GRAY8, 9, 5);
        image.FillRandom(4);
        const TavProgress noProcedure{nullptr, 99};
        int32_t status;
        if (form == 0) {
            status = TavInvert(image, 1, 1, 1, nullptr);
        } else if (form == 1) {
            status = TavInvert(image, 1, 1, 1, &noProcedure);
        } else {
            ProgressRecorder progress;
            status = TavInvert(image, 1, 1, 1, progress);
        }
        EXPECT_EQ(status, TAV_OK);
        results.push_back(image.Snapshot());
    }
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(results[1], results[2]);
}

// --- Failures ---------------------------------------------------------------------------------

TEST_F(InvertTest, RefusedHandlesAndTypesSendNothing)
{
    // One recorder serves all the refused calls, and the check at the end that it is empty covers
    // them together.
    ProgressRecorder progress;
    EXPECT_EQ(TavInvert(nullptr, 1, 1, 1, progress), TAV_ERR_BAD_IMAGE);

    // The handle is kept after its image is destroyed, to show that a stale handle is answered
    // with a status. The next call does the same with a value that did not come from TavImgCreate.
    TavImage destroyed = TavImgCreate(TAV_PIX_GRAY8, 4, 4);
    TavImgDestroy(destroyed);
    EXPECT_EQ(TavInvert(destroyed, 1, 1, 1, progress), TAV_ERR_BAD_IMAGE);
    EXPECT_EQ(TavInvert(reinterpret_cast<TavImage>(uintptr_t{0x12345}), 1, 1, 1, progress),
              TAV_ERR_BAD_IMAGE);

    // Here the handle is valid and only the type is unsupported, so the status differs from the
    // one for bad handles.
    TestImage type7(TAV_PIX_TYPE7, 4, 4);
    type7.FillRandom(6);
    const std::vector<uint8_t> before = type7.Snapshot();
    NoticeRecorder notices(type7);
    EXPECT_EQ(TavInvert(type7, 1, 1, 1, progress), TAV_ERR_BAD_TYPE);
    EXPECT_EQ(type7.Snapshot(), before);
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_TRUE(progress.events.empty());
}

TEST_F(InvertTest, PaletteFormRefusesAHandleWithoutAPalette)
{
    TestImage image(TAV_PIX_PAL8, 4, 4);
    const int32_t rect[4] = {0, 0, 3, 3};
    // Makes a working image from the palette image. It has palette-type pixels but no palette to
    // invert, and the expected status is the one for a bad image, not for a bad type.
    TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
    ASSERT_NE(working, nullptr);
    NoticeRecorder notices(image);
    EXPECT_EQ(TavInvert(working, 1, 1, 1, nullptr), TAV_ERR_BAD_IMAGE);
    EXPECT_TRUE(notices.notices.empty());
    // Working images are given back with TavImgRelease, while images from TavImgCreate go to
    // TavImgDestroy.
    TavImgRelease(working);
}

// When the palette buffer cannot be allocated, the call must fail before anything is changed or
// announced.
TEST_F(InvertTest, PaletteBufferNotObtained)
{
    TestImage image(TAV_PIX_PAL8, 4, 4);
    uint8_t before[768], after[768];
    TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, before);
    NoticeRecorder notices(image);
    {
        // The inner block ends the fault's lifetime before the palette is read back.
        HeapFault fault(1);
        EXPECT_EQ(TavInvert(image, 1, 1, 1, nullptr), TAV_ERR_NO_MEMORY);
    }
    TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, after);
    EXPECT_EQ(std::vector<uint8_t>(after, after + 768), std::vector<uint8_t>(before, before + 768));
    EXPECT_TRUE(notices.notices.empty());
}

// --- Full width (TavInvertFull) -------------------------------------------------------------

// The complement on the sample's own scale, from the definition: 4095 - v for the low 12 bits
// of a 12-bit word, 65535 - v, and (minimum + maximum) - v for a float, in double precision
// rounded once to float.
double FullInverse(int32_t type, double v, const double range[2])
{
    switch (type) {
    // The remainder drops bits above the low 12: 0x1ABC is 6844, which leaves 2748 and gives 1347.
    case TAV_PIX_GRAY12: return 4095 - std::fmod(v, 4096);
    case TAV_PIX_GRAY16: return 65535 - v;
    case TAV_PIX_FLOAT: {
        // (The cases keep clear of the half step above the largest float.)
        const double r = (range[0] + range[1]) - v;
        // Narrowing a double beyond the float range is undefined in C++, so the infinity is
        // produced explicitly, with the sign of r. For the range 0 to 3e38 and the sample -3e38, r
        // is 6e38, above the largest float of about 3.4e38.
        if (std::abs(r) > FLT_MAX) return std::copysign(std::numeric_limits<double>::infinity(), r);
        return static_cast<float>(r);
    }
    default: ADD_FAILURE() << "no full inverse for type " << type; return 0;
    }
}

struct FullCase {
    const char* name;
    int32_t type;
    // The expected value is computed from these doubles while the image stores floats, so float
    // cases need inputs that a float holds exactly, such as 150.25. The input -3e38 is an
    // exception that does no harm, because its result is infinite either way.
    std::vector<double> in;
    bool setRange;            // float: the range below; otherwise the one computed from the pixels
    double range[2];          // float
    // May be shorter than `in`; samples past its end are checked against FullInverse only. The NaN
    // case uses this, with two inputs and one result.
    std::vector<double> out;  // what the definition gives, worked out by hand
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// FullCase. Without it, failure messages would show the struct's raw bytes.
void PrintTo(const FullCase& c, std::ostream* out)
{
    *out << c.name;
}

class InvertFullValues : public LibraryTestWithParam<FullCase> {};

// Checks each sample twice, against the formula and against the hand-worked list, so a mistake
// shared by the formula and the library can still be noticed.
TEST_P(InvertFullValues, EachSampleBecomesItsComplementOnItsOwnScale)
{
    const FullCase& c = GetParam();
    // The two rows account for the two step events expected below.
    TestImage image(c.type, static_cast<int32_t>(c.in.size()), 2);
    image.Fill([&](int32_t x, int32_t, int32_t) { return c.in[x]; });
    double range[2] = {c.range[0], c.range[1]};
    if (c.setRange) {
        ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_FLOAT_RANGE, 0, 0, range), TAV_OK);
    } else if (c.type == TAV_PIX_FLOAT) {
        // Fetches the computed range before the inversion, from the original pixels. For -2, 10
        // and 0.5 it is -2 to 10, so 0.5 becomes 8 - 0.5 = 7.5.
        ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range), TAV_OK);
    }
    ProgressRecorder progress;
    ASSERT_EQ(TavInvertFull(image, 0, 0, 0, progress), TAV_OK);
    EXPECT_EQ(progress.Codes(),
              (std::vector<int32_t>{TAV_PROGRESS_START, TAV_PROGRESS_RANGE, TAV_PROGRESS_STEP,
                                    TAV_PROGRESS_STEP, TAV_PROGRESS_END}));
    for (int32_t y = 0; y < 2; ++y) {
        for (size_t x = 0; x < c.in.size(); ++x) {
            const auto i = static_cast<int32_t>(x);
            const double got = image.Value(i, y);
            const double expected = FullInverse(c.type, c.in[x], range);
            // NaN compares unequal even to itself, so it needs its own test and must skip the
            // equality checks.
            if (std::isnan(c.in[x])) {
                EXPECT_TRUE(std::isnan(got)) << "input NaN gives " << got;
                continue;
            }
            EXPECT_EQ(got, expected) << c.name << " input " << c.in[x];
            if (x < c.out.size()) {
                EXPECT_EQ(got, c.out[x]) << c.name << " input " << c.in[x];
            }
        }
    }
}

// clang-format off
const FullCase kFullCases[] = {
    {"Gray12", TAV_PIX_GRAY12, {0, 1, 15, 16, 2748, 4094, 4095}, false, {},
     {4095, 4094, 4080, 4079, 1347, 1, 0}},
    // Bits above the low 12 are not part of a 12-bit sample.
    {"Gray12HighBits", TAV_PIX_GRAY12, {0xF000, 0x1ABC}, false, {}, {4095, 4095 - 0xABC}},
    {"Gray16", TAV_PIX_GRAY16, {0, 1, 255, 256, 40000, 65534, 65535}, false, {},
     {65535, 65534, 65280, 65279, 25535, 1, 0}},
    {"FloatUnitRange", TAV_PIX_FLOAT, {0.0, 0.25, 0.5, 1.0}, true, {0.0, 1.0}, {1.0, 0.75, 0.5, 0.0}},
    {"FloatRangeNotFromZero", TAV_PIX_FLOAT, {-1.0, 0.0, 2.5, 3.0}, true, {-1.0, 3.0}, {3.0, 2.0, -0.5, -1.0}},
    {"FloatRange100To200", TAV_PIX_FLOAT, {100.0, 150.25, 200.0}, true, {100.0, 200.0}, {200.0, 149.75, 100.0}},
    {"FloatRangeFromThePixels", TAV_PIX_FLOAT, {-2.0, 10.0, 0.5}, false, {}, {10.0, -2.0, 7.5}},
    {"FloatConstant", TAV_PIX_FLOAT, {7.25, 7.25, 7.25}, false, {}, {7.25, 7.25, 7.25}},
    {"FloatOutsideTheRange", TAV_PIX_FLOAT, {-1.0, 2.0}, true, {0.0, 1.0}, {2.0, -1.0}},
    {"FloatNaNStaysNaN", TAV_PIX_FLOAT, {0.5, std::numeric_limits<double>::quiet_NaN()}, true, {0.0, 1.0}, {0.5}},
    // A result beyond the largest float: an infinity, as the nearest float to it.
    {"FloatBeyondTheFloats", TAV_PIX_FLOAT, {-3e38}, true, {0.0, 3e38},
     {std::numeric_limits<double>::infinity()}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, InvertFullValues, ::testing::ValuesIn(kFullCases),
                         [](const auto& info) { return std::string(info.param.name); });

class InvertFullTwice : public LibraryTestWithParam<int32_t> {};

// Unlike TavInvert, the full-width form keeps the low bits: 4095 - (4095 - v) = v, so these types
// can be restored too.
TEST_P(InvertFullTwice, RestoresWideSamplesAndChangesOnlyTheRegion)
{
    const int32_t type = GetParam();
    TestImage image(type, 37, 9);
    image.FillRandom(7).SetRoi(5, 2, 30, 6);
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(TavInvertFull(image, 1, 1, 1, nullptr), TAV_OK);
    EXPECT_TRUE(SameOutside(image, before, 5, 2, 30, 6));
    // Rules out a call that does nothing, which would otherwise pass the other checks.
    EXPECT_NE(image.Snapshot(), before);
    ASSERT_EQ(TavInvertFull(image, 1, 1, 1, nullptr), TAV_OK);
    EXPECT_EQ(image.Snapshot(), before);
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, InvertFullTwice, ::testing::Values(TAV_PIX_GRAY12, TAV_PIX_GRAY16),
                         [](const auto& info) { return PixelTypeName(info.param); });

TEST_F(InvertTest, FullWidthRefusesAFloatHandleWithoutARange)
{
    TestImage image(TAV_PIX_FLOAT, 4, 4);
    image.FillRandom(3);
    const std::vector<uint8_t> before = image.Snapshot();
    const int32_t rect[4] = {0, 0, 3, 3};
    // The working image holds float pixels but has no range to mirror them in. The refusal must
    // come before the start event, and the source image must keep its pixels.
    TavImage working = TavImgCopyRect(TavImgCheck(image), 2, rect);
    ASSERT_NE(working, nullptr);
    ProgressRecorder progress;
    EXPECT_EQ(TavInvertFull(working, 1, 1, 1, progress), TAV_ERR_BAD_IMAGE);
    EXPECT_TRUE(progress.events.empty());
    TavImgRelease(working);
    EXPECT_EQ(image.Snapshot(), before);
}

}  // namespace
}  // namespace tavtest
