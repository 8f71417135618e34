// pixelize_test.cpp - TavPixelize: block values per pixel type against a block-by-block reference,
// partial blocks and their divisors, channel flags, palette search, progress and stop rules, the
// driver's checks, and every failure path
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "recorders.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using PixelizeTest = LibraryTest;

// All four edges belong to the region, so it is right - left + 1 wide and bottom - top + 1 high:
// {2, 1, 12, 6} covers 11 columns and 6 rows. Loops over a region therefore run with <=, and an
// exclusive end is the edge plus one.
struct Roi {
    int32_t left, top, right, bottom;
};

// A float sample as a whole number: toward zero, saturating at the 32-bit limits, NaN as 0.
int64_t TruncatedSample(double v)
{
    // NaN has to be caught before the limits: both comparisons below are false for it, and it
    // would reach the cast, which has no defined result for NaN.
    if (std::isnan(v)) return 0;
    // A float cannot hold 2147483647, the nearest one being 2147483648, so a sample at the limit
    // arrives above it and is caught here. Without the two limits the cast would also be undefined
    // for values such as 1e300 or an infinity.
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483648LL;
    return static_cast<int64_t>(std::trunc(v));
}

// Component k of the sample at (x, y) as the block sums count it.
int64_t SampleOf(const TestImage& image, const uint8_t* palette, int32_t x, int32_t y, int32_t k)
{
    // Only colour samples and palette pixels depend on k. A palette pixel is counted by the
    // component of its colour and not by its index, so averaging indexes 0 and 63 of the lattice
    // palette adds 0 and 255 for each k, not 0 and 63.
    switch (image.type()) {
    case TAV_PIX_BILEVEL: return image.Bit(x, y);
    case TAV_PIX_PAL8: return palette[3 * image.Get<uint8_t>(x, y) + k];
    case TAV_PIX_RGB24: return image.Get<uint8_t>(x, y, k);
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return image.Get<uint16_t>(x, y);
    case TAV_PIX_FLOAT: return TruncatedSample(image.Get<float>(x, y));
    default: return image.Get<uint8_t>(x, y);
    }
}

// Squared distances are enough for the comparison and stay in whole numbers. For a mean of (127,
// 127, 127), the lattice entry 21 at (85, 85, 85) is 3 x 42 x 42 = 5292 away and entry 42 at (170,
// 170, 170) is 3 x 43 x 43 = 5547 away, so 21 is returned.
int32_t NearestEntry(const uint8_t* palette, const int64_t mean[3])
{
    int32_t best = 0;
    // Starting from the largest value makes entry 0 the first candidate whatever its distance.
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (int32_t i = 0; i < 256; ++i) {
        int64_t distance = 0;
        for (int k = 0; k < 3; ++k)
            distance += (palette[3 * i + k] - mean[k]) * (palette[3 * i + k] - mean[k]);
        // The strict comparison keeps the earlier of two equally distant entries; with <= the
        // repeated colours of the lattice palette would give the highest index instead of the
        // lowest.
        if (distance < bestDistance) best = i, bestDistance = distance;
    }
    return best;
}

// What the operation should leave in `expected` (a copy of `original`): every block of the region
// replaced by its value, computed from the block's own pixels; only the first `rows` region rows
// are written.
void Pixelize(const TestImage& original, TestImage& expected, Roi roi, int32_t bw, int32_t bh,
              const std::array<bool, 3>& flags, int32_t rows = 65536)
{
    // Whole rows are copied first, so pixels outside the region, rows past the limit and unflagged
    // components hold their old values. Comparing the complete images afterwards then also shows
    // that nothing else was written. Both images must have the same size and type.
    for (int32_t y = 0; y < original.height(); ++y)
        std::memcpy(expected.Row(y), original.Row(y), original.rowBytes());
    // SampleOf and NearestEntry are given this array for palette images alone, so what the call
    // returns for other types has no influence on the result.
    uint8_t palette[768] = {};
    TavImgAttribute(original, TAV_ATTR_GET_PALETTE, 0, 0, palette);
    const int32_t type = original.type();
    // A palette image has one byte per pixel but needs three sums, since its blocks are averaged
    // as colours before an entry is looked up.
    const int32_t components = type == TAV_PIX_RGB24 || type == TAV_PIX_PAL8 ? 3 : 1;

    for (int32_t y0 = roi.top; y0 <= roi.bottom; y0 += bh) {
        for (int32_t x0 = roi.left; x0 <= roi.right; x0 += bw) {
            // x1 and y1 are exclusive, while the region's edges are inclusive, hence the + 1. With
            // left 3, right 12 and blocks of 4, x0 takes 3, 7 and 11, and the last block ends at
            // min(15, 13) = 13, two pixels wide.
            const int32_t x1 = std::min(x0 + bw, roi.right + 1), y1 = std::min(y0 + bh, roi.bottom + 1);
            // The divisor is the number of pixels the block really has, so a block cut off by the
            // region's edge is not darkened by pixels it lacks.
            const int64_t pixels = int64_t{x1 - x0} * (y1 - y0);
            int64_t mean[3] = {};
            for (int32_t k = 0; k < components; ++k) {
                int64_t sum = 0;
                for (int32_t y = y0; y < y1; ++y)
                    for (int32_t x = x0; x < x1; ++x) sum += SampleOf(original, palette, x, y, k);
                // Integer division drops the fraction toward zero, which shows with negative float
                // samples: a sum of -3 over 2 pixels gives -1, not -2.
                mean[k] = sum / pixels;
                // For bilevel the quotient is replaced by a majority vote. Doubling the sum avoids
                // halving an odd count: of 9 pixels, 4 set gives 8 > 9, clear, and 5 set gives 10
                // > 9, set. An exact half is clear.
                if (type == TAV_PIX_BILEVEL) mean[k] = 2 * sum > pixels;  // more than half are set
            }
            // One search serves the whole block, and the index found is written to each of its
            // pixels.
            const int32_t index = type == TAV_PIX_PAL8 ? NearestEntry(palette, mean) : 0;
            // The row limit cuts the writing and not the averaging: the block's value above still
            // comes from all its rows. With blocks 3 high and rows = 4, the second block row is
            // averaged over three rows but only its first one is written.
            for (int32_t y = y0; y < y1 && y - roi.top < rows; ++y) {
                for (int32_t x = x0; x < x1; ++x) {
                    switch (type) {
                    case TAV_PIX_BILEVEL: expected.SetBit(x, y, mean[0] != 0); break;
                    case TAV_PIX_PAL8: expected.Set<uint8_t>(x, y, static_cast<uint8_t>(index)); break;
                    case TAV_PIX_RGB24:
                        // A component whose flag is off keeps the value copied from the original,
                        // even though its mean was computed.
                        for (int32_t k = 0; k < 3; ++k)
                            if (flags[k]) expected.Set<uint8_t>(x, y, static_cast<uint8_t>(mean[k]), k);
                        break;
                    case TAV_PIX_GRAY12:
                    case TAV_PIX_GRAY16: expected.Set<uint16_t>(x, y, static_cast<uint16_t>(mean[0])); break;
                    case TAV_PIX_FLOAT: expected.Set<float>(x, y, static_cast<float>(mean[0])); break;
                    default: expected.Set<uint8_t>(x, y, static_cast<uint8_t>(mean[0])); break;
                    }
                }
            }
        }
    }
}

