// filter_test.cpp - TavFilter, and what TavSharpen, TavBlur and TavFilter share: check values of
// the row workers and the direction codes, every filter on every pixel type against the
// definition on an untouched copy, float ranges, regions at the image's edge, the widest rows,
// progress, and every refusal and failure path of the entry points and the engine
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "filter_reference.h"
#include "kernel_catalogue.h"
#include "recorders.h"
#include "row_workers.h"
#include "tavenh32.h"
#include "test_image.h"

namespace tavtest {
namespace {

using FilterTest = LibraryTest;

// NaN samples stand in the check values with the result written out by hand, since std::trunc
// keeps NaN and the plain reference computation would not turn it into the 0 that Sobel, direction
// and lines must see.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// --- What a call computes, written from the definitions ----------------------------------------

// One call: a filter id, or sharpen or blur with a strength.
constexpr int32_t kSharpen = 0, kBlur = 1;  // below every filter id
// The id alone tells which entry point a case runs, so sharpen, blur and the filters share the
// same parameter lists and checks. A case written as {id} leaves the strength at 0, which Apply
// does not pass on for the filters.
struct Kind {
    int32_t id;  // kSharpen, kBlur or a TAV_FILTER_... id
    int32_t strength = 0;
};

// Sends a case to its entry point and hands back the status unchanged. Strength goes through as
// written, so nothing here hides a value the library should refuse.
int32_t Apply(const Kind& kind, TavImage image, const TavProgress* progress)
{
    switch (kind.id) {
    case kSharpen: return TavSharpen(image, kind.strength, progress);
    case kBlur: return TavBlur(image, kind.strength, progress);
    default: return TavFilter(image, kind.id, progress);
    }
}

// Makes the last part of a parameterised test's name. GoogleTest wants such names unique and free
// of punctuation, so the strength is part of the name for sharpen and blur: Sharpen7, Blur2.
std::string NameOf(const Kind& kind)
{
    // The order must follow the filter ids from TAV_FILTER_LAPLACE up, because the id less that
    // first one is the index. An id outside the table's span must not reach it, and a new filter
    // id needs its name in the same place here.
    static const char* const names[] = {"Laplace",  "Sobel",     "EdgeHorz",  "EdgeVert", "CompassN",
                                        "CompassW", "CompassNW", "Direction", "DiffN",    "DiffW",
                                        "DiffNW",   "LinesHorz", "LinesVert", "Lines"};
    if (kind.id == kSharpen) return "Sharpen" + std::to_string(kind.strength);
    if (kind.id == kBlur) return "Blur" + std::to_string(kind.strength);
    return names[kind.id - TAV_FILTER_LAPLACE];
}

// The response of each weighted-sum filter, from what it detects.
double Response(int32_t id, const Around& v)
{
    // The weights of each case add up to zero, so a flat neighbourhood gives 0: compass north has
    // 5 x 3 - 3 x 5, Laplace 8 - 8. Sobel, direction and lines take absolute values or angles and
    // are worked out in Expected; an id without a case here fails the test instead of passing as a
    // zero response.
    switch (id) {
    case TAV_FILTER_LAPLACE: return 8 * v.c - v.Eight();
    case TAV_FILTER_EDGE_HORZ: return (v.sw + v.s + v.se) - (v.nw + v.n + v.ne);
    case TAV_FILTER_EDGE_VERT: return (v.ne + v.e + v.se) - (v.nw + v.w + v.sw);
    case TAV_FILTER_COMPASS_N: return 5 * (v.nw + v.n + v.ne) - 3 * (v.w + v.e + v.sw + v.s + v.se);
    case TAV_FILTER_COMPASS_W: return 5 * (v.nw + v.w + v.sw) - 3 * (v.n + v.ne + v.e + v.s + v.se);
    case TAV_FILTER_COMPASS_NW: return 5 * (v.nw + v.n + v.w) - 3 * (v.ne + v.e + v.sw + v.s + v.se);
    case TAV_FILTER_DIFF_N: return v.n - v.s;
    case TAV_FILTER_DIFF_W: return v.w - v.e;
    case TAV_FILTER_DIFF_NW: return v.nw - v.se;
    case TAV_FILTER_LINES_HORZ: return (v.nw + v.n + v.ne) + (v.sw + v.s + v.se) - 2 * (v.w + v.c + v.e);
    case TAV_FILTER_LINES_VERT: return (v.nw + v.w + v.sw) + (v.ne + v.e + v.se) - 2 * (v.n + v.c + v.s);
    default: ADD_FAILURE() << "no response for " << id; return 0;
    }
}

// Compass and difference responses show zero as mid-range; the other weighted sums show
// top - response.
bool ShowsZeroAsMidRange(int32_t id)
{
    // Two spans are needed because the compass ids and the difference ids do not adjoin: the
    // direction filter lies between them. Both tests rely on the ids within each group being
    // consecutive.
    return (id >= TAV_FILTER_COMPASS_N && id <= TAV_FILTER_COMPASS_NW) ||
           (id >= TAV_FILTER_DIFF_N && id <= TAV_FILTER_DIFF_NW);
}

// Sobel and the line detector take float samples as integers, truncated toward zero.
Around Truncated(const Around& v)
{
    // The values are listed in the member order of Around, row by row with the centre fifth; a
    // swap would compile and quietly turn the gradient. Integer samples pass unchanged, so the
    // callers need not ask for the pixel type. Saturation of huge samples is not modelled here,
    // which is why those cases have literal results in FilterPatch.
    return {std::trunc(v.nw), std::trunc(v.n),  std::trunc(v.ne), std::trunc(v.w), std::trunc(v.c),
            std::trunc(v.e),  std::trunc(v.sw), std::trunc(v.s),  std::trunc(v.se)};
}

// Left column minus right column, so a brighter left side gives a positive Gx. A left column of 25
// beside zeros gives 25 + 2 x 25 + 25 = 100. Sobel drops the sign, but the direction code depends
// on it.
double SobelX(const Around& v)
{
    return (v.nw + 2 * v.w + v.sw) - (v.ne + 2 * v.e + v.se);
}
// Upper row minus lower row: a brighter top gives a positive Gy, a quarter turn when Gx is 0.
// Exchanging the rows would mirror the expected direction codes while leaving the Sobel results as
// they are.
double SobelY(const Around& v)
{
    return (v.nw + 2 * v.n + v.ne) - (v.sw + 2 * v.s + v.se);
}

// The direction code as the angle it stands for: counter-clockwise from +Gx, 127 x 2^(b - 8) at
// half a turn. The code comes from a table of rounded arctangents at steps of 1/100 of the
// tangent, with anchors a little off the exact quarters, so it may differ by up to 3 steps.
double IdealDirection(double gx, double gy, int32_t bits)
{
    // One step of the 8-bit code, scaled to the depth: 1 at 8 bits, 16 at 12 and 256 at 16.
    const double step = std::ldexp(1.0, bits - 8);
    // No gradient has no angle, and atan2(0, 0) would give 0, the code for +Gx. The definition
    // gives it the code of half a turn instead: 127, 2,047 or 32,767.
    if (gx == 0 && gy == 0) return std::ldexp(1.0, bits - 1) - 1;
    double angle = std::atan2(gy, gx);
    // atan2 answers between minus and plus pi, while codes count one full turn upward from 0. For
    // Gx 0 and Gy -10 the angle -pi/2 becomes 3 pi/2, which is 190.5 at 8 bits; the library's code
    // is 191, well within the tolerance.
    if (angle < 0) angle += 2 * std::numbers::pi;
    return angle / std::numbers::pi * 127 * step;
}
double DirectionTolerance(int32_t bits)
{
    // Three steps of the depth's own scale: 3 at 8 bits, 48 at 12 and 768 at 16. The comparison
    // does not wrap round, so a code near the top for an angle just above 0 still counts as wrong.
    return 3 * std::ldexp(1.0, bits - 8);
}
int32_t BitsOf(int32_t type)
{
    // Colour channels have 8 bits, and float images get their direction codes on the 8-bit scale
    // too, so both fall to the last choice together with 8-bit grey.
    return type == TAV_PIX_GRAY12 ? 12 : type == TAV_PIX_GRAY16 ? 16 : 8;
}

// The new value of sample (x, y, c), from the untouched copy.
double Expected(const Kind& kind, const TestImage& original, const SampleRange& range, int32_t x, int32_t y,
                int32_t c)
{
    // The neighbours are read from the copy at x - 1 to x + 1 and y - 1 to y + 1, so (x, y) must
    // not lie on the image's frame. FilteredAsExpected keeps to that by asking only for pixels
    // inside the interior.
    const bool colour = original.type() == TAV_PIX_RGB24;
    const Around v = At(original, x, y, c);
    // Sobel, direction and lines give 0..255 on float images, whatever their range.
    const double codeTop = range.isFloat ? 255 : range.top;
    switch (kind.id) {
    case kSharpen:
    case kBlur: {
        auto grey = [&](const Around& a, const SampleRange& r) {
            return kind.id == kSharpen ? Sharpened(a, kind.strength, r) : Blurred(a, kind.strength, r);
        };
        // A single-channel image is filtered on its own samples. For colour, sharpen and blur go
        // through the pixel's mean instead, and the channel's own neighbourhood v is left aside.
        if (!colour) return grey(v, range);
        return ByIntensity(original, x, y, c, [&](const Around& a) { return grey(a, range); });
    }
    // Limiting the magnitude before the subtraction keeps the result from going below 0: at 8 bits
    // a magnitude of 300 counts as 255 and gives 0, while 100 gives 155. Strong edges come out
    // dark on a bright ground.
    case TAV_FILTER_SOBEL: {
        const Around t = Truncated(v);
        return codeTop - std::min(std::fabs(SobelX(t)) + std::fabs(SobelY(t)), codeTop);
    }
    // The gradient is taken from whole numbers, as for Sobel, and the result is the unrounded
    // ideal angle. It therefore has to be compared with ToleranceOf and not for equality.
    case TAV_FILTER_DIRECTION: {
        const Around t = Truncated(v);
        return IdealDirection(SobelX(t), SobelY(t), BitsOf(original.type()));
    }
    // The horizontal and vertical line responses are added as absolute values, so that a bright
    // and a dark line count alike. A row of 60 between rows of 50 gives h = 300 - 360 = -60 and u
    // = 0, hence 195 at 8 bits.
    case TAV_FILTER_LINES: {
        const Around t = Truncated(v);
        const double h = (t.nw + t.n + t.ne) - 2 * (t.w + t.c + t.e) + (t.sw + t.s + t.se);
        const double u = (t.nw + t.w + t.sw) - 2 * (t.n + t.c + t.s) + (t.ne + t.e + t.se);
        return codeTop - std::min(std::fabs(h) + std::fabs(u), codeTop);
    }
    // The weighted sums need no truncation: on float images they stay on the float scale. Store
    // limits the result afterwards, so a 16-bit Laplace response of -10 makes 65,545 and is stored
    // as 65,535.
    default: {
        const double r = Response(kind.id, v);
        return Store(ShowsZeroAsMidRange(kind.id) ? r + range.middle : range.top - r, range);
    }
    }
}

// Zero asks for exact equality, which the other kinds reach because their sums are exact in double
// precision on the samples the tests use. Only direction codes, read from a rounded table, are
// given some room.
double ToleranceOf(const Kind& kind, int32_t type)
{
    return kind.id == TAV_FILTER_DIRECTION ? DirectionTolerance(BitsOf(type)) : 0;
}

// The pixel types the filters accept. Palette, bilevel and type 7 images are turned away, which
// FilterRefusal checks, so they must not be added here.
const int32_t kFilterTypes[] = {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_GRAY16, TAV_PIX_FLOAT};

// --- Direction codes and the arctangent table -------------------------------------------------

TEST_F(FilterTest, DirectionTableHoldsRoundedArctangents)
{
    // Entry i is the arctangent of i / 100 in steps of which 127 make half a turn. For i = 25 that
    // is 0.245 / pi x 127 = 9.9, rounded to 10; for i = 100, an eighth of a turn, 31.75 becomes
    // 32.
    int32_t table[tav::kDirectionTableSize];
    tav::FillDirectionTable(table);
    const std::pair<int, int32_t> checks[] = {{0, 0},   {10, 4},  {25, 10}, {50, 19},
                                              {75, 26}, {99, 32}, {100, 32}};
    for (const auto& [i, value] : checks) EXPECT_EQ(table[i], value) << "entry " << i;
}

// A gradient, the sample depth and the exact code it must give. These are the table's own codes
// and not ideal angles, so they also pin down how the table entries are joined to the quarter
// turns.
struct CodeCase {
    int32_t gx, gy, bits, code;
};

class DirectionCodes : public ::testing::TestWithParam<CodeCase> {};

TEST_P(DirectionCodes, GiveTheAngleOfTheGradient)
{
    const CodeCase& c = GetParam();
    // DirectionCode reads the table it is handed, so it has to be filled before the first call.
    // The test needs no image, only the two table functions.
    int32_t table[tav::kDirectionTableSize];
    tav::FillDirectionTable(table);
    EXPECT_EQ(tav::DirectionCode(c.gx, c.gy, table, c.bits), c.code);
}

// The gradients go once round the circle at 8 bits. Steeper than 45 degrees the table entry is
// taken back from the quarter: (5, 10) has the ratio 0.5, entry 19, and gives 63 - 19 = 44. (-10,
// -10) lies past the half turn: 127 + 32 = 159. The zero gradient shares 127 with the half turn.
INSTANTIATE_TEST_SUITE_P(
    CheckValues, DirectionCodes,
    ::testing::Values(CodeCase{10, 0, 8, 0}, CodeCase{10, 5, 8, 19}, CodeCase{10, 10, 8, 31},
                      CodeCase{5, 10, 8, 44}, CodeCase{0, 10, 8, 63}, CodeCase{-10, 10, 8, 95},
                      CodeCase{-10, 0, 8, 127}, CodeCase{-10, -10, 8, 159}, CodeCase{0, -10, 8, 191},
                      CodeCase{10, -10, 8, 223}, CodeCase{0, 0, 8, 127},
                      // 1023 - 32 x 16 and 16,383 - 32 x 256; 19 x 16 and 19 x 256.
                      CodeCase{10, 10, 12, 511}, CodeCase{10, 10, 16, 8191}, CodeCase{10, 5, 12, 304},
                      CodeCase{10, 5, 16, 4864}, CodeCase{0, 0, 12, 2047}, CodeCase{0, -10, 16, 49151}),
    [](const auto& info) {
        // A minus sign is not allowed in a GoogleTest name, so -10 is written M10. The depth is
        // part of the name because the same gradient occurs at several depths and names must not
        // repeat.
        auto n = [](int32_t v) { return v < 0 ? "M" + std::to_string(-v) : std::to_string(v); };
        return "Gx" + n(info.param.gx) + "Gy" + n(info.param.gy) + "Bits" + std::to_string(info.param.bits);
    });

TEST_F(FilterTest, DirectionCodesFollowTheAngleAllTheWayRound)
{
    int32_t table[tav::kDirectionTableSize];
    tav::FillDirectionTable(table);
    // The sweep covers all gradients from -60 to 60 in both directions, with the axes, the
    // diagonals and the zero gradient among them, so the joins between table sections are crossed
    // in every quadrant. The bounds are checked first, since a code outside 0..2^b - 1 would not
    // fit a sample of that depth.
    for (int32_t bits : {8, 12, 16}) {
        for (int32_t gy = -60; gy <= 60; ++gy) {
            for (int32_t gx = -60; gx <= 60; ++gx) {
                const int32_t code = tav::DirectionCode(gx, gy, table, bits);
                ASSERT_GE(code, 0);
                ASSERT_LE(code, (1 << bits) - 1);
                ASSERT_NEAR(code, IdealDirection(gx, gy, bits), DirectionTolerance(bits))
                    << "Gx " << gx << " Gy " << gy << " at " << bits << " bits";
            }
        }
    }
}

// --- Check values on a 3 x 3 image ---------------------------------------------------------------

// The centre pixel of a 3 x 3 image filtered alone.
struct PatchCase {
    // One hand-worked result. The nine samples are laid out as the image is, so the centre is the
    // fifth; the expected value is compared exactly, which also works for an infinite one but
    // could never work for NaN.
    const char* name;
    int32_t type;
    Kind kind;
    std::vector<double> samples;  // row-major
    double expected;
    // A float case that leaves these out runs with the range 0..0. The cases with huge Sobel and
    // direction samples do so, and their results must not depend on it.
    double rangeMin = 0, rangeMax = 0;  // float images
};

class FilterPatch : public LibraryTestWithParam<PatchCase> {};

// The centre is the one pixel in the region, but its eight neighbours outside the region are still
// read. The test thus shows both the filtered value and that those neighbours stay as they were.
TEST_P(FilterPatch, CentreGetsTheDefinedValue)
{
    const PatchCase& c = GetParam();
    TestImage image(c.type, 3, 3);
    image.Fill([&](int32_t x, int32_t y, int32_t) { return c.samples[static_cast<size_t>(3 * y + x)]; });
    // The range has to be in place before the call, because the float weighted sums take their
    // top, their middle and their limits from it.
    if (c.type == TAV_PIX_FLOAT) SetFloatRange(image, c.rangeMin, c.rangeMax);
    image.SetRoi(1, 1, 1, 1);
    // Taken after the samples, the range and the region are set, so that the comparison after the
    // call sees the filter's own changes and not those of the preparation.
    const std::vector<uint8_t> before = image.Snapshot();
    ASSERT_EQ(Apply(c.kind, image, nullptr), TAV_OK);
    EXPECT_EQ(image.Value(1, 1), c.expected);
    EXPECT_TRUE(SameOutside(image, before, 1, 1, 1, 1));
}

// Samples that make a given Sobel gradient: W or E moves Gx by twice its difference from the
// ground, N or S moves Gy.
std::vector<double> GradientPatch(int32_t gx, int32_t gy)
{
    // The ground of 100 cancels out, and the sample next to the centre has weight 2, so half the
    // wanted gradient is added: 20 puts 110 at W and gives 2 x (110 - 100) = 20; -10 puts 105 at
    // E. Odd gradients would lose 1 in the integer division, so use even ones, small enough for
    // 8-bit samples to hold the sum.
    std::vector<double> s(9, 100.0);
    s[gx >= 0 ? 3 : 5] += std::abs(gx) / 2;
    s[gy >= 0 ? 1 : 7] += std::abs(gy) / 2;
    return s;
}

std::vector<double> Flat(double v)
{
    return std::vector<double>(9, v);
}

// Short names for the case tables below. None of these kinds takes a strength, so the default of 0
// stands.
constexpr Kind kSobel{TAV_FILTER_SOBEL}, kDirection{TAV_FILTER_DIRECTION}, kLines{TAV_FILTER_LINES};
constexpr Kind kLaplace{TAV_FILTER_LAPLACE}, kDiffW{TAV_FILTER_DIFF_W};
constexpr int32_t kG8 = TAV_PIX_GRAY8, kG12 = TAV_PIX_GRAY12, kG16 = TAV_PIX_GRAY16, kF = TAV_PIX_FLOAT;
// Every sample lies in 0..1 with 1 left out, so truncation makes the whole patch 0. Sobel, lines
// and direction must then answer as on a flat area, although the samples differ.
const std::vector<double> kBelowOne{0.1, 0.9, 0.5, 0.99, 0, 0.7, 0.3, 0.6, 0.999};
// Each sample still fits a float, but the centre and its neighbours have opposite signs, so all
// terms of the Laplace sum pull the same way: 8 x 3e38 + 8 x 3e38 = 4.8e39, more than a float can
// hold.
const std::vector<double> kLargestOpposites{-3e38, -3e38, -3e38, -3e38, 3e38, -3e38, -3e38, -3e38, -3e38};

// clang-format off
INSTANTIATE_TEST_SUITE_P(CheckValues, FilterPatch, ::testing::Values(
    // Sobel: left column 75 on 0 is |Gx| = 300, limited to 255: 0; 25 is 100: 155.
    PatchCase{"Sobel300",               kG8,  kSobel,     {75, 0, 0, 75, 0, 0, 75, 0, 0}, 0},
    PatchCase{"Sobel100",               kG8,  kSobel,     {25, 0, 0, 25, 0, 0, 25, 0, 0}, 155},
    PatchCase{"Sobel100Gray12",         kG12, kSobel,     {25, 0, 0, 25, 0, 0, 25, 0, 0}, 3995},
    PatchCase{"Sobel100Gray16",         kG16, kSobel,     {0, 0, 25, 0, 0, 25, 0, 0, 25}, 65435},
    // Gradients made by the patch; codes of the direction table.
    PatchCase{"Direction20By10",        kG8,  kDirection, GradientPatch(20, 10),   19},
    PatchCase{"Direction10By10",        kG8,  kDirection, GradientPatch(10, 10),   31},
    PatchCase{"DirectionMinus10By10",   kG8,  kDirection, GradientPatch(-10, 10),  95},
    PatchCase{"DirectionMinus10By0",    kG8,  kDirection, GradientPatch(-10, 0),   127},
    PatchCase{"Direction0ByMinus10",    kG8,  kDirection, GradientPatch(0, -10),   191},
    PatchCase{"Direction10ByMinus10",   kG8,  kDirection, GradientPatch(10, -10),  223},
    PatchCase{"Direction10By10Gray12",  kG12, kDirection, GradientPatch(10, 10),   511},
    PatchCase{"Direction10By10Gray16",  kG16, kDirection, GradientPatch(10, 10),   8191},
    PatchCase{"Direction20By10Gray12",  kG12, kDirection, GradientPatch(20, 10),   304},
    PatchCase{"Direction20By10Gray16",  kG16, kDirection, GradientPatch(20, 10),   4864},
    PatchCase{"DirectionFloat",         kF,   kDirection, GradientPatch(-10, 10),  95, 0, 1},
    // Laplace responses of -10 and 10: 65,545 is limited to 65,535; 4,105 to 4,095.
    PatchCase{"LaplaceMinus10Gray16",   kG16, kLaplace,   {0, 10, 0, 0, 0, 0, 0, 0, 0},  65535},
    PatchCase{"Laplace10Gray16",        kG16, kLaplace,   {0, 70, 0, 0, 10, 0, 0, 0, 0}, 65525},
    PatchCase{"LaplaceMinus10Gray12",   kG12, kLaplace,   {0, 10, 0, 0, 0, 0, 0, 0, 0},  4095},
    // A bright line: |H| = 900, limited to 255; faint ones: 60.
    PatchCase{"BrightLine",             kG8,  kLines,     {50, 50, 50, 200, 200, 200, 50, 50, 50}, 0},
    PatchCase{"FaintLine",              kG8,  kLines,     {50, 50, 50, 60, 60, 60, 50, 50, 50},    195},
    PatchCase{"FaintLineGray16",        kG16, kLines,     {50, 60, 50, 50, 60, 50, 50, 60, 50},    65475},
    // Float weighted sums work within the float range; zero responses land mid-range.
    PatchCase{"DiffWFlatRange0To1",     kF,   kDiffW,     Flat(0.25), 0.5, 0, 1},
    PatchCase{"DiffWFlatRange100To200", kF,   kDiffW,     Flat(150),  150, 100, 200},
    PatchCase{"DiffWFlatSignedRange",   kF,   kDiffW,     Flat(0.5),  0,   -1, 1},
    PatchCase{"DiffWBelowTheMinimum",   kF,   kDiffW,     {0, 0, 0, 0, 0, 1, 0, 0, 0}, 0, 0, 1},
    PatchCase{"LaplaceFlatIsTheMaximum",kF,   kLaplace,   Flat(0.3),  1,   0, 1},
    PatchCase{"LaplaceNaNIsTheMaximum", kF,   kLaplace,   {0, 0, 0, 0, kNaN, 0, 0, 0, 0}, 10, 0, 10},
    PatchCase{"SharpenAboveTheMaximum", kF,   {kSharpen, 10}, Flat(300), 200, 0, 200},
    PatchCase{"BlurBelowTheMinimum",    kF,   {kBlur, 0},     Flat(-50), 0,   0, 200},
    // 1e39 - 16 x 3e38 is limited to -1e39, beyond any float: the nearest float is -infinity.
    PatchCase{"BeyondTheFloats",        kF,   kLaplace,   kLargestOpposites, -kInfinity, -1e39, 1e39},
    // Sobel, direction and lines take float samples as integers: truncated toward zero (-0.9
    // and 0.9 both count as 0), saturating, NaN as 0; they give 0..255 whatever the range.
    PatchCase{"SobelBelowOneIsFlat",    kF,   kSobel,     kBelowOne, 255, 0, 1},
    PatchCase{"LinesBelowOneIsFlat",    kF,   kLines,     kBelowOne, 255, 0, 1},
    PatchCase{"DirectionBelowOneIsFlat",kF,   kDirection, kBelowOne, 127, 0, 1},
    PatchCase{"SobelTruncatesToZero",   kF,   kSobel,     {-.9, 0, .9, -.9, 0, .9, -.9, 0, .9}, 255, -1, 1},
    PatchCase{"SobelHugeSamples",       kF,   kSobel,     {3e9, 0, -3e9, 3e9, 0, -3e9, 3e9, 0, -3e9}, 0},
    PatchCase{"SobelNaNCountsAsZero",   kF,   kSobel,     Flat(kNaN), 255, 0, 1},
    PatchCase{"LinesHugeNegativeCentre",kF,   kLines,     {0, 0, 0, 0, -1e10, 0, 0, 0, 0}, 0, -1e10, 0},
    PatchCase{"DirectionHugeSamples",   kF,   kDirection, {-3e9, -3e9, -3e9, 0, 0, 0, 3e9, 3e9, 3e9}, 191}),
    [](const auto& info) { return info.param.name; });
// clang-format on

// Flat areas: sharpen and blur keep the value; the others give their zero response.
struct FlatCase {
    Kind kind;
    // Expected values at each depth; the 8-bit one serves the colour image as well, channel by
    // channel.
    double gray8, gray12, gray16;  // kKeeps: the flat value itself
};
// Marks a filter that leaves flat areas alone. A negative number cannot be mistaken for a real
// expectation, since the flat results in the table lie between 0 and 65,535.
constexpr double kKeeps = -1;

class FilterFlat : public LibraryTestWithParam<FlatCase> {};

TEST_P(FilterFlat, GivesTheZeroResponseAtEveryBitDepth)
{
    const FlatCase& c = GetParam();
    struct Depth {
        int32_t type;
        double value, expected;
    };
    // The value of 0 in the colour row is not used: that image gets three different channel values
    // further down, so a mix-up between channels would show.
    const Depth depths[] = {{TAV_PIX_GRAY8, 100, c.gray8},
                            {TAV_PIX_GRAY12, 1000, c.gray12},
                            {TAV_PIX_GRAY16, 30000, c.gray16},
                            {TAV_PIX_RGB24, 0, c.gray8}};
    for (const Depth& d : depths) {
        TestImage image(d.type, 6, 5);
        // Sharpen and blur work on the mean of these, 353 / 3 cut to 117. A flat area keeps 117,
        // and each channel returns as x 117 / 117 = x, so the colour survives although the mean
        // was rounded.
        const double colour[3] = {100, 31, 222};
        image.Fill(
            [&](int32_t, int32_t, int32_t k) { return d.type == TAV_PIX_RGB24 ? colour[k] : d.value; });
        ASSERT_EQ(Apply(c.kind, image, nullptr), TAV_OK);
        for (int32_t k = 0; k < (d.type == TAV_PIX_RGB24 ? 3 : 1); ++k) {
            const double flat = d.type == TAV_PIX_RGB24 ? colour[k] : d.value;
            const double want = d.expected == kKeeps ? flat : d.expected;
            // The frame of the 6 x 5 image is never written and keeps the flat value, so only
            // columns 1 to 4 and rows 1 to 3 can show the zero response.
            for (int32_t y = 1; y <= 3; ++y)
                for (int32_t x = 1; x <= 4; ++x)
                    ASSERT_EQ(image.Value(x, y, k), want) << PixelTypeName(d.type) << " at " << x << "," << y;
        }
    }
}

// The expectations fall into groups: the responses shown from the middle give 128, 2,048 and
// 32,768; those subtracted from the top give the top itself; direction gives its code for no
// gradient, one less than the middle.
INSTANTIATE_TEST_SUITE_P(Kinds, FilterFlat,
                         ::testing::Values(FlatCase{{kSharpen, 7}, kKeeps, kKeeps, kKeeps},
                                           FlatCase{{kBlur, 2}, kKeeps, kKeeps, kKeeps},
                                           FlatCase{{TAV_FILTER_LAPLACE}, 255, 4095, 65535},
                                           FlatCase{{TAV_FILTER_SOBEL}, 255, 4095, 65535},
                                           FlatCase{{TAV_FILTER_EDGE_HORZ}, 255, 4095, 65535},
                                           FlatCase{{TAV_FILTER_EDGE_VERT}, 255, 4095, 65535},
                                           FlatCase{{TAV_FILTER_COMPASS_N}, 128, 2048, 32768},
                                           FlatCase{{TAV_FILTER_COMPASS_W}, 128, 2048, 32768},
                                           FlatCase{{TAV_FILTER_COMPASS_NW}, 128, 2048, 32768},
                                           FlatCase{{TAV_FILTER_DIRECTION}, 127, 2047, 32767},
                                           FlatCase{{TAV_FILTER_DIFF_N}, 128, 2048, 32768},
                                           FlatCase{{TAV_FILTER_DIFF_W}, 128, 2048, 32768},
                                           FlatCase{{TAV_FILTER_DIFF_NW}, 128, 2048, 32768},
                                           FlatCase{{TAV_FILTER_LINES_HORZ}, 255, 4095, 65535},
                                           FlatCase{{TAV_FILTER_LINES_VERT}, 255, 4095, 65535},
                                           FlatCase{{TAV_FILTER_LINES}, 255, 4095, 65535}),
                         [](const auto& info) { return NameOf(info.param.kind); });

// --- Every filter on every pixel type --------------------------------------------------------

struct DefinitionCase {
    int32_t type;
    Kind kind;
};

// Crosses the accepted pixel types with the filters, counting ids from Laplace to Lines. Sharpen
// and blur are not among them, as their ids lie below that span.
std::vector<DefinitionCase> EveryFilterOnEveryType()
{
    std::vector<DefinitionCase> cases;
    for (int32_t type : kFilterTypes)
        for (int32_t id = TAV_FILTER_LAPLACE; id <= TAV_FILTER_LINES; ++id) cases.push_back({type, {id}});
    return cases;
}

class FilterDefinition : public LibraryTestWithParam<DefinitionCase> {};

// Colour images are filtered channel by channel, the kinds without a kernel included. The
// expected values come from an untouched copy, so a result that used an already filtered
// neighbour shows up.
TEST_P(FilterDefinition, EveryPixelFromItsUnfilteredNeighbours)
{
    const int32_t type = GetParam().type;
    const Kind kind = GetParam().kind;
    // Two images filled from the same seed are equal sample by sample: one is filtered in place,
    // the other remains as the source of the expected values. Any change to the filling must be
    // made to both.
    TestImage image(type, 10, 8), original(type, 10, 8);
    FillForFilters(image, 55);
    FillForFilters(original, 55);
    if (type == TAV_PIX_FLOAT) {
        // The random float samples run from -300 to 300, so this narrower range makes results hit
        // both limits. Both images need it: the library reads it from the image, the reference
        // from the original.
        SetFloatRange(image, -150, 250);
        SetFloatRange(original, -150, 250);
    }
    // The region keeps clear of the frame on all sides, so its 6 x 4 pixels are all filtered, and
    // the pixels around them are compared with the original to show that nothing else was written.
    image.SetRoi(2, 2, 7, 5);
    const SampleRange range = RangeOf(original);
    ASSERT_EQ(Apply(kind, image, nullptr), TAV_OK);
    EXPECT_TRUE(FilteredAsExpected(
        image, original, InteriorOf(image, 2, 2, 7, 5),
        [&](int32_t x, int32_t y, int32_t c) { return Expected(kind, original, range, x, y, c); },
        ToleranceOf(kind, type)));
}

INSTANTIATE_TEST_SUITE_P(PixelTypes, FilterDefinition, ::testing::ValuesIn(EveryFilterOnEveryType()),
                         [](const auto& info) {
                             return std::string(PixelTypeName(info.param.type)) + NameOf(info.param.kind);
                         });

// The whole image as the region: its outermost frame is read but stays as it was.
TEST_F(FilterTest, SobelOnASceneMatchesIndependentGradients)
{
    TestImage image(TAV_PIX_GRAY8, 80, 60), original(TAV_PIX_GRAY8, 80, 60);
    image.FillScene(3);
    original.FillScene(3);
    ASSERT_EQ(TavFilter(image, TAV_FILTER_SOBEL, nullptr), TAV_OK);
    EXPECT_TRUE(FilteredAsExpected(
        image, original, InteriorOf(image, 0, 0, 79, 59), [&](int32_t x, int32_t y, int32_t) {
            // The gradients are formed here from integers, without Around or SobelX, so an error
            // in the shared reference cannot hide the same error in the library.
            auto p = [&](int32_t dx, int32_t dy) { return int32_t{original.Get<uint8_t>(x + dx, y + dy)}; };
            const int32_t gx = (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1)) - (p(1, -1) + 2 * p(1, 0) + p(1, 1));
            const int32_t gy = (p(-1, -1) + 2 * p(0, -1) + p(1, -1)) - (p(-1, 1) + 2 * p(0, 1) + p(1, 1));
            return 255 - std::min(255, std::abs(gx) + std::abs(gy));
        }));
}

TEST_F(FilterTest, OnePixelRegionChangesThatPixelFromItsNeighbours)
{
    TestImage image(TAV_PIX_GRAY8, 9, 7);
    image.FillRandom(12).SetRoi(4, 3, 4, 3);
    const std::vector<uint8_t> before = image.Snapshot();
    int32_t neighbours = 0;
    for (int32_t y = 2; y <= 4; ++y)
        for (int32_t x = 3; x <= 5; ++x)
            if (x != 4 || y != 3) neighbours += image.Get<uint8_t>(x, y);
    ASSERT_EQ(TavBlur(image, 10, nullptr), TAV_OK);
    // At strength 10 blur gives the centre the weight 10 - 10 = 0 and divides by 18 - 10 = 8,
    // which leaves the plain mean of the neighbours. The sum is not negative, so integer division
    // truncates just as the filter does: 1,003 gives 125.
    EXPECT_EQ(image.Get<uint8_t>(4, 3), neighbours / 8);
    EXPECT_TRUE(SameOutside(image, before, 4, 3, 4, 3));
}

// Rows of 65,534 and 65,535 pixels: their buffers of w + 2 samples are sized in 32 bits.
struct WideCase {
    // A pixel type, a row width and the kind to run. The widths matter because w + 2 comes to
    // 65,536 and 65,537, both beyond what 16 bits hold; a size cut to 16 bits would leave almost
    // no buffer.
    int32_t type;
    int32_t width;
    Kind kind;
};

class FilterWidestRows : public LibraryTestWithParam<WideCase> {};

TEST_P(FilterWidestRows, AreFilteredToTheirEnd)
{
    const WideCase& c = GetParam();
    // Three rows are the least that leaves one to filter. The middle row alone changes, from
    // column 1 to column w - 2, and the two outer rows serve as neighbours.
    TestImage image(c.type, c.width, 3), original(c.type, c.width, 3);
    FillForFilters(image, 8);
    FillForFilters(original, 8);
    const SampleRange range = RangeOf(original);
    ASSERT_EQ(Apply(c.kind, image, nullptr), TAV_OK);
    // No tolerance is passed, so the results must match exactly. A direction case added to the
    // list would need ToleranceOf here.
    EXPECT_TRUE(FilteredAsExpected(
        image, original, InteriorOf(image, 0, 0, c.width - 1, 2),
        [&](int32_t x, int32_t y, int32_t k) { return Expected(c.kind, original, range, x, y, k); }));
}

INSTANTIATE_TEST_SUITE_P(Widths, FilterWidestRows,
                         ::testing::Values(WideCase{TAV_PIX_GRAY8, 65534, {TAV_FILTER_LAPLACE}},
                                           WideCase{TAV_PIX_GRAY8, 65535, {TAV_FILTER_LAPLACE}},
                                           WideCase{TAV_PIX_RGB24, 65534, {TAV_FILTER_DIFF_NW}},
                                           WideCase{TAV_PIX_RGB24, 65535, {kSharpen, 6}},
                                           WideCase{TAV_PIX_GRAY16, 65535, {TAV_FILTER_SOBEL}},
                                           WideCase{TAV_PIX_FLOAT, 65535, {TAV_FILTER_COMPASS_W}}),
                         [](const auto& info) {
                             return std::string(PixelTypeName(info.param.type)) +
                                    std::to_string(info.param.width) + NameOf(info.param.kind);
                         });

// --- Progress -------------------------------------------------------------------------------

TEST_F(FilterTest, ReportsTheWidenedRowsAndAStepBeforeEachRow)
{
    TestImage image(TAV_PIX_GRAY8, 8, 30);
    // Region rows 10 to 20 need the rows next to them, so the range reported is 9 to 21, while the
    // steps name only the eleven rows that are written.
    image.FillRandom(2).SetRoi(2, 10, 5, 20);
    ProgressRecorder progress(0x77);
    NoticeRecorder notices(image);
    ASSERT_EQ(TavFilter(image, TAV_FILTER_EDGE_VERT, progress), TAV_OK);

    // The first events are read by index below, so a shorter list has to end the test here instead
    // of being read past its end.
    ASSERT_GE(progress.events.size(), 3u);
    EXPECT_EQ(progress.events[0].code, TAV_PROGRESS_START);
    // The value given to the recorder comes back with START, which shows that the caller's own
    // data reaches its procedure.
    EXPECT_EQ(progress.events[0].c, 0x77);
    const Entry& range = progress.events[1];
    EXPECT_EQ((std::vector<int64_t>{range.code, range.a, range.b, range.c}),
              (std::vector<int64_t>{TAV_PROGRESS_RANGE, 9, 21, 0}));
    std::vector<int32_t> rows;
    for (int32_t y = 10; y <= 20; ++y) rows.push_back(y);
    EXPECT_EQ(progress.StepIndexes(), rows);
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
    EXPECT_EQ(progress.Count(TAV_PROGRESS_END), 1);
    EXPECT_TRUE(notices.notices.empty()) << "the filters announce nothing";
}

// A step answered with 1 stops before its row is written; any other answer goes on.
struct AnswerCase {
    const char* name;
    // Steps are counted from 1 and each comes before its row is written, so a stop at the fourth
    // step leaves three rows done.
    int step;  // 1-based STEP answered with `value`, 0 for every step
    int32_t value;
    int32_t status;
    int32_t rowsDone;
};

class FilterAnswers : public LibraryTestWithParam<AnswerCase> {};

TEST_P(FilterAnswers, StopOnlyAtExactlyOne)
{
    const AnswerCase& c = GetParam();
    const Kind kind{TAV_FILTER_COMPASS_NW};
    TestImage image(TAV_PIX_GRAY8, 7, 9), original(TAV_PIX_GRAY8, 7, 9);
    image.FillRandom(4).SetRoi(1, 1, 5, 7);
    original.FillRandom(4);
    ProgressRecorder progress;
    if (c.step > 0)
        progress.Answer(c.step, c.value);
    else
        progress.AnswerAll(c.value);
    EXPECT_EQ(Apply(kind, image, progress), c.status);
    const SampleRange range = RangeOf(original);
    // The region starts at row 1, so the number of finished rows is also the last filtered row.
    // With 0 the interior ends above its start and holds no pixel, and the whole image is then
    // required to be unchanged.
    EXPECT_TRUE(FilteredAsExpected(
        image, original, InteriorOf(image, 1, 1, 5, c.rowsDone),
        [&](int32_t x, int32_t y, int32_t k) { return Expected(kind, original, range, x, y, k); }));
    // The step that is answered with 1 has itself been sent, so it counts: 4 for a stop at the
    // fourth. Otherwise all seven region rows announce themselves. END follows in both cases, so a
    // caller can close its display after a cancelled call too.
    EXPECT_EQ(progress.StepIndexes().size(), static_cast<size_t>(c.step > 0 && c.value == 1 ? c.step : 7));
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
}

INSTANTIATE_TEST_SUITE_P(Answers, FilterAnswers,
                         ::testing::Values(AnswerCase{"OneAtTheFirstStep", 1, 1, TAV_ERR_CANCELLED, 0},
                                           AnswerCase{"OneAtTheFourthStep", 4, 1, TAV_ERR_CANCELLED, 3},
                                           AnswerCase{"TwoAtEveryStep", 0, 2, TAV_OK, 7},
                                           AnswerCase{"MinusOneAtEveryStep", 0, -1, TAV_OK, 7}),
                         [](const auto& info) { return info.param.name; });

TEST_F(FilterTest, NoRecordAndNoProcedureGiveTheSameImage)
{
    // Three ways of calling on equal images: no record at all, a record whose procedure is null,
    // and a working recorder. Sharpening must give the same pixels each time, so progress
    // reporting has no influence on the result.
    std::vector<std::vector<uint8_t>> results;
    for (int form = 0; form < 3; ++form) {
        TestImage image(TAV_PIX_RGB24, 9, 6);
        image.FillRandom(6);
        const TavProgress noProcedure{nullptr, 5};
        ProgressRecorder recorder;
        const TavProgress* progress = form == 0 ? nullptr : form == 1 ? &noProcedure : recorder.record();
        EXPECT_EQ(TavSharpen(image, 3, progress), TAV_OK);
        results.push_back(image.Snapshot());
        if (form < 2) {
            EXPECT_TRUE(recorder.events.empty());
        }
    }
    EXPECT_EQ(results[0], results[2]);
    EXPECT_EQ(results[1], results[2]);
}

// --- Refusals -------------------------------------------------------------------------------

enum class Handle { Null, Destroyed, Garbage, Image };

// A handle to pass, the type of the real image beside it, the call and its status. The call is a
// plain function pointer, so the lambdas in the list must not capture anything.
struct RefusalCase {
    const char* name;
    Handle handle;
    int32_t type;  // of the image
    int32_t (*call)(TavImage, const TavProgress*);
    int32_t status;
};

class FilterRefusal : public LibraryTestWithParam<RefusalCase> {};

TEST_P(FilterRefusal, SendsNothingAndChangesNothing)
{
    const RefusalCase& c = GetParam();
    ProgressRecorder progress;
    // A real image exists in every case, even when another handle is passed. The checks for
    // notices and changed pixels then also cover a call that should not have touched it.
    TestImage image(c.type, 5, 5);
    image.FillRandom(9);
    const std::vector<uint8_t> before = image.Snapshot();
    NoticeRecorder notices(image);
    TavImage handle = image.handle();
    if (c.handle == Handle::Null) handle = nullptr;
    if (c.handle == Handle::Garbage) handle = reinterpret_cast<TavImage>(uintptr_t{0x4321});
    // The handle was valid once, but its image is gone before the call. The library has to notice
    // this and answer as for a null handle.
    if (c.handle == Handle::Destroyed) {
        handle = TavImgCreate(TAV_PIX_GRAY8, 5, 5);
        TavImgDestroy(handle);
    }
    EXPECT_EQ(c.call(handle, progress), c.status);
    EXPECT_TRUE(progress.events.empty());
    EXPECT_TRUE(notices.notices.empty());
    EXPECT_EQ(image.Snapshot(), before);
}

// The names with two faults fix the order of the checks: first the handle, then the pixel type,
// then the strength or id. A null image with strength 11 is a bad image, a palette image with
// strength 11 a bad type, and only an accepted image gets as far as a bad parameter.
INSTANTIATE_TEST_SUITE_P(
    Checks, FilterRefusal,
    ::testing::Values(
        RefusalCase{"NullSharpenWithBadStrength", Handle::Null, TAV_PIX_GRAY8,
                    [](TavImage i, const TavProgress* p) { return TavSharpen(i, 11, p); }, TAV_ERR_BAD_IMAGE},
        RefusalCase{"NullBlurWithBadStrength", Handle::Null, TAV_PIX_GRAY8,
                    [](TavImage i, const TavProgress* p) { return TavBlur(i, 99, p); }, TAV_ERR_BAD_IMAGE},
        RefusalCase{"NullFilterWithBadId", Handle::Null, TAV_PIX_GRAY8,
                    [](TavImage i, const TavProgress* p) { return TavFilter(i, 5, p); }, TAV_ERR_BAD_IMAGE},
        RefusalCase{"DestroyedImage", Handle::Destroyed, TAV_PIX_GRAY8,
                    [](TavImage i, const TavProgress* p) { return TavFilter(i, TAV_FILTER_SOBEL, p); },
                    TAV_ERR_BAD_IMAGE},
        RefusalCase{"GarbageHandle", Handle::Garbage, TAV_PIX_GRAY8,
                    [](TavImage i, const TavProgress* p) { return TavBlur(i, 3, p); }, TAV_ERR_BAD_IMAGE},
        RefusalCase{"PaletteBeforeBadStrength", Handle::Image, TAV_PIX_PAL8,
                    [](TavImage i, const TavProgress* p) { return TavSharpen(i, 11, p); }, TAV_ERR_BAD_TYPE},
        RefusalCase{"PaletteBeforeBadId", Handle::Image, TAV_PIX_PAL8,
                    [](TavImage i, const TavProgress* p) { return TavFilter(i, 20, p); }, TAV_ERR_BAD_TYPE},
        RefusalCase{"BilevelBlur", Handle::Image, TAV_PIX_BILEVEL,
                    [](TavImage i, const TavProgress* p) { return TavBlur(i, 5, p); }, TAV_ERR_BAD_TYPE},
        RefusalCase{"BilevelFilter", Handle::Image, TAV_PIX_BILEVEL,
                    [](TavImage i, const TavProgress* p) { return TavFilter(i, TAV_FILTER_LINES, p); },
                    TAV_ERR_BAD_TYPE},
        RefusalCase{"Type7Sharpen", Handle::Image, TAV_PIX_TYPE7,
                    [](TavImage i, const TavProgress* p) { return TavSharpen(i, 1, p); }, TAV_ERR_BAD_TYPE},
        RefusalCase{"SharpenStrength11", Handle::Image, TAV_PIX_GRAY8,
                    [](TavImage i, const TavProgress* p) { return TavSharpen(i, 11, p); }, TAV_ERR_BAD_PARAM},
        RefusalCase{"BlurStrength11", Handle::Image, TAV_PIX_GRAY16,
                    [](TavImage i, const TavProgress* p) { return TavBlur(i, 11, p); }, TAV_ERR_BAD_PARAM},
        // Only the low 16 bits count: 65,547 is 11, -1 is 65,535.
        RefusalCase{"SharpenLow16Is11", Handle::Image, TAV_PIX_RGB24,
                    [](TavImage i, const TavProgress* p) { return TavSharpen(i, 65547, p); },
                    TAV_ERR_BAD_PARAM},
        RefusalCase{"BlurMinusOne", Handle::Image, TAV_PIX_FLOAT,
                    [](TavImage i, const TavProgress* p) { return TavBlur(i, -1, p); }, TAV_ERR_BAD_PARAM},
        RefusalCase{"FilterId5", Handle::Image, TAV_PIX_GRAY8,
                    [](TavImage i, const TavProgress* p) { return TavFilter(i, 5, p); }, TAV_ERR_BAD_PARAM},
        RefusalCase{"FilterId20", Handle::Image, TAV_PIX_GRAY12,
                    [](TavImage i, const TavProgress* p) { return TavFilter(i, 20, p); }, TAV_ERR_BAD_PARAM},
        RefusalCase{"FilterIdMinus1", Handle::Image, TAV_PIX_RGB24,
                    [](TavImage i, const TavProgress* p) { return TavFilter(i, -1, p); }, TAV_ERR_BAD_PARAM}),
    [](const auto& info) { return info.param.name; });

TEST_F(FilterTest, StrengthIsReadFromTheLow16Bits)
{
    // The plus sign turns each lambda into a function pointer. Without it the two would have
    // different types and could not share one list.
    for (auto* run : {+[](TavImage i, int32_t s) { return TavSharpen(i, s, nullptr); },
                      +[](TavImage i, int32_t s) { return TavBlur(i, s, nullptr); }}) {
        TestImage wide(TAV_PIX_GRAY8, 6, 6), plain(TAV_PIX_GRAY8, 6, 6);
        wide.FillRandom(3);
        plain.FillRandom(3);
        // 65,541 is 65,536 + 5, so its low 16 bits are 5. It has to succeed and give the same
        // image as a plain 5, where a test of the full number would refuse it.
        ASSERT_EQ(run(wide, 65541), TAV_OK);
        ASSERT_EQ(run(plain, 5), TAV_OK);
        EXPECT_EQ(wide.Snapshot(), plain.Snapshot());
    }
}

// --- Failures -------------------------------------------------------------------------------

TEST_F(FilterTest, TooSmallRectanglesAreRefusedWithoutEvents)
{
    struct Case {
        const char* name;
        int32_t width, height;
        int32_t left, top, right, bottom;
    };
    // In each case nothing is left once the image's frame is taken off the region. Two columns
    // leave 1 to 0; a region in column 5 of a six-wide image would have to end at column 4, before
    // it starts. The size of the image alone does not decide: a 6 x 6 image is refused when the
    // region lies on its edge.
    const Case cases[] = {{"TwoPixelsWide", 2, 6, 0, 0, 1, 5},
                          {"TwoPixelsHigh", 7, 2, 0, 0, 6, 1},
                          {"OnePixelWideOnTheLeftEdge", 6, 6, 0, 1, 0, 4},
                          {"OnePixelWideOnTheRightEdge", 6, 6, 5, 1, 5, 4},
                          {"OnePixelHighOnTheBottomEdge", 6, 6, 1, 5, 4, 5}};
    for (const Case& c : cases) {
        TestImage image(TAV_PIX_GRAY8, c.width, c.height);
        image.FillRandom(1).SetRoi(c.left, c.top, c.right, c.bottom);
        const std::vector<uint8_t> before = image.Snapshot();
        ProgressRecorder progress;
        NoticeRecorder notices(image);
        EXPECT_EQ(TavFilter(image, TAV_FILTER_LAPLACE, progress), TAV_ERR_TOO_SMALL) << c.name;
        EXPECT_TRUE(progress.events.empty()) << c.name;
        EXPECT_TRUE(notices.notices.empty()) << c.name;
        EXPECT_EQ(image.Snapshot(), before) << c.name;
    }
}

TEST_F(FilterTest, NoWorkingImageIsARowAccessFailureWithoutEvents)
{
    TestImage image(TAV_PIX_FLOAT, 6, 6);
    FillForFilters(image, 2);
    // The fault is set before the call and shows up ahead of START, so the caller gets the status
    // alone, with no START that would need its END.
    image.FailWorkingImage();
    const std::vector<uint8_t> before = image.Snapshot();
    ProgressRecorder progress;
    EXPECT_EQ(TavBlur(image, 4, progress), TAV_ERR_ROW_ACCESS);
    EXPECT_TRUE(progress.events.empty());
    EXPECT_EQ(image.Snapshot(), before);
}

// The n-th heap allocation fails: the parameter block first, before any event, then each row
// buffer (three for the window, one more for colour output) after START and RANGE.
struct HeapCase {
    const char* name;
    int32_t type;
    Kind kind;
    // How many allocations a successful call makes: the parameter block and three window rows, and
    // a fifth buffer for colour.
    uint32_t allocations;
};

class FilterHeapFault : public LibraryTestWithParam<HeapCase> {};

TEST_P(FilterHeapFault, EachAllocationFailsCleanly)
{
    const HeapCase& c = GetParam();
    // The extra round at the end checks the count itself. If the library made one more allocation,
    // that round would fail for lack of memory; if it made one less, the round before would
    // succeed unexpectedly. A change in the number of buffers therefore needs the table changed
    // too.
    for (uint32_t n = 1; n <= c.allocations + 1; ++n) {
        TestImage image(c.type, 7, 6);
        FillForFilters(image, n);
        const std::vector<uint8_t> before = image.Snapshot();
        ProgressRecorder progress;
        NoticeRecorder notices(image);
        int32_t status;
        {
            // The inner block limits the fault to the call itself. The image and snapshot are made
            // before it and the checks build vectors after it, so their own allocations neither
            // count towards n nor fail.
            HeapFault fault(n);
            status = Apply(c.kind, image, progress);
        }
        if (n > c.allocations) {  // every allocation was made
            EXPECT_EQ(status, TAV_OK);
            continue;
        }
        EXPECT_EQ(status, TAV_ERR_NO_MEMORY) << "allocation " << n;
        EXPECT_EQ(image.Snapshot(), before) << "allocation " << n;
        // Without the parameter block the call has not started, so neither an event nor a notice
        // may appear. Later allocations fail after START and RANGE, and are checked further down
        // for a proper end.
        if (n == 1) {
            EXPECT_TRUE(progress.events.empty());
            EXPECT_TRUE(notices.notices.empty());
            continue;
        }
        EXPECT_EQ(progress.Codes(),
                  (std::vector<int32_t>{TAV_PROGRESS_START, TAV_PROGRESS_RANGE, TAV_PROGRESS_END}))
            << "allocation " << n;
        // Nothing was written: the working image is told so before it is released, before END.
        ASSERT_EQ(notices.notices.size(), 1u) << "allocation " << n;
        // The notice carries 0 for "modified", as no row was written. Its order number is compared
        // with those of the progress events, which places it after RANGE and before END.
        const Entry& notice = notices.notices[0];
        EXPECT_EQ(notice.code, TAV_ATTR_MODIFIED);
        EXPECT_EQ(notice.a, 0);
        EXPECT_NE(notice.b, 0) << "set on the working image";
        EXPECT_GT(notice.order, progress.events[1].order);
        EXPECT_LT(notice.order, progress.events[2].order);
    }
}

// Colour appears twice because its two ways of working, channel by channel and through the
// intensity, both need the extra output row.
INSTANTIATE_TEST_SUITE_P(Buffers, FilterHeapFault,
                         ::testing::Values(HeapCase{"Gray8Filter", TAV_PIX_GRAY8, {TAV_FILTER_DIFF_N}, 4},
                                           HeapCase{"FloatBlur", TAV_PIX_FLOAT, {kBlur, 9}, 4},
                                           HeapCase{"Rgb24PerChannel", TAV_PIX_RGB24, {TAV_FILTER_LINES}, 5},
                                           HeapCase{"Rgb24ByIntensity", TAV_PIX_RGB24, {kSharpen, 2}, 5}),
                         [](const auto& info) { return info.param.name; });

// A row the image library does not give. The region (2, 2)-(5, 6) of an 8 x 9 image widens to
// rows 1..7, working rows 0..6. Rows are asked for in this order: working rows 0 and 1 to prime
// the window, then for each row k = 1..5 the row below it (k + 1), then row k to write.
struct RowFaultCase {
    const char* name;
    // Counting requests reaches both uses of a row, reading it as the one below and fetching it
    // again to write; naming an image row catches the first request for it.
    bool byFetch;   // value counts row requests; else it is an image row never given
    int32_t value;  // 1-based request, or image row
    int32_t status;
    int32_t steps;     // STEP events sent
    int32_t rowsDone;  // working rows written, from row 1
};

class FilterRowFault : public LibraryTestWithParam<RowFaultCase> {};

TEST_P(FilterRowFault, LeavesTheRowsBeforeFilteredAndTheRestUntouched)
{
    const RowFaultCase& c = GetParam();
    const Kind kind{TAV_FILTER_LINES_VERT};
    TestImage image(TAV_PIX_GRAY8, 8, 9), original(TAV_PIX_GRAY8, 8, 9);
    image.FillRandom(10).SetRoi(2, 2, 5, 6);
    original.FillRandom(10);
    if (c.byFetch)
        image.FailRowFetch(c.value);
    else
        image.FailRow(c.value);
    ProgressRecorder progress;
    EXPECT_EQ(Apply(kind, image, progress), c.status);
    const SampleRange range = RangeOf(original);
    // Working row k is image row 1 + k.
    EXPECT_TRUE(FilteredAsExpected(
        image, original, InteriorOf(image, 2, 2, 5, 1 + c.rowsDone),
        [&](int32_t x, int32_t y, int32_t k) { return Expected(kind, original, range, x, y, k); }));
    std::vector<int32_t> steps;
    // Steps carry image row numbers, and the first row written is row 2, hence the offset.
    for (int32_t s = 0; s < c.steps; ++s) steps.push_back(2 + s);
    EXPECT_EQ(progress.StepIndexes(), steps);
    // START has been sent even when the very first row request fails, so END must follow, once and
    // last, whichever request it is.
    EXPECT_EQ(progress.Count(TAV_PROGRESS_START), 1);
    EXPECT_EQ(progress.Count(TAV_PROGRESS_END), 1);
    EXPECT_EQ(progress.events.back().code, TAV_PROGRESS_END);
}

std::vector<RowFaultCase> EveryRowRequest()
{
    // Request 1 and 2 prime the window; 2k + 1 is row k + 1 (below), 2k + 2 is row k (written),
    // both after the k-th STEP; 13 requests are never made.
    std::vector<RowFaultCase> cases;
    // The cases keep only pointers to these characters and are used after this function has
    // returned. Being static, the strings live on; local ones would leave the pointers dangling.
    static const std::string names[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"};
    for (int32_t n = 1; n <= 13; ++n) {
        // k is the working row in hand when request n is made, 0 while the window is primed.
        // Request 7 gives k = 3: the third STEP has gone out, row 3 is not yet written, and so two
        // rows are done. Request 12 is the last, 2 + 2 x 5, and n = 13 shows that a call without a
        // fault runs to its end.
        const int32_t k = n <= 2 ? 0 : (n - 1) / 2;
        const bool happens = n <= 12;
        cases.push_back({names[n - 1].c_str(), true, n, happens ? TAV_ERR_ROW_ACCESS : TAV_OK,
                         happens ? k : 5, happens ? std::max(k - 1, 0) : 5});
    }
    // Image rows: 1 and 2 prime the window; row 1 + j (j >= 2) is first asked for below row
    // j - 1; rows outside the widened rectangle are never asked for.
    cases.push_back({"ImageRow1", false, 1, TAV_ERR_ROW_ACCESS, 0, 0});
    cases.push_back({"ImageRow2", false, 2, TAV_ERR_ROW_ACCESS, 0, 0});
    cases.push_back({"ImageRow3", false, 3, TAV_ERR_ROW_ACCESS, 1, 0});
    // Image row 5 is working row 4, first needed below working row 3. Three steps have been sent
    // by then and two rows written.
    cases.push_back({"ImageRow5", false, 5, TAV_ERR_ROW_ACCESS, 3, 2});
    cases.push_back({"ImageRow7", false, 7, TAV_ERR_ROW_ACCESS, 5, 4});
    // Rows 0 and 8 lie outside the widened rectangle 1 to 7. Making them fail and still getting
    // success proves that they are not asked for.
    cases.push_back({"ImageRow0", false, 0, TAV_OK, 5, 5});
    cases.push_back({"ImageRow8", false, 8, TAV_OK, 5, 5});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Rows, FilterRowFault, ::testing::ValuesIn(EveryRowRequest()), [](const auto& info) {
    // The numbered cases are called by their request alone, so the prefix makes Request7 out of 7
    // and keeps them apart from the image row names.
    return info.param.byFetch ? std::string("Request") + info.param.name : std::string(info.param.name);
});

// --- Row workers -------------------------------------------------------------------------------

TEST_F(FilterTest, WorkersWriteNothingForACountOfZeroOrLess)
{
    tav::FilterPlan plan{};
    tav::PlanKind(tav::FilterKind::Laplace, 0, &plan);
    // Besides 0 the counts are negative, one of them below what 16 bits can hold. Read as
    // unsigned, they would become huge lengths.
    for (int32_t count : {0, -1, -70000}) {
        uint8_t out8[2] = {7, 7};
        uint16_t out16[2] = {7, 7};
        float outF[2] = {7, 7};
        const uint8_t in8[4] = {};
        const uint16_t in16[4] = {};
        const float inF[4] = {};
        // The same plan serves all workers, so its bit depth is set anew before each group to
        // match the sample type that follows.
        plan.bitDepth = 8;
        tav::KernelSum8(out8, in8, in8, in8, count, plan);
        tav::Gradient8(out8, in8, in8, in8, count, plan);
        tav::LineDetect8(out8, in8, in8, in8, count, plan);
        plan.bitDepth = 16;
        tav::KernelSum16(out16, in16, in16, in16, count, plan);
        tav::Gradient16(out16, in16, in16, in16, count, plan);
        tav::LineDetect16(out16, in16, in16, in16, count, plan);
        plan.bitDepth = 32;
        tav::KernelSumFloat(outF, inF, inF, inF, count, plan);
        tav::GradientFloat(outF, inF, inF, inF, count, plan);
        tav::LineDetectFloat(outF, inF, inF, inF, count, plan);
        tav::GradientFloatFull(outF, inF, inF, inF, count, plan);
        tav::LineDetectFloatFull(outF, inF, inF, inF, count, plan);
        // The output arrays start out filled with 7, so four untouched integers add up to 28 and
        // the two floats to 14.
        EXPECT_EQ(out8[0] + out8[1] + out16[0] + out16[1], 28) << count;
        EXPECT_EQ(outF[0] + outF[1], 14) << count;
    }
}

// --- Full width (TavFilterFull) -------------------------------------------------------------

// What the full-width form gives on float images: Sobel and the line detector from the float
// values themselves, top - response within the float range; the direction code from the
// untruncated gradient; every other filter as TavFilter.
double ExpectedFull(const Kind& kind, const TestImage& original, const SampleRange& range, int32_t x,
                    int32_t y)
{
    const Around v = At(original, x, y);
    switch (kind.id) {
    // Unlike Expected, the samples are not truncated and the top is that of the float range. In
    // the range 0..1 a magnitude of 0.5 gives 0.5, and 4 gives -3, which Store raises to 0.
    case TAV_FILTER_SOBEL: return Store(range.top - (std::fabs(SobelX(v)) + std::fabs(SobelY(v))), range);
    // The codes stay on the 8-bit scale; what changes is the gradient. Samples below 1 now have a
    // direction where truncation would leave a flat area.
    case TAV_FILTER_DIRECTION: return IdealDirection(SobelX(v), SobelY(v), 8);
    case TAV_FILTER_LINES: {
        const double h = (v.nw + v.n + v.ne) - 2 * (v.w + v.c + v.e) + (v.sw + v.s + v.se);
        const double u = (v.nw + v.w + v.sw) - 2 * (v.n + v.c + v.s) + (v.ne + v.e + v.se);
        return Store(range.top - (std::fabs(h) + std::fabs(u)), range);
    }
    default: return Expected(kind, original, range, x, y, 0);
    }
}

struct FullRangeCase {
    const char* name;
    double minimum, maximum;
    // The samples are the range's minimum plus this scaled random value, so they fall on both
    // sides of the minimum. In From100 they run from -50 to 250, past both ends of 100..200.
    double scale;  // of the samples: multiples of 1/256 from -300 to 300, times this
};
struct FullDefinitionCase {
    FullRangeCase range;
    Kind kind;
};

std::vector<FullDefinitionCase> EveryFilterOnFloatRanges()
{
    // The scales are powers of two, and that must stay so: the samples remain multiples of a power
    // of two, on which the exact comparison depends. A scale such as 0.1 would bring rounding that
    // differs with the order of the sum.
    const FullRangeCase ranges[] = {
        {"Range150", -150, 250, 1}, {"Unit", 0, 1, 1.0 / 512}, {"From100", 100, 200, 0.5}};
    std::vector<FullDefinitionCase> cases;
    for (const FullRangeCase& range : ranges)
        for (int32_t id = TAV_FILTER_LAPLACE; id <= TAV_FILTER_LINES; ++id) cases.push_back({range, {id}});
    return cases;
}

class FilterFullDefinition : public LibraryTestWithParam<FullDefinitionCase> {};

// Samples that are multiples of a power of two are summed exactly in any order, so the plain
// computation of the test and the library's agree to the last bit.
TEST_P(FilterFullDefinition, FloatPixelsFromTheirFloatNeighbours)
{
    const FullDefinitionCase& c = GetParam();
    TestImage image(TAV_PIX_FLOAT, 10, 8), original(TAV_PIX_FLOAT, 10, 8);
    for (TestImage* target : {&image, &original}) {
        // The generator is made afresh with the same seed for each image, so both get the same
        // samples. Moved out of the loop, it would carry on and fill the original differently.
        std::mt19937 random(77);
        std::uniform_int_distribution<int32_t> steps(-300 * 256, 300 * 256);
        target->Fill([&](int32_t, int32_t, int32_t) {
            return c.range.minimum + steps(random) / 256.0 * c.range.scale;
        });
        SetFloatRange(*target, c.range.minimum, c.range.maximum);
    }
    image.SetRoi(2, 2, 7, 5);
    const SampleRange range = RangeOf(original);
    ASSERT_EQ(TavFilterFull(image, c.kind.id, nullptr), TAV_OK);
    EXPECT_TRUE(FilteredAsExpected(
        image, original, InteriorOf(image, 2, 2, 7, 5),
        [&](int32_t x, int32_t y, int32_t) { return ExpectedFull(c.kind, original, range, x, y); },
        ToleranceOf(c.kind, TAV_PIX_FLOAT)));
}

INSTANTIATE_TEST_SUITE_P(Kinds, FilterFullDefinition, ::testing::ValuesIn(EveryFilterOnFloatRanges()),
                         [](const auto& info) {
                             return std::string(info.param.range.name) + NameOf(info.param.kind);
                         });

// Three rows of a float image in [0, 1] and the centre's value under the full-width form, worked
// out by hand, beside what TavFilter gives (the truncated samples are all 0: a flat area).
struct FullPatchCase {
    const char* name;
    int32_t id;
    std::vector<float> rows;  // 3 x 3, row above first
    // Expected centres for the two entry points: full for TavFilterFull and ten for TavFilter.
    // Laplace has the same value in both, as its sum is never truncated.
    float full, ten;
};
// GoogleTest finds this by the type of its argument and uses it when it prints a parameter, so a
// case shows up by name and not as raw bytes. It has to stay in the same namespace as the type.
void PrintTo(const FullPatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class FilterFullPatch : public LibraryTestWithParam<FullPatchCase> {};

TEST_P(FilterFullPatch, CentreGetsItsValueOnTheFloatScale)
{
    const FullPatchCase& c = GetParam();
    for (const bool full : {true, false}) {
        // A new image for each form, because the filters write in place and the second run would
        // otherwise start from the result of the first.
        TestImage image(TAV_PIX_FLOAT, 3, 3);
        image.Fill([&](int32_t x, int32_t y, int32_t) { return c.rows[static_cast<size_t>(3 * y + x)]; });
        SetFloatRange(image, 0, 1);
        image.SetRoi(1, 1, 1, 1);
        ASSERT_EQ((full ? TavFilterFull : TavFilter)(image, c.id, nullptr), TAV_OK);
        EXPECT_EQ(image.Get<float>(1, 1), full ? c.full : c.ten) << (full ? "TavFilterFull" : "TavFilter");
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, FilterFullPatch, ::testing::Values(
    FullPatchCase{"SobelFlat", TAV_FILTER_SOBEL, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}, 1.0f, 255.0f},
    // Gx = 0 - 4 x 0.125 = -0.5: 1 - 0.5.
    FullPatchCase{"SobelEdge", TAV_FILTER_SOBEL, {0, 0, 0.125f, 0, 0, 0.125f, 0, 0, 0.125f}, 0.5f, 255.0f},
    // |Gx| + |Gy| = 4 x 0.5 + 4 x 0.5 = 4, beyond the range: its minimum.
    FullPatchCase{"SobelStrong", TAV_FILTER_SOBEL, {0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0.5f, 0, 0}, 0.0f, 255.0f},
    // H = 0 - 2 x 3 x 0.0625 = -0.375, V = 2 x 0.0625 - 2 x 0.0625 = 0: 1 - 0.375.
    FullPatchCase{"LinesRow", TAV_FILTER_LINES, {0, 0, 0, 0.0625f, 0.0625f, 0.0625f, 0, 0, 0}, 0.625f, 255.0f},
    // Gx = 4 x 0.5 > 0, Gy = 0: the code of 0 degrees; truncated, a flat area's 127.
    FullPatchCase{"DirectionRight", TAV_FILTER_DIRECTION, {0.5f, 0, 0, 0.5f, 0, 0, 0.5f, 0, 0}, 0.0f, 127.0f},
    // Gx = 0, Gy = 4 x 0.25 > 0: 90 degrees.
    FullPatchCase{"DirectionUp", TAV_FILTER_DIRECTION, {0.25f, 0.25f, 0.25f, 0, 0, 0, 0, 0, 0}, 63.0f, 127.0f},
    // A weighted sum is full width already: Laplace 8 x 0.25 - 0 = 2, 1 - 2 limited to 0.
    FullPatchCase{"LaplaceAsBefore", TAV_FILTER_LAPLACE, {0, 0, 0, 0, 0.25f, 0, 0, 0, 0}, 0.0f, 0.0f}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// Every filter on every other pixel type, and the weighted sums on float: as TavFilter.
TEST_F(FilterTest, FullWidthIsTavFilterWhereFloatSamplesAreNotTruncated)
{
    for (const int32_t type : kFilterTypes) {
        for (int32_t id = TAV_FILTER_LAPLACE; id <= TAV_FILTER_LINES; ++id) {
            // These three on float images are where the two forms may part, since TavFilter
            // truncates the samples first. Everything else has to agree in pixels, status and
            // events.
            const bool differs =
                type == TAV_PIX_FLOAT &&
                (id == TAV_FILTER_SOBEL || id == TAV_FILTER_DIRECTION || id == TAV_FILTER_LINES);
            if (differs) continue;
            TestImage full(type, 12, 9), ten(type, 12, 9);
            // FillForFilters returns the image, so the region can be set on the same line. Both
            // images get the same seed and region, and after the two calls they are compared with
            // each other and not with a reference.
            FillForFilters(full, 9).SetRoi(1, 2, 10, 7);
            FillForFilters(ten, 9).SetRoi(1, 2, 10, 7);
            // One recorder at a time: the events of each call as (code, a).
            auto run = [](auto operation, TavImage image, int32_t filterId, int32_t& status) {
                // The recorder lives inside the lambda and is gone before the second call makes
                // its own. The events are copied out as pairs first, so the two sequences can be
                // compared afterwards.
                ProgressRecorder events;
                status = operation(image, filterId, events);
                std::vector<std::pair<int32_t, int32_t>> seen;
                for (const Entry& e : events.events) seen.emplace_back(e.code, e.a);
                return seen;
            };
            int32_t fullStatus = 0, tenStatus = 0;
            const auto fullEvents = run(TavFilterFull, full, id, fullStatus);
            const auto tenEvents = run(TavFilter, ten, id, tenStatus);
            EXPECT_EQ(fullStatus, tenStatus);
            EXPECT_TRUE(SamePixels(full, ten)) << PixelTypeName(type) << " " << NameOf({id});
            EXPECT_EQ(fullEvents, tenEvents);
        }
    }
}

}  // namespace
}  // namespace tavtest