// A palette of 64 colours on a lattice of levels 0, 85, 170, 255, repeated four times: entry i
// has the colour of entry i mod 64, so the lowest index of a colour is below 64.
void SetLatticePalette(TavImage image)
{
    // The low two bits of j choose the level of the first component, the next two the second and
    // the top two the third. Entry 21 has 1, 1 and 1, so (85, 85, 85); entry 63 has 3, 3 and 3, so
    // (255, 255, 255). As j is below 64, the last shift needs no mask.
    uint8_t palette[768];
    for (int i = 0; i < 256; ++i) {
        const int j = i % 64;
        palette[3 * i] = static_cast<uint8_t>((j & 3) * 85);
        palette[3 * i + 1] = static_cast<uint8_t>(((j >> 2) & 3) * 85);
        palette[3 * i + 2] = static_cast<uint8_t>((j >> 4) * 85);
    }
    // A failed ASSERT leaves this helper only, and the calling test goes on. The macro also needs
    // a function that returns void.
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette), TAV_OK);
}

// An image of `type` with random pixels (and the lattice palette), and a second image holding the
// same pixels for the expected result.
struct ImagePair {
    // Only the first image is filled here. The second gets its pixels when Pixelize copies the
    // rows over, so a test must call that before comparing the two. The palette is likewise set on
    // the first image, which is where Pixelize reads it.
    ImagePair(int32_t type, int32_t width, int32_t height, uint32_t seed)
        : image(type, width, height), expected(type, width, height)
    {
        image.FillRandom(seed);
        if (type == TAV_PIX_PAL8) SetLatticePalette(image);
    }
    TestImage image, expected;
};

const std::array<bool, 3> kAllChannels = {true, true, true};

// --- Values on random images ------------------------------------------------------------------

struct Shape {
    const char* name;
    int32_t width, height;
    Roi roi;
    int32_t bw, bh;
};

// Each block must fit into its region, since the operation refuses larger ones with
// TAV_ERR_BAD_PARAM. Between them the shapes give blocks cut off at the right, at the bottom, at
// both and at neither; the last has block rows 5, 5 and 2 high.
const Shape kShapes[] = {
    // 10 x 5 with 4 x 2 blocks: block columns 4, 4, 2 wide, block rows 2, 2, 1 high.
    {"PartialBlocks", 14, 9, {3, 1, 12, 5}, 4, 2},
    {"OnePixelBlocks", 11, 4, {0, 0, 10, 3}, 1, 1},
    {"OneBlock", 9, 6, {1, 1, 7, 4}, 7, 4},
    {"OffByteEdges", 35, 8, {13, 2, 29, 7}, 5, 3},  // 17 x 6 from bit 5 of byte 1
    {"OneColumnOfTallBlocks", 6, 12, {2, 0, 4, 11}, 3, 5},
};

class PixelizeValues : public LibraryTestWithParam<std::tuple<int32_t, Shape>> {};

// The library works in place, so the reference has to be computed from the image before
// TavPixelize is called. The flags 1, 1, 1 match kAllChannels; for types other than colour the
// reference ignores them.
TEST_P(PixelizeValues, EveryBlockGetsItsValueAndNothingOutsideChanges)
{
    const auto& [type, shape] = GetParam();
    ImagePair pair(type, shape.width, shape.height, 17);
    pair.image.SetRoi(shape.roi.left, shape.roi.top, shape.roi.right, shape.roi.bottom);
    Pixelize(pair.image, pair.expected, shape.roi, shape.bw, shape.bh, kAllChannels);
    ASSERT_EQ(TavPixelize(pair.image, 1, 1, 1, shape.bw, shape.bh, nullptr), TAV_OK);
    EXPECT_TRUE(SamePixels(pair.image, pair.expected));
}

// Seven types with five shapes make 35 tests. A test name may hold only letters, digits and
// underscores and must be unique, which is why the shape names are single words joined to the
// type's name.
INSTANTIATE_TEST_SUITE_P(PixelTypes, PixelizeValues,
                         ::testing::Combine(::testing::Values(TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8,
                                                              TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_FLOAT,
                                                              TAV_PIX_GRAY16),
                                            ::testing::ValuesIn(kShapes)),
                         [](const auto& info) {
                             return std::string(PixelTypeName(std::get<0>(info.param))) +
                                    std::get<1>(info.param).name;
                         });

// --- Values by hand ---------------------------------------------------------------------------

struct BlockCase {
    // Both lists need width x height numbers. They are doubles so that one table can serve every
    // type: double holds 8-bit, 16-bit and float samples exactly.
    const char* name;
    int32_t type;
    int32_t width, height, bw, bh;
    std::vector<double> in, out;  // row by row; bilevel 0 or 1, palette indexes
};

// The stored sample is returned without rounding, as float to double is exact, so the test can
// compare for equality. For a palette image this is the index and not a colour, which lets a case
// tell apart entries of the same colour.
double ValueAt(const TestImage& image, int32_t x, int32_t y)
{
    switch (image.type()) {
    case TAV_PIX_BILEVEL: return image.Bit(x, y);
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return image.Get<uint16_t>(x, y);
    case TAV_PIX_FLOAT: return image.Get<float>(x, y);
    default: return image.Get<uint8_t>(x, y);
    }
}

class PixelizeBlocks : public LibraryTestWithParam<BlockCase> {};

// No region is set, so the expected list covers each pixel of the image. The palette cases count
// on the lattice palette, to which their indexes refer.
TEST_P(PixelizeBlocks, GiveTheDefinedValue)
{
    const BlockCase& c = GetParam();
    TestImage image(c.type, c.width, c.height);
    if (c.type == TAV_PIX_PAL8) SetLatticePalette(image);
    image.Fill([&](int32_t x, int32_t y, int32_t) { return c.in[y * c.width + x]; });
    ASSERT_EQ(TavPixelize(image, 1, 1, 1, c.bw, c.bh, nullptr), TAV_OK);
    for (int32_t y = 0; y < c.height; ++y)
        for (int32_t x = 0; x < c.width; ++x)
            EXPECT_EQ(ValueAt(image, x, y), c.out[y * c.width + x]) << "pixel " << x << ", " << y;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Floats just below 2147483648 are 128 apart, so 2147483647 rounds up to 2147483648. That is what
// a pixel reads back after its sample saturated at the largest 32-bit whole number and was
// converted to float again.
const double kInt32MaxAsFloat = static_cast<float>(2147483647);

// The values follow from sums and true pixel counts. In FourCounts, (10 + 20 + 40 + 50) / 4 = 30,
// (30 + 60) / 2 = 45, (70 + 80) / 2 = 75 and 90 / 1 = 90. In Gray16, 131070 / 4 = 32767.5 loses
// its half. In FloatSumBeyond32Bits, 7e9 / 4 = 1.75e9, which a float holds exactly. In
// PaletteLowestIndexOfTheColour, 130 mod 64 = 2 and 255 mod 64 = 63.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelizeBlocks,
    ::testing::Values(
        BlockCase{"MeanIsTruncated", TAV_PIX_GRAY8, 2, 1, 2, 1, {1, 2}, {1, 1}},
        // Block columns 4, 4 and 2 wide: the last divides by 2.
        BlockCase{"LastColumnDividesByItsWidth",
                  TAV_PIX_GRAY8,
                  10,
                  1,
                  4,
                  1,
                  {0, 0, 0, 4, 8, 8, 8, 9, 10, 11},
                  {1, 1, 1, 1, 8, 8, 8, 8, 10, 10}},
        // Block rows 2, 2 and 1 high: the last divides by 1.
        BlockCase{"LastRowDividesByItsHeight", TAV_PIX_GRAY8, 1, 5, 1, 2, {1, 2, 3, 5, 9}, {1, 1, 4, 4, 9}},
        // Full, right, bottom and corner blocks of 4, 2, 2 and 1 pixels.
        BlockCase{"FourCounts",
                  TAV_PIX_GRAY8,
                  3,
                  3,
                  2,
                  2,
                  {10, 20, 30, 40, 50, 60, 70, 80, 90},
                  {30, 30, 45, 30, 30, 45, 75, 75, 90}},
        BlockCase{"Gray12", TAV_PIX_GRAY12, 2, 1, 2, 1, {4095, 4094}, {4094, 4094}},
        BlockCase{"Gray16", TAV_PIX_GRAY16, 2, 2, 2, 2, {65535, 65534, 1, 0}, {32767, 32767, 32767, 32767}},
        BlockCase{
            "FloatFractionsAreDropped", TAV_PIX_FLOAT, 4, 1, 1, 1, {2.7, -2.7, 0.5, -0.5}, {2, -2, 0, 0}},
        // The samples are truncated before they are summed (-1 + -2), and the mean toward zero.
        BlockCase{"FloatMeanOfTruncatedSamples", TAV_PIX_FLOAT, 2, 1, 2, 1, {-1.9, -2.9}, {-1, -1}},
        BlockCase{"FloatSumBeyond32Bits",
                  TAV_PIX_FLOAT,
                  2,
                  2,
                  2,
                  2,
                  {2e9, 2e9, 2e9, 1e9},
                  {1.75e9, 1.75e9, 1.75e9, 1.75e9}},
        BlockCase{"FloatSaturatesAndNaNIsZero",
                  TAV_PIX_FLOAT,
                  5,
                  1,
                  1,
                  1,
                  {1e10, -1e10, kNaN, kInf, -kInf},
                  {kInt32MaxAsFloat, -2147483648.0, 0, kInt32MaxAsFloat, -2147483648.0}},
        BlockCase{"FloatNaNCountsAsZeroInTheMean", TAV_PIX_FLOAT, 2, 1, 2, 1, {kNaN, 5}, {2, 2}},
        // Left block 2 of 4 set (a tie: clear), right block 3 of 4 set.
        BlockCase{"BilevelHalfIsClear",
                  TAV_PIX_BILEVEL,
                  4,
                  2,
                  2,
                  2,
                  {1, 1, 1, 1, 0, 0, 1, 0},
                  {0, 0, 1, 1, 0, 0, 1, 1}},
        // Left block 4 of 9 set, right block 5 of 9.
        BlockCase{"BilevelOddBlocks",
                  TAV_PIX_BILEVEL,
                  6,
                  3,
                  3,
                  3,
                  {1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
                  {0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1}},
        // Each pixel takes the lowest index with its own colour.
        BlockCase{
            "PaletteLowestIndexOfTheColour", TAV_PIX_PAL8, 4, 1, 1, 1, {0, 64, 130, 255}, {0, 0, 2, 63}},
        // Mean of (0, 0, 0) and (255, 255, 255) is (127, 127, 127), nearest to (85, 85, 85): entry 21.
        BlockCase{"PaletteNearestToTheMean", TAV_PIX_PAL8, 2, 1, 2, 1, {0, 63}, {21, 21}}),
    [](const auto& info) { return info.param.name; });

class PixelizeBilevelMajority : public LibraryTestWithParam<std::pair<int32_t, bool>> {};

// One block covers the whole 32 x 32 image, so all pixels must come out alike. The set pixels are
// the first ones in row order: 512 fill exactly the upper 16 rows, and 513 add one pixel of the
// next. ASSERT stops at the first wrong pixel instead of reporting up to 1024.
TEST_P(PixelizeBilevelMajority, OfALargeBlockNeedsMoreThanHalf)
{
    const int32_t setPixels = GetParam().first;
    const bool expectSet = GetParam().second;
    TestImage image(TAV_PIX_BILEVEL, 32, 32);
    image.Fill([&](int32_t x, int32_t y, int32_t) { return y * 32 + x < setPixels ? 1 : 0; });
    ASSERT_EQ(TavPixelize(image, 0, 0, 0, 32, 32, nullptr), TAV_OK);
    for (int32_t y = 0; y < 32; ++y)
        for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(image.Bit(x, y), expectSet) << x << ", " << y;
}

// The two counts lie on either side of the threshold for 1024 pixels: 2 x 512 = 1024 is not more
// than 1024, while 2 x 513 = 1026 is.
INSTANTIATE_TEST_SUITE_P(OfOneThousandAndTwentyFour, PixelizeBilevelMajority,
                         ::testing::Values(std::pair{512, false}, std::pair{513, true}),
                         [](const auto& info) { return "Set" + std::to_string(info.param.first); });

// The sum is 65,536 x 65,535 = 4,294,901,760, above the largest signed 32-bit number, so a sum
// kept in one would come out wrong. The extra column forms a block of 1 x 256 sevens: 1792 / 256 =
// 7, whereas dividing by the full block's 65,536 would give 0.
TEST_F(PixelizeTest, FullScale16BitBlocksKeepTheirValue)
{
    // 65,536 samples of 65,535: the block sum is far beyond 32 bits.
    TestImage image(TAV_PIX_GRAY16, 257, 256);
    image.Fill([](int32_t x, int32_t, int32_t) { return x < 256 ? 65535 : 7; });
    ASSERT_EQ(TavPixelize(image, 0, 0, 0, 256, 256, nullptr), TAV_OK);
    for (int32_t y = 0; y < 256; ++y) {
        for (int32_t x = 0; x < 257; ++x)
            ASSERT_EQ(image.Get<uint16_t>(x, y), x < 256 ? 65535 : 7) << x << ", " << y;
    }
}

// --- Palette search ---------------------------------------------------------------------------

struct PaletteCase {
    const char* name;
    // These are laid over a palette that already holds the two source colours at entries 1 and 2.
    // A case must leave those two alone, or the block's mean would no longer be (200, 200, 200).
    std::vector<std::pair<int, std::array<uint8_t, 3>>> entries;  // all others black
    int32_t expected;
};

class PixelizePaletteSearch : public LibraryTestWithParam<PaletteCase> {};

TEST_P(PixelizePaletteSearch, ChoosesTheNearestLowestEntry)
{
    // A block of entries 1 and 2, (190, 200, 200) and (210, 200, 200): mean (200, 200, 200).
    const PaletteCase& c = GetParam();
    TestImage image(TAV_PIX_PAL8, 2, 1);
    uint8_t palette[768] = {};
    // Both source colours lie 10 from the mean in one component, a squared distance of 100. A
    // case's entry has to come closer than that to win, so neither source entry is ever the answer
    // here.
    const std::array<uint8_t, 3> a = {190, 200, 200}, b = {210, 200, 200};
    std::copy(a.begin(), a.end(), palette + 3);
    std::copy(b.begin(), b.end(), palette + 6);
    // Each entry takes three bytes, so entry 255 starts at byte 765 and fills the last three of
    // the 768.
    for (const auto& [index, colour] : c.entries)
        std::copy(colour.begin(), colour.end(), palette + 3 * index);
    ASSERT_EQ(TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette), TAV_OK);
    image.Set<uint8_t>(0, 0, 1);
    image.Set<uint8_t>(1, 0, 2);
    ASSERT_EQ(TavPixelize(image, 0, 0, 0, 2, 1, nullptr), TAV_OK);
    EXPECT_EQ(image.Get<uint8_t>(0, 0), c.expected);
    EXPECT_EQ(image.Get<uint8_t>(1, 0), c.expected);
}

// Squared distances decide: the ties are 1 against 1, NearerLaterEntryWins is 4 against 1, and
// LastEntryTakesPart is 75 against 1. ExactMatchAtEntryZero has two entries at distance 0, and the
// lower index must be kept, so a search that stops at an exact match still has to meet entry 0
// first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelizePaletteSearch,
    ::testing::Values(
        PaletteCase{"TieGoesToTheLowerIndex", {{3, {201, 200, 200}}, {4, {200, 199, 200}}}, 3},
        PaletteCase{
            "TieGoesToTheLowerIndexWhateverTheOrder", {{3, {200, 200, 199}}, {4, {201, 200, 200}}}, 3},
        PaletteCase{"NearerLaterEntryWins", {{3, {202, 200, 200}}, {200, {200, 201, 200}}}, 200},
        PaletteCase{"ExactMatchBeatsNearOnes", {{3, {201, 200, 200}}, {9, {200, 200, 200}}}, 9},
        PaletteCase{"ExactMatchAtEntryZero", {{0, {200, 200, 200}}, {5, {200, 200, 200}}}, 0},
        PaletteCase{"LastEntryTakesPart", {{5, {205, 205, 205}}, {255, {200, 200, 201}}}, 255}),
    [](const auto& info) { return info.param.name; });

// 21,845 x 3 = 65,535 is the last count whose sums a 16-bit index could address; 30,000 columns
// need 90,000. With one-pixel blocks the mean is the pixel's own colour, so index i must become
// the lowest entry of that colour, i mod 64: 200 becomes 8.
TEST_F(PixelizeTest, PaletteRegionsWiderThan21845BlockColumns)
{
    // 30,000 one-pixel blocks: three sums each are more than a 16-bit index reaches.
    TestImage image(TAV_PIX_PAL8, 30000, 2);
    image.FillRandom(23);
    SetLatticePalette(image);
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(TavPixelize(image, 0, 0, 0, 1, 1, nullptr), TAV_OK);
    const std::vector<uint8_t> after = image.Snapshot();
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], before[i] % 64) << "pixel " << i;
}

// --- Channel flags ----------------------------------------------------------------------------

class PixelizeChannels : public LibraryTestWithParam<std::array<bool, 3>> {};

// The third flag is passed as 7 to show that a nonzero value other than 1 also counts as set. The
// steps are expected for every combination, even with no component flagged: five region rows in
// block rows of two report 0, 0, 2, 2 and 4.
TEST_P(PixelizeChannels, OnlyFlaggedComponentsAreWritten)
{
    const std::array<bool, 3>& flags = GetParam();
    ImagePair pair(TAV_PIX_RGB24, 9, 7, 31);
    pair.image.SetRoi(1, 1, 7, 5);
    Pixelize(pair.image, pair.expected, Roi{1, 1, 7, 5}, 3, 2, flags);
    ProgressRecorder progress;
    ASSERT_EQ(TavPixelize(pair.image, flags[0], flags[1], flags[2] ? 7 : 0, 3, 2, progress), TAV_OK);
    EXPECT_TRUE(SamePixels(pair.image, pair.expected));
    EXPECT_EQ(progress.StepIndexes(), (std::vector<int32_t>{0, 0, 2, 2, 4}));
}

INSTANTIATE_TEST_SUITE_P(Flags, PixelizeChannels,
                         ::testing::Values(std::array{false, true, false}, std::array{true, false, true},
                                           std::array{false, false, false}, std::array{true, true, true}),
                         [](const auto& info) {
                             std::string name = "Channels";
                             for (bool f : info.param) name += f ? "1" : "0";
                             return name;
                         });

// The operation gets all flags off while the reference is computed with all of them on, so the
// images agree only if the flags are ignored for these types.
TEST_F(PixelizeTest, ChannelFlagsDoNotMatterForOtherTypes)
{
    for (int32_t type : {TAV_PIX_BILEVEL, TAV_PIX_GRAY8, TAV_PIX_PAL8, TAV_PIX_GRAY16, TAV_PIX_FLOAT}) {
        ImagePair pair(type, 10, 6, 41);
        Pixelize(pair.image, pair.expected, Roi{0, 0, 9, 5}, 3, 4, kAllChannels);
        ASSERT_EQ(TavPixelize(pair.image, 0, 0, 0, 3, 4, nullptr), TAV_OK);
        EXPECT_TRUE(SamePixels(pair.image, pair.expected)) << PixelTypeName(type);
    }
}

// --- Progress and notice ----------------------------------------------------------------------

TEST_F(PixelizeTest, AnnouncesThenReportsEveryRowWrittenWithItsBlockRow)
{
    TestImage image(TAV_PIX_GRAY8, 6, 9);
    image.FillRandom(3).SetRoi(1, 2, 4, 6);
    ProgressRecorder progress(0x7777);
    NoticeRecorder notices(image);
    ASSERT_EQ(TavPixelize(image, 0, 0, 0, 2, 2, progress), TAV_OK);

    ASSERT_EQ(notices.Ids(), (std::vector<int32_t>{TAV_ATTR_PIXELS_CHANGED}));
    EXPECT_EQ(notices.notices[0].a, 1);
    // Eight events are one START, one RANGE, five STEPs for region rows 2 to 6, and one END. The
    // count is asserted, not just expected, because the lines below index into the list.
    ASSERT_EQ(progress.events.size(), 8u);
    // The order numbers are compared across the two recorders: the change notice must come before
    // the first progress event.
    EXPECT_LT(notices.notices[0].order, progress.events[0].order);
    EXPECT_EQ(progress.events[0].code, TAV_PROGRESS_START);
    EXPECT_EQ(progress.events[0].c, 0x7777);
    EXPECT_EQ(progress.events[1].code, TAV_PROGRESS_RANGE);
    EXPECT_EQ(progress.events[1].a, 0);
    EXPECT_EQ(progress.events[1].b, 5);  // the number of rows
    // A step carries the first row of its block row, counted from the region's top and not from
    // the image's: both rows of the second block row report 2.
    EXPECT_EQ(progress.StepIndexes(), (std::vector<int32_t>{0, 0, 2, 2, 4}));
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
}

// The image is made anew with the same seed in each round, so the three snapshots can differ only
// through the form of the progress argument: no record, a record with a null procedure, and a
// procedure that is given no answer to stop with.
TEST_F(PixelizeTest, NoRecordAndNoProcedureBehaveAsAProcedureThatGoesOn)
{
    std::vector<std::vector<uint8_t>> results;
    for (int form = 0; form < 3; ++form) {
        TestImage image(TAV_PIX_GRAY8, 9, 5);
        image.FillRandom(4);
        const TavProgress noProcedure{nullptr, 99};
        int32_t status;
        if (form == 0) {
            status = TavPixelize(image, 0, 0, 0, 2, 2, nullptr);
        } else if (form == 1) {
            status = TavPixelize(image, 0, 0, 0, 2, 2, &noProcedure);
        } else {
            ProgressRecorder progress;
            status = TavPixelize(image, 0, 0, 0, 2, 2, progress);
        }
        EXPECT_EQ(status, TAV_OK);
        results.push_back(image.Snapshot());
    }
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(results[1], results[2]);
}

// --- Driver checks ----------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    int32_t type;
    int32_t blockWidth, blockHeight;  // against a 7 x 5 region
    int32_t status;
    // True where TAV_ATTR_PIXELS_CHANGED must be sent. This is separate from success: an
    // unsupported type is refused after the notice, a bad block size before it.
    bool announced;
};

class PixelizeChecks : public LibraryTestWithParam<CheckCase> {};

// Together the cases fix the order of the driver's steps: block size against the region, then the
// notice, then the type, then the progress events. Moving the type check ahead of the notice would
// fail Type7AfterTheNotice; moving it ahead of the size check would fail Type7WithBadBlockSize.
TEST_P(PixelizeChecks, RefuseOrAcceptBeforeAnyEvent)
{
    const CheckCase& c = GetParam();
    ImagePair pair(c.type, 9, 6, 5);
    pair.image.SetRoi(1, 1, 7, 5);
    const bool runs = c.status == TAV_OK;
    if (runs) {
        // The reference takes the sizes as the operation reads them, by their low 16 bits: 65537
        // becomes 1, -65536 + 3 becomes 3 and 0x7FFF0002 becomes 2.
        Pixelize(pair.image, pair.expected, Roi{1, 1, 7, 5}, c.blockWidth & 0xFFFF, c.blockHeight & 0xFFFF,
                 kAllChannels);
    } else {
        // With a limit of 0 rows this is a plain copy of the original, which is what a refused
        // call must leave behind.
        Pixelize(pair.image, pair.expected, Roi{1, 1, 7, 5}, 1, 1, kAllChannels, 0);
    }
    ProgressRecorder progress;
    NoticeRecorder notices(pair.image);
    EXPECT_EQ(TavPixelize(pair.image, 1, 1, 1, c.blockWidth, c.blockHeight, progress), c.status);
    EXPECT_TRUE(SamePixels(pair.image, pair.expected));
    EXPECT_EQ(notices.Count(TAV_ATTR_PIXELS_CHANGED, 1), c.announced ? 1 : 0);
    // The count above looks for the one notice expected; the total makes sure that no other kind
    // was sent with it.
    EXPECT_EQ(notices.notices.size(), c.announced ? 1u : 0u);
    EXPECT_EQ(progress.events.empty(), !runs);
}

// Against the 7 x 5 region, a width of 8 and a height of 6 are the first sizes too large, and 7 x
// 5 is the largest accepted. 65536 has its low 16 bits clear, so it is refused like a zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelizeChecks,
    ::testing::Values(CheckCase{"ZeroWidth", TAV_PIX_GRAY8, 0, 2, TAV_ERR_BAD_PARAM, false},
                      CheckCase{"ZeroHeight", TAV_PIX_GRAY8, 2, 0, TAV_ERR_BAD_PARAM, false},
                      CheckCase{"WiderThanTheRegion", TAV_PIX_GRAY8, 8, 2, TAV_ERR_BAD_PARAM, false},
                      CheckCase{"HigherThanTheRegion", TAV_PIX_GRAY8, 2, 6, TAV_ERR_BAD_PARAM, false},
                      CheckCase{"WidthReadIn16Bits", TAV_PIX_GRAY8, 65536, 2, TAV_ERR_BAD_PARAM, false},
                      CheckCase{"HeightReadIn16Bits", TAV_PIX_GRAY8, 2, 0x10000, TAV_ERR_BAD_PARAM, false},
                      CheckCase{"WidthOf65537IsOne", TAV_PIX_GRAY8, 65537, 2, TAV_OK, true},
                      CheckCase{"HighBitsIgnored", TAV_PIX_RGB24, -65536 + 3, 0x7FFF0002, TAV_OK, true},
                      CheckCase{"BlockOfTheWholeRegion", TAV_PIX_GRAY16, 7, 5, TAV_OK, true},
                      CheckCase{"Type7AfterTheNotice", TAV_PIX_TYPE7, 2, 2, TAV_ERR_BAD_TYPE, true},
                      CheckCase{"Type7WithBadBlockSize", TAV_PIX_TYPE7, 0, 2, TAV_ERR_BAD_PARAM, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(PixelizeTest, RefusesHandlesThatAreNotImages)
{
    ProgressRecorder progress;
    // The block sizes are zero as well, so this also fixes which error comes first: the handle is
    // checked before the sizes.
    EXPECT_EQ(TavPixelize(nullptr, 1, 1, 1, 0, 0, progress), TAV_ERR_BAD_IMAGE);
    TavImage destroyed = TavImgCreate(TAV_PIX_GRAY8, 4, 4);
    TavImgDestroy(destroyed);
    EXPECT_EQ(TavPixelize(destroyed, 1, 1, 1, 1, 1, progress), TAV_ERR_BAD_IMAGE);
    EXPECT_EQ(TavPixelize(reinterpret_cast<TavImage>(uintptr_t{0x12345}), 1, 1, 1, 1, 1, progress),
              TAV_ERR_BAD_IMAGE);
    // One recorder served all three calls, so a single check covers them.
    EXPECT_TRUE(progress.events.empty());
}

// --- Failures ---------------------------------------------------------------------------------

struct MemoryCase {
    const char* name;
    int32_t type;
    uint32_t heapFault;       // n-th heap allocation fails, or 0
    int32_t imageAllocFault;  // n-th TavImgAlloc fails, or 0
};

class PixelizeMemory : public LibraryTestWithParam<MemoryCase> {};

TEST_P(PixelizeMemory, NotObtainedChangesNothingAndSendsNothing)
{
    const MemoryCase& c = GetParam();
    TestImage image(c.type, 12, 5);
    image.FillRandom(9);
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    {
        // The faults live only in this inner block, and the snapshot and the recorder are made
        // before it. The test's own allocations are thus kept apart from those being counted, as
        // is the snapshot taken afterwards.
        HeapFault heap(c.heapFault);
        ImageAllocFault alloc(c.imageAllocFault);
        EXPECT_EQ(TavPixelize(image, 1, 1, 1, 5, 2, progress), TAV_ERR_NO_MEMORY);
    }
    EXPECT_EQ(image.Snapshot(), before);
    EXPECT_TRUE(progress.events.empty());
}

// The numbers must not exceed the allocations the operation makes for that type before it starts:
// with a larger one no allocation would fail, and the call would return TAV_OK instead of
// TAV_ERR_NO_MEMORY. Palette images are tested at three heap allocations, colour images at three
// TavImgAlloc calls.
INSTANTIATE_TEST_SUITE_P(Pieces, PixelizeMemory,
                         ::testing::Values(MemoryCase{"BilevelSums", TAV_PIX_BILEVEL, 1, 0},
                                           MemoryCase{"BilevelByteRow", TAV_PIX_BILEVEL, 2, 0},
                                           MemoryCase{"Gray8Sums", TAV_PIX_GRAY8, 1, 0},
                                           MemoryCase{"Gray12Sums", TAV_PIX_GRAY12, 1, 0},
                                           MemoryCase{"FloatSums", TAV_PIX_FLOAT, 1, 0},
                                           MemoryCase{"Gray16Sums", TAV_PIX_GRAY16, 1, 0},
                                           MemoryCase{"PaletteSums", TAV_PIX_PAL8, 1, 0},
                                           MemoryCase{"PaletteColourRow", TAV_PIX_PAL8, 2, 0},
                                           MemoryCase{"PaletteCopy", TAV_PIX_PAL8, 3, 0},
                                           MemoryCase{"Rgb24FirstSums", TAV_PIX_RGB24, 0, 1},
                                           MemoryCase{"Rgb24SecondSums", TAV_PIX_RGB24, 0, 2},
                                           MemoryCase{"Rgb24ThirdSums", TAV_PIX_RGB24, 0, 3}),
                         [](const auto& info) { return info.param.name; });

// A missing row or a stop: the block rows before are written, and of the current block row the
// rows written before (and, for a stop, the stopped row itself); the rest keeps its pixels.
struct InterruptCase {
    const char* name;
    int32_t type;
    // Counted from the region's top; the test adds roi.top before passing it on. Unlike failFetch,
    // it names a row and not a moment, so the failure comes when that row is first asked for,
    // which is while reading.
    int32_t failRow;    // region row never given, or -1
    int32_t failFetch;  // n-th row request refused, or 0
    int32_t stopStep;   // 1-based STEP answered with stopValue, or 0
    int32_t stopValue;
    int32_t status;
    int32_t rowsWritten;
};

class PixelizeInterrupted : public LibraryTestWithParam<InterruptCase> {};

// Requests are numbered from 1: 1 to 3 read the first block row, 4 to 6 write it, 7 to 9 read the
// second and 10 to 12 write it. Refusing request 5 therefore leaves one row written, and refusing
// 11 leaves four.
TEST_P(PixelizeInterrupted, LeavesWhatWasWrittenAndTheRestAsItWas)
{
    // Six region rows in block rows of three: requests read 0-2, write 0-2, read 3-5, write 3-5.
    const InterruptCase& c = GetParam();
    const Roi roi{2, 1, 12, 6};
    ImagePair pair(c.type, 15, 8, 12);
    pair.image.SetRoi(roi.left, roi.top, roi.right, roi.bottom);
    // The reference is made before any fault is set and before the operation changes the image.
    // Its row limit gives the state expected after an early end: complete up to rowsWritten,
    // original below.
    Pixelize(pair.image, pair.expected, roi, 4, 3, kAllChannels, c.rowsWritten);
    if (c.failRow >= 0) pair.image.FailRow(roi.top + c.failRow);
    if (c.failFetch > 0) pair.image.FailRowFetch(c.failFetch);
    ProgressRecorder progress;
    if (c.stopStep > 0) progress.Answer(c.stopStep, c.stopValue);

    EXPECT_EQ(TavPixelize(pair.image, 1, 1, 1, 4, 3, progress), c.status);
    EXPECT_TRUE(SamePixels(pair.image, pair.expected));
    // START and END must stay paired however the operation ends, so each is expected once after a
    // failure or a stop too.
    EXPECT_EQ(progress.Count(TAV_PROGRESS_START), 1);
    EXPECT_EQ(progress.Count(TAV_PROGRESS_END), 1);
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
    EXPECT_EQ(progress.Count(TAV_PROGRESS_STEP), c.rowsWritten);  // one per row written
}

// A stop takes effect after the row it answers, so stopping at step 4 leaves four rows.
// Rgb24StopsAtOne stops at the sixth and last step: all rows are written, yet the status is still
// TAV_ERR_CANCELLED.
INSTANTIATE_TEST_SUITE_P(
    Paths, PixelizeInterrupted,
    ::testing::Values(
        InterruptCase{"FirstRowNotRead", TAV_PIX_GRAY8, 0, 0, 0, 0, TAV_ERR_ROW_ACCESS, 0},
        InterruptCase{"SecondBlockRowNotRead", TAV_PIX_GRAY8, 4, 0, 0, 0, TAV_ERR_ROW_ACCESS, 3},
        InterruptCase{"SecondRowNotWritten", TAV_PIX_GRAY8, -1, 5, 0, 0, TAV_ERR_ROW_ACCESS, 1},
        InterruptCase{"FifthRowNotWritten", TAV_PIX_RGB24, -1, 11, 0, 0, TAV_ERR_ROW_ACCESS, 4},
        InterruptCase{"BilevelRowNotWritten", TAV_PIX_BILEVEL, -1, 4, 0, 0, TAV_ERR_ROW_ACCESS, 0},
        InterruptCase{"PaletteRowNotRead", TAV_PIX_PAL8, 5, 0, 0, 0, TAV_ERR_ROW_ACCESS, 3},
        InterruptCase{"StopAtFirstStep", TAV_PIX_GRAY8, -1, 0, 1, 1, TAV_ERR_CANCELLED, 1},
        // Grey, float and palette stop at any nonzero result ...
        InterruptCase{"Gray8StopsAtTwo", TAV_PIX_GRAY8, -1, 0, 2, 2, TAV_ERR_CANCELLED, 2},
        InterruptCase{"Gray16StopsAtMinusOne", TAV_PIX_GRAY16, -1, 0, 4, -1, TAV_ERR_CANCELLED, 4},
        InterruptCase{"FloatStopsAtTwo", TAV_PIX_FLOAT, -1, 0, 3, 2, TAV_ERR_CANCELLED, 3},
        InterruptCase{"PaletteStopsAtTwo", TAV_PIX_PAL8, -1, 0, 5, 2, TAV_ERR_CANCELLED, 5},
        // ... bilevel and colour only at 1.
        InterruptCase{"BilevelGoesOnAtTwo", TAV_PIX_BILEVEL, -1, 0, 2, 2, TAV_OK, 6},
        InterruptCase{"BilevelStopsAtOne", TAV_PIX_BILEVEL, -1, 0, 4, 1, TAV_ERR_CANCELLED, 4},
        InterruptCase{"Rgb24GoesOnAtTwo", TAV_PIX_RGB24, -1, 0, 1, 2, TAV_OK, 6},
        InterruptCase{"Rgb24StopsAtOne", TAV_PIX_RGB24, -1, 0, 6, 1, TAV_ERR_CANCELLED, 6}),
    [](const auto& info) { return info.param.name; });

// --- Full width (TavPixelizeFull) -----------------------------------------------------------

// The block means of float samples as the full-width form defines them, straight from the
// pixels: each block's samples summed in double precision, rows top to bottom and each left to
// right, divided by the block's pixel count, rounded to float.
std::vector<float> FloatBlockMeans(const TestImage& image, const Roi& roi, int32_t bw, int32_t bh)
{
    std::vector<float> out;
    for (int32_t y = roi.top; y <= roi.bottom; ++y) {
        for (int32_t x = roi.left; x <= roi.right; ++x) {
            // Rounding the distance from the region's corner down to a multiple of the block size
            // finds the block's start. With left 2, blocks of 4 and x = 19: 17 / 4 * 4 = 16, so x0
            // = 18. The block would end at 21 but is cut to the right edge 20, which makes it
            // three wide.
            const int32_t x0 = roi.left + (x - roi.left) / bw * bw, y0 = roi.top + (y - roi.top) / bh * bh;
            const int32_t x1 = std::min(x0 + bw - 1, roi.right), y1 = std::min(y0 + bh - 1, roi.bottom);
            // Double addition depends on its order, and the results are compared for equality, so
            // the row-by-row order is part of the definition. Summing in float would lose digits
            // and could overflow where the mean itself fits.
            double sum = 0;
            for (int32_t v = y0; v <= y1; ++v)
                for (int32_t u = x0; u <= x1; ++u) sum += image.Get<float>(u, v);
            // The ends are inclusive here, hence the + 1 in both factors. The quotient is rounded
            // to float once, at the very end.
            out.push_back(static_cast<float>(sum / ((x1 - x0 + 1) * (y1 - y0 + 1))));
        }
    }
    return out;
}

struct FullBlockCase {
    const char* name;
    std::vector<double> samples;  // one row
    int32_t blockWidth;
    // One value for each sample, in the same order; the test indexes it by pixel.
    std::vector<float> out;  // worked out by hand
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, it
// would print the struct as raw bytes.
void PrintTo(const FullBlockCase& c, std::ostream* out)
{
    *out << c.name;
}

class PixelizeFullFloat : public LibraryTestWithParam<FullBlockCase> {};

TEST_P(PixelizeFullFloat, BlocksTakeTheMeanOfTheFloatValues)
{
    const FullBlockCase& c = GetParam();
    const auto width = static_cast<int32_t>(c.samples.size());
    TestImage image(TAV_PIX_FLOAT, width, 1);
    image.Fill([&](int32_t x, int32_t, int32_t) { return c.samples[x]; });
    ASSERT_EQ(TavPixelizeFull(image, 0, 0, 0, c.blockWidth, 1, nullptr), TAV_OK);
    for (int32_t x = 0; x < width; ++x) {
        const float got = image.Get<float>(x, 0);
        // NaN is not equal to itself, so EXPECT_EQ would fail even where the result is the NaN
        // expected.
        if (std::isnan(c.out[x])) {
            EXPECT_TRUE(std::isnan(got)) << "pixel " << x << ": " << got;
        } else {
            EXPECT_EQ(got, c.out[x]) << "pixel " << x;
        }
    }
}

const float kFloatInf = std::numeric_limits<float>::infinity();
const float kFloatNaN = std::numeric_limits<float>::quiet_NaN();
// clang-format off
const FullBlockCase kFullBlockCases[] = {
    // Samples in [0, 1] keep their fractions: blocks of two and a last block of one.
    {"UnitRange", {0.25, 0.5, 0.125, 0.875, 0.75}, 2, {0.375f, 0.375f, 0.5f, 0.5f, 0.75f}},
    {"NegativeRange", {-1.5, -0.5, -2.0, -3.0}, 2, {-1.0f, -1.0f, -2.5f, -2.5f}},
    {"Constant", {0.3, 0.3, 0.3}, 3, {0.3f, 0.3f, 0.3f}},
    {"OneByOneKeepsEverySample", {2.7, -2.7, 1e-20}, 1, {2.7f, -2.7f, 1e-20f}},
    // A NaN makes its block NaN; an infinity its block that infinity; both infinities a NaN.
    {"NaNAndInfinities", {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0, kInf, -kInf, kInf},
     2, {kFloatNaN, kFloatNaN, kFloatInf, kFloatInf, kFloatNaN, kFloatNaN}},
    // The mean of two of the largest floats is the largest float, though their sum is not a float.
    {"SumBeyondTheFloats", {3.4e38, 3.4e38}, 2, {3.4e38f, 3.4e38f}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Cases, PixelizeFullFloat, ::testing::ValuesIn(kFullBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PixelizeTest, FullWidthFloatBlocksFollowTheirDefinitionOverARegion)
{
    TestImage image(TAV_PIX_FLOAT, 23, 13);
    image.FillRandom(21);
    const Roi roi{2, 1, 20, 11};
    image.SetRoi(roi.left, roi.top, roi.right, roi.bottom);
    // The snapshot and the expected means are both taken before the call, which overwrites the
    // samples they depend on.
    const std::vector<uint8_t> before = image.Snapshot();
    const std::vector<float> expected = FloatBlockMeans(image, roi, 4, 3);
    ProgressRecorder progress;
    ASSERT_EQ(TavPixelizeFull(image, 0, 0, 0, 4, 3, progress), TAV_OK);
    EXPECT_TRUE(SameOutside(image, before, roi.left, roi.top, roi.right, roi.bottom));
    // The expected means are stored for the region alone, row by row, so k has to advance in the
    // same order as the loops in FloatBlockMeans.
    size_t k = 0;
    for (int32_t y = roi.top; y <= roi.bottom; ++y)
        for (int32_t x = roi.left; x <= roi.right; ++x, ++k)
            ASSERT_EQ(image.Get<float>(x, y), expected[k]) << x << "," << y;
    // Eleven region rows in block rows of three: the last block row has two rows left, so 9
    // appears twice.
    EXPECT_EQ(progress.StepIndexes(), (std::vector<int32_t>{0, 0, 0, 3, 3, 3, 6, 6, 6, 9, 9}));
}

// 12-bit and 16-bit means of the whole samples are already full width: as TavPixelize gives them.
TEST_F(PixelizeTest, FullWidthGreyWordsAreThoseOfPixelize)
{
    for (const int32_t type : {TAV_PIX_GRAY12, TAV_PIX_GRAY16}) {
        // Both images get the same seed and region, so a difference can come only from the two
        // calls. The region is 17 wide with blocks of 3, which leaves a last column of 2 and tests
        // its divisor as well.
        TestImage full(type, 19, 7), ten(type, 19, 7);
        full.FillRandom(5).SetRoi(1, 1, 17, 6);
        ten.FillRandom(5).SetRoi(1, 1, 17, 6);
        ASSERT_EQ(TavPixelizeFull(full, 1, 1, 1, 3, 2, nullptr), TAV_OK);
        ASSERT_EQ(TavPixelize(ten, 1, 1, 1, 3, 2, nullptr), TAV_OK);
        EXPECT_TRUE(SamePixels(full, ten)) << PixelTypeName(type);
        // One block of 4095 and 4094 (12-bit) keeps the truncated mean of the whole samples.
        TestImage pair(type, 2, 1);
        // The samples 4095 and 4094 add up to 8189, and half of that is 4094.5, so 4094 shows that
        // the fraction is dropped and not rounded.
        pair.Fill([](int32_t x, int32_t, int32_t) { return 4095 - x; });
        ASSERT_EQ(TavPixelizeFull(pair, 1, 1, 1, 2, 1, nullptr), TAV_OK);
        EXPECT_EQ(pair.Get<uint16_t>(0, 0), 4094);
    }
}

}  // namespace
}  // namespace tavtest
