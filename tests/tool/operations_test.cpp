// operations_test.cpp - the operations beside invert, end to end: each one's pixels against a
// computation of its own here, its options and their usage errors, the library's refusals as
// messages, --roi, and batch runs
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

#include "tool_files.h"
#include "tool_runner.h"

namespace tooltest {
namespace {

// --- Pictures -----------------------------------------------------------------------------------

// Samples from `lowest` to `highest`, reproducible.
Image Noise(uint32_t width, uint32_t height, uint32_t channels, uint32_t lowest, uint32_t highest,
            uint32_t seed)
{
    Image image(width, height, channels);
    uint32_t state = seed;
    for (double& v : image.samples) {
        // The state wraps modulo 2^32, so a seed fixes the whole sequence: the same arguments give
        // the same picture again, and tests that need two different pictures pass different seeds.
        state = state * 1664525u + 1013904223u;
        // The low eight bits are dropped because they repeat after short cycles in a generator of
        // this form. The remainder covers both ends of the range, so 90 and 130 give 41 possible
        // values. `highest` must not be below `lowest`.
        v = lowest + (state >> 8) % (highest - lowest + 1);
    }
    return image;
}

Image Flat(uint32_t width, uint32_t height, double value)
{
    Image image(width, height, 1);
    std::fill(image.samples.begin(), image.samples.end(), value);
    return image;
}

// Left half `left`, right half `right`.
Image TwoLevels(uint32_t width, uint32_t height, double left, double right)
{
    Image image(width, height, 1);
    // `width / 2` rounds down, so with an odd width the right part gets the extra column.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) image.at(x, y) = x < width / 2 ? left : right;
    return image;
}

// The colour type follows from the channel count: three channels make an RGB file, anything else a
// grey one. A palette file can't be made this way, so the palette inputs further down fill in a
// PngFile themselves.
void WritePicture(const std::string& path, const Image& image, int bitDepth = 8)
{
    PngFile f;
    f.image = image;
    f.bitDepth = bitDepth;
    f.colourType = image.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    WritePng(path, f);
}

// Samples are stored as 32-bit floats, so values such as 1.5 survive the file; the PNG helper
// above offers integer depths.
void WriteFloatTiff(const std::string& path, const Image& image)
{
    TiffFile f;
    f.image = image;
    f.bits = 32;
    f.sampleFormat = SAMPLEFORMAT_IEEEFP;
    WriteTiff(path, f);
}

// Splits at spaces and drops empty words, so doubled spaces do no harm. There is no quoting: a
// path that may hold a space has to be added to the list after the split, as the callers do.
std::vector<std::string> Arguments(const std::string& arguments)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < arguments.size()) {
        size_t space = arguments.find(' ', start);
        if (space == std::string::npos) space = arguments.size();
        if (space > start) words.push_back(arguments.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

// Runs `tavenh ARGUMENTS in.png out.png` on a PNG of `input` and returns what it wrote.
Image Apply(const std::string& arguments, const Image& input, int bitDepth = 8)
{
    ScratchFolder folder;
    WritePicture(folder / "in.png", input, bitDepth);
    std::vector<std::string> args = Arguments(arguments);
    args.insert(args.end(), {folder / "in.png", folder / "out.png"});
    const RunResult run = RunTool(args);
    // These are EXPECT rather than ASSERT because GoogleTest's fatal assertions return without a
    // value and so can't be used in a function that returns an Image.
    EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
    // A run on one file without --progress is expected to print nothing on stderr, unlike the
    // batch runs below, which end with a summary line.
    EXPECT_EQ(run.err, "") << arguments;
    // The output may not exist after a failed run, so a default Image is returned instead of
    // reading it; the status failure has been recorded already.
    if (run.status != 0) return Image();
    return ReadPng(folder / "out.png").image;
}

// Every sample of `got` equals `expected`; the first few differences are reported.
void ExpectSamples(const Image& got, const Image& expected, const std::string& what)
{
    // The sizes are settled first because the loops index both images with the dimensions of
    // `got`. A fatal failure here leaves just this function, and the calling test goes on.
    ASSERT_EQ(got.width, expected.width) << what;
    ASSERT_EQ(got.height, expected.height) << what;
    ASSERT_EQ(got.channels, expected.channels) << what;
    // Counts all differing samples. In the condition below, `++wrong` runs after a mismatch was
    // found, so the sixth and later ones are counted but not printed, and the final check still
    // shows the total.
    int wrong = 0;
    for (uint32_t y = 0; y < got.height; ++y)
        for (uint32_t x = 0; x < got.width; ++x)
            for (uint32_t k = 0; k < got.channels; ++k)
                if (got.at(x, y, k) != expected.at(x, y, k) && ++wrong <= 5)
                    ADD_FAILURE() << what << ": sample " << k << " at " << x << "," << y << " is "
                                  << got.at(x, y, k) << ", expected " << expected.at(x, y, k);
    EXPECT_EQ(wrong, 0) << what;
}

double Clamp(double v, double top = 255)
{
    return std::clamp(v, 0.0, top);
}

// --- posterize ----------------------------------------------------------------------------------

// With 1, 2 and 4 bits the 2^bits levels are exact multiples of 255 / (2^bits - 1).
class Posterize : public ::testing::TestWithParam<int> {};

TEST_P(Posterize, KeepsTheTopBitsAsEvenlySpacedLevels)
{
    const int bits = GetParam();
    Image ramp(16, 16, 1);
    // The 16 x 16 picture holds the byte values 0 to 255 once each, so the test covers the
    // complete input range.
    for (size_t i = 0; i < ramp.samples.size(); ++i) ramp.samples[i] = static_cast<double>(i);
    Image expected = ramp;
    // The distance between output levels: 255 for 1 bit, 85 for 2 and 17 for 4. With 3 bits it
    // would be 255 / 7, which is not whole, and this integer division would give a wrong
    // expectation. Example with 2 bits: 130 >> 6 is 2, which becomes 170.
    const int step = 255 / ((1 << bits) - 1);
    for (double& v : expected.samples) v = (static_cast<int>(v) >> (8 - bits)) * step;
    ExpectSamples(Apply("posterize --bits " + std::to_string(bits), ramp), expected,
                  "--bits " + std::to_string(bits));
}

INSTANTIATE_TEST_SUITE_P(Bits, Posterize, ::testing::Values(1, 2, 4));

// --- equalize -----------------------------------------------------------------------------------

// The tone curves, level by level: the share of the pixels up to a level is matched to them.
double Uniform(int x)
{
    return x;
}
// The slope of this curve is 1 - cos(2 pi t): zero at both ends and 2 in the middle, so it is flat
// near black and white and steep between them.
double SCurve(int x)
{
    const double t = x / 255.0;
    return std::floor(255 * (t - std::sin(2 * std::numbers::pi * t) / (2 * std::numbers::pi)));
}
double Logarithmic(int x)
{
    // Adding 1 keeps the logarithm defined at level 0, where the curve is 0. The curve rises fast
    // at the dark end: level 3 gives 63 and level 4 already 74.
    return std::floor(255 * std::log(1 + x) / std::log(256));
}
double Exponential(int x)
{
    // The last level is pinned to 255, so that a quotient rounded to just under 255 can't be
    // floored to 254.
    return x == 255 ? 255 : std::floor(255 * (std::exp(5 * x / 255.0) - 1) / (std::exp(5) - 1));
}

struct CurveCase {
    const char* arguments;
    // Takes a level from 0 to 255 and returns the curve's value there. It must reach 64 somewhere
    // in that range, or the search loop in the test below would run past the last level.
    double (*curve)(int);
};

// GoogleTest prints parameters through this operator, found because it stands in the same
// namespace as the struct; without it a failing case would be shown as raw bytes. The other case
// structs have one for the same reason.
std::ostream& operator<<(std::ostream& out, const CurveCase& c)
{
    return out << c.arguments;
}

class EqualizeCurve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(EqualizeCurve, PlacesTheDarkerOfTwoLevelsWhereTheCurveReachesItsShare)
{
    // A quarter of the pixels at 10, the rest at 20. Level 10 is placed at the first level L
    // whose curve value covers a quarter of the pixels, moved down by L / 2; the highest
    // occupied level goes to 255.
    const CurveCase& c = GetParam();
    // 200 pixels, of which the 5 left columns of 10 rows make 50, exactly a quarter.
    Image input(20, 10, 1);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 20; ++x) input.at(x, y) = x < 5 ? 10 : 20;
    // The search stops at the first level whose curve value is at least 64, since 64 * 200 / 256
    // is exactly 50 while 63 gives 49.2. That is level 64 for uniform, 4 for log and 186 for exp.
    int placed = 0;
    while (std::floor(c.curve(placed) * 200 / 256) < 50) ++placed;
    Image expected = input;
    // `placed / 2` rounds down. Level 10 therefore ends at 64 - 32 = 32 for uniform, 4 - 2 = 2 for
    // log and 186 - 93 = 93 for exp. Level 20 is the highest occupied one and goes to 255.
    for (double& v : expected.samples) v = v == 10 ? placed - placed / 2 : 255;
    ExpectSamples(Apply(c.arguments, input), expected, c.arguments);
}

// The first two rows share a curve: equalize without --mode has to act like --mode uniform.
INSTANTIATE_TEST_SUITE_P(Modes, EqualizeCurve,
                         ::testing::Values(CurveCase{"equalize", Uniform},
                                           CurveCase{"equalize --mode uniform", Uniform},
                                           CurveCase{"equalize --mode s-curve", SCurve},
                                           CurveCase{"equalize --mode log", Logarithmic},
                                           CurveCase{"equalize --mode exp", Exponential}));

TEST(Equalize, AutoStretchesTheOccupiedLevels)
{
    // Levels 50 and 200 (1 % clipped at each end changes neither) give the table contrast 60
    // degrees and brightness 50: the transfer line through (128, 128) with slope tan 60.
    const double slope = std::tan(60 * std::numbers::pi / 180);
    // Rounds first and clamps afterwards. With a slope of about 1.732, level 50 comes to -7.1 and
    // is clamped to 0, and level 200 comes to 252.7 and is rounded to 253.
    const auto line = [&](double x) { return Clamp(std::round(128 + slope * (x - 128))); };
    const Image got = Apply("equalize --mode auto", TwoLevels(20, 10, 50, 200));
    ExpectSamples(got, TwoLevels(20, 10, line(50), line(200)), "auto");
    // Pins the formula itself to plain numbers, so a slip in `line` can't go unnoticed by shifting
    // the expectation.
    EXPECT_EQ(line(50), 0);
    EXPECT_EQ(line(200), 253);
}

TEST(Equalize, TheHistogramIsOfTheWholeImageAndOnlyTheRegionChanges)
{
    // The region is the left half, all at 10; the histogram still sees the right half at 20.
    const Image got = Apply("equalize --roi 0,0,10,10", TwoLevels(20, 10, 10, 20));
    // Half of the 200 pixels are at 10, so the uniform curve must cover 100: level 128, moved down
    // by 64, gives 64. A histogram of the region alone would have 10 as its highest occupied level
    // and send it to 255.
    ExpectSamples(got, TwoLevels(20, 10, 64, 20), "left half");
}

TEST(Equalize, FloatSamplesArePlacedByTheRangeOfThePixels)
{
    // 1.5 and 3.5 are levels 0 and 255 of the range [1.5, 3.5]; level 0 goes to 64 of 255.
    ScratchFolder folder;
    WriteFloatTiff(folder / "in.tif", TwoLevels(20, 10, 1.5, 3.5));
    const RunResult run = RunTool({"equalize", folder / "in.tif", folder / "out.tif"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Image got = ReadTiff(folder / "out.tif").image;
    // The loops below read 20 x 10 samples, so a picture of another size has to end the test here.
    ASSERT_EQ(got.samples.size(), 200u);
    // Level 64 of 255 is mapped back into the range of width 2 that starts at 1.5, which gives
    // about 2.002. The cast matches the precision the file stores.
    const float low = static_cast<float>(1.5 + 64 / 255.0 * 2);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 20; ++x)
            ASSERT_FLOAT_EQ(static_cast<float>(got.at(x, y)), x < 10 ? low : 3.5f) << x << "," << y;
}

// --- sharpen and blur ---------------------------------------------------------------------------

int NeighbourSum(const Image& image, uint32_t x, uint32_t y)
{
    // Sums the eight pixels around (x, y) without the pixel itself. The position must not lie on
    // the image's edge: `x + dx` is computed unsigned, where adding -1 wraps correctly to x - 1
    // for x of at least 1 but turns 0 into a huge index.
    int sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0) sum += static_cast<int>(image.at(x + dx, y + dy));
    return sum;
}

// The picture with every pixel off the image's edge replaced by `f` of its position; the
// outermost rows and columns are only read.
Image Interior(const Image& image, const std::function<double(uint32_t, uint32_t)>& f)
{
    // Starting from a copy leaves the outermost pixels at their input values. `f` is expected to
    // read the input and not this copy, so pixels already replaced don't feed into later ones.
    Image out = image;
    // Written as `y + 1 < height` because `height - 1` would wrap for a height of 0; pictures less
    // than 3 pixels high or wide come back unchanged.
    for (uint32_t y = 1; y + 1 < image.height; ++y)
        for (uint32_t x = 1; x + 1 < image.width; ++x) out.at(x, y) = f(x, y);
    return out;
}

struct StrengthCase {
    const char* arguments;
    bool sharpen;
    int strength;
};

std::ostream& operator<<(std::ostream& out, const StrengthCase& c)
{
    return out << c.arguments;
}

class Strength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(Strength, EachPixelIsItsWeightedNeighbourhood)
{
    const StrengthCase& c = GetParam();
    const Image input = Noise(13, 9, 1, 0, 255, 3);
    const int s = c.strength;
    const Image expected = Interior(input, [&](uint32_t x, uint32_t y) {
        // The weights add up to the divisor, so a flat area keeps its value. With strength 5, v =
        // 100 and n = 760, sharpen gives (14 * 100 - 760) / 6 = 106 and blur gives (5 * 100 + 760)
        // / 13 = 96. Strengths from 0 to 10 keep both divisors positive.
        const int v = static_cast<int>(input.at(x, y)), n = NeighbourSum(input, x, y);
        // Integer division truncates toward zero, as the operations do.
        return Clamp(c.sharpen ? ((19 - s) * v - n) / (11 - s) : ((10 - s) * v + n) / (18 - s));
    });
    ExpectSamples(Apply(c.arguments, input), expected, c.arguments);
}

// The rows without --strength expect 5 as the default. The others take both ends of the range: at
// 10 the sharpen divisor is 1, and blur ignores the pixel itself and averages its eight
// neighbours.
INSTANTIATE_TEST_SUITE_P(SharpenAndBlur, Strength,
                         ::testing::Values(StrengthCase{"sharpen", true, 5},
                                           StrengthCase{"sharpen --strength 0", true, 0},
                                           StrengthCase{"sharpen --strength 10", true, 10},
                                           StrengthCase{"blur", false, 5},
                                           StrengthCase{"blur --strength 0", false, 0},
                                           StrengthCase{"blur --strength 10", false, 10}));

// --- filter -------------------------------------------------------------------------------------

// The 3 x 3 neighbourhood of (x, y): row above, own row, row below, left to right.
std::array<int, 9> Window(const Image& image, uint32_t x, uint32_t y)
{
    std::array<int, 9> w{};
    // `i % 3 - 1` is the column offset and `i / 3 - 1` the row offset, so i = 5 is the right
    // neighbour and i = 4 the pixel itself. Like NeighbourSum, this needs a position off the
    // image's edge.
    for (int i = 0; i < 9; ++i) w[i] = static_cast<int>(image.at(x + i % 3 - 1, y + i / 3 - 1));
    return w;
}

int Weighted(const std::array<int, 9>& w, const std::array<int, 9>& weights)
{
    // The sum is not divided by anything; a response can go far beyond a byte and is brought back
    // into range by Mapped or by the caller.
    int sum = 0;
    for (int i = 0; i < 9; ++i) sum += w[i] * weights[i];
    return sum;
}

// How a signed response becomes a grey value: Inverted shows no response as white and a positive
// one darker, Offset shows no response as 128 and keeps the sign visible.
enum class Shown { Inverted, Offset };

double Mapped(int response, Shown shown)
{
    // Clamping loses part of the signed range: with Inverted a negative response looks like none,
    // both being 255, and with Offset anything below -128 is 0 and anything above 127 is 255.
    return Clamp(shown == Shown::Inverted ? 255 - response : response + 128);
}

int SobelX(const std::array<int, 9>& w)
{
    // The sign matters to AxisDirection, which tells opposite gradients apart, but not to the
    // "sobel" kind, which takes absolute values.
    return Weighted(w, {1, 0, -1, 2, 0, -2, 1, 0, -1});  // left column minus right
}
int SobelY(const std::array<int, 9>& w)
{
    return Weighted(w, {1, 2, 1, 0, 0, 0, -1, -2, -1});  // row above minus row below
}

struct FilterCase {
    const char* kind;
    // A std::function and not a plain pointer, because the lambdas made by Kernel capture their
    // weights.
    std::function<double(const std::array<int, 9>&)> response;
    bool horizontalStep = false;  // on a picture with one horizontal edge instead of noise
};

std::ostream& operator<<(std::ostream& out, const FilterCase& c)
{
    return out << c.kind;
}

FilterCase Kernel(const char* kind, std::array<int, 9> weights, Shown shown)
{
    // The captures are copies on purpose: the lambda is called when the test runs, long after the
    // parameters of this function are gone.
    return {kind,
            [weights, shown](const std::array<int, 9>& w) { return Mapped(Weighted(w, weights), shown); }};
}

// Direction codes of axis-aligned gradients (the only ones on a horizontal edge): 0 degrees 0,
// 90 degrees 63, 180 degrees and flat 127, 270 degrees 191.
double AxisDirection(const std::array<int, 9>& w)
{
    // On the horizontal step gx is 0 everywhere. The two rows next to the edge have gy = 4 * (40 -
    // 90) = -200 and are expected to be 191; the other interior rows are flat and expected to be
    // 127.
    const int gx = SobelX(w), gy = SobelY(w);
    // This function has no code for a slanted gradient, so a picture that contains one is reported
    // instead of being compared with a wrong number.
    if (gx != 0 && gy != 0) ADD_FAILURE() << "not an axis-aligned gradient";
    if (gy > 0) return 63;
    if (gy < 0) return 191;
    return gx > 0 ? 0 : 127;
}

class Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Filter, EachKindIsItsOwnNeighbourhoodFunction)
{
    const FilterCase& c = GetParam();
    // The narrow range limits the clamping: laplace responds with at most 8 * 40 = 320 here,
    // against 2040 on noise from 0 to 255, so more expected values stay distinct from black and
    // white.
    Image input = Noise(14, 10, 1, 90, 130, 11);
    // Replaces the noise with 40 in rows 0 to 4 and 90 below, since the direction kind is checked
    // on axis-aligned gradients.
    if (c.horizontalStep)
        for (uint32_t y = 0; y < input.height; ++y)
            for (uint32_t x = 0; x < input.width; ++x) input.at(x, y) = y < 5 ? 40 : 90;
    const Image expected =
        Interior(input, [&](uint32_t x, uint32_t y) { return c.response(Window(input, x, y)); });
    ExpectSamples(Apply(std::string("filter --kind ") + c.kind, input), expected, c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Filter,
    ::testing::Values(
        Kernel("laplace", {-1, -1, -1, -1, 8, -1, -1, -1, -1}, Shown::Inverted),
        FilterCase{"sobel",
                   [](const std::array<int, 9>& w) {
                       // The sum of the two absolute values is capped at 255 before the inversion,
                       // so the result needs no further clamping.
                       return 255 - std::min(std::abs(SobelX(w)) + std::abs(SobelY(w)), 255);
                   }},
        Kernel("edge-horz", {-1, -1, -1, 0, 0, 0, 1, 1, 1}, Shown::Inverted),
        Kernel("edge-vert", {-1, 0, 1, -1, 0, 1, -1, 0, 1}, Shown::Inverted),
        Kernel("compass-n", {5, 5, 5, -3, 0, -3, -3, -3, -3}, Shown::Offset),
        Kernel("compass-w", {5, -3, -3, 5, 0, -3, 5, -3, -3}, Shown::Offset),
        Kernel("compass-nw", {5, 5, -3, 5, 0, -3, -3, -3, -3}, Shown::Offset),
        FilterCase{"direction", AxisDirection, true},
        Kernel("diff-n", {0, 1, 0, 0, 0, 0, 0, -1, 0}, Shown::Offset),
        Kernel("diff-w", {0, 0, 0, 1, 0, -1, 0, 0, 0}, Shown::Offset),
        Kernel("diff-nw", {1, 0, 0, 0, 0, 0, 0, 0, -1}, Shown::Offset),
        Kernel("lines-horz", {1, 1, 1, -2, -2, -2, 1, 1, 1}, Shown::Inverted),
        Kernel("lines-vert", {1, -2, 1, 1, -2, 1, 1, -2, 1}, Shown::Inverted),
        FilterCase{"lines",
                   [](const std::array<int, 9>& w) {
                       // Both responses lose their sign before they are added. That differs from
                       // lines-horz and lines-vert, where a negative response is clamped to white.
                       const int h = Weighted(w, {1, 1, 1, -2, -2, -2, 1, 1, 1});
                       const int v = Weighted(w, {1, -2, 1, 1, -2, 1, 1, -2, 1});
                       return 255 - std::min(std::abs(h) + std::abs(v), 255);
                   }}),
    [](const ::testing::TestParamInfo<FilterCase>& info) {
        // GoogleTest accepts letters, digits and underscores in test names, so the hyphens of
        // names such as "edge-horz" have to be replaced.
        std::string name = info.param.kind;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

// --- despeckle ----------------------------------------------------------------------------------

struct Speck {
    uint32_t x, y;
    double value;
};

// On a flat 12 x 10 picture at 100: specks differing by 150, 70 and 20, and one near the corner.
constexpr Speck kSpecks[] = {{5, 4, 250}, {8, 6, 30}, {2, 6, 120}, {1, 1, 250}};

struct DespeckleCase {
    const char* arguments;
    // One flag per speck, in the order of kSpecks. A speck added there without extending the rows
    // below would silently count as not removed, because missing elements are set to false.
    std::array<bool, std::size(kSpecks)> removed;
};

std::ostream& operator<<(std::ostream& out, const DespeckleCase& c)
{
    return out << c.arguments;
}

class Despeckle : public ::testing::TestWithParam<DespeckleCase> {};

TEST_P(Despeckle, RemovesTheSpecksBeyondTheThresholdInsideTheWindowsBorder)
{
    const DespeckleCase& c = GetParam();
    // Both pictures start flat at 100. A speck goes into the input in any case and into the
    // expectation just where it survives, so a removed speck must take exactly the background
    // value.
    Image input = Flat(12, 10, 100), expected = Flat(12, 10, 100);
    for (size_t i = 0; i < std::size(kSpecks); ++i) {
        const Speck& s = kSpecks[i];
        input.at(s.x, s.y) = s.value;
        if (!c.removed[i]) expected.at(s.x, s.y) = s.value;
    }
    ExpectSamples(Apply(c.arguments, input), expected, c.arguments);
}

// The border is half the window, rounded down. The speck at 1,1 is thus within reach of window 3
// but not of 5 or 7. With window 7 and threshold 0 the speck at 2,6 survives because of the
// border, not its difference of 20, while 8,6 is the last position where the window still fits in
// 12 x 10.
INSTANTIATE_TEST_SUITE_P(
    WindowsAndThresholds, Despeckle,
    ::testing::Values(DespeckleCase{"despeckle", {true, true, false, true}},
                      DespeckleCase{"despeckle --threshold 100", {true, false, false, true}},
                      DespeckleCase{"despeckle --window 5", {true, true, false, false}},
                      DespeckleCase{"despeckle --window 7 --threshold 0", {true, true, false, false}},
                      DespeckleCase{"despeckle --threshold 255", {false, false, false, false}}));

// --- pixelize -----------------------------------------------------------------------------------

// Every sample of component k in `channels` becomes the truncated mean of its block.
Image BlockMeans(const Image& image, uint32_t bw, uint32_t bh, const std::array<bool, 3>& channels)
{
    // Means are computed from `image` and written to this copy; components that are not selected
    // keep their input values.
    Image out = image;
    for (uint32_t top = 0; top < image.height; top += bh)
        for (uint32_t left = 0; left < image.width; left += bw)
            for (uint32_t k = 0; k < image.channels; ++k) {
                if (!channels[k]) continue;
                // Blocks at the right and lower edges are cut off, and their mean is taken over
                // the samples they really have. With 4x3 blocks on 10 x 7 pixels the last block is
                // 2 x 1, so its sum is divided by 2 and not by 12.
                const uint32_t right = std::min(left + bw, image.width),
                               bottom = std::min(top + bh, image.height);
                double sum = 0;
                for (uint32_t y = top; y < bottom; ++y)
                    for (uint32_t x = left; x < right; ++x) sum += image.at(x, y, k);
                const double mean = std::floor(sum / ((right - left) * (bottom - top)));
                for (uint32_t y = top; y < bottom; ++y)
                    for (uint32_t x = left; x < right; ++x) out.at(x, y, k) = mean;
            }
    return out;
}

struct PixelizeCase {
    const char* arguments;
    uint32_t channels;
    uint32_t blockWidth, blockHeight;
    // Indexed by component. A grey picture uses the first entry alone; the other two are there to
    // fill the array.
    std::array<bool, 3> written;
};

std::ostream& operator<<(std::ostream& out, const PixelizeCase& c)
{
    return out << c.arguments;
}

class Pixelize : public ::testing::TestWithParam<PixelizeCase> {};

TEST_P(Pixelize, EveryBlockTakesItsMean)
{
    const PixelizeCase& c = GetParam();
    const Image input = Noise(10, 7, c.channels, 0, 255, 21);
    ExpectSamples(Apply(c.arguments, input), BlockMeans(input, c.blockWidth, c.blockHeight, c.written),
                  c.arguments);
}

// 10x7 covers the whole picture with one block, the largest size accepted for it. A single number
// means a square block, and `r,b` has to leave green untouched.
INSTANTIATE_TEST_SUITE_P(
    Blocks, Pixelize,
    ::testing::Values(PixelizeCase{"pixelize --block 4x3", 1, 4, 3, {true, true, true}},
                      PixelizeCase{"pixelize --block 3", 1, 3, 3, {true, true, true}},
                      PixelizeCase{"pixelize --block 10x7", 1, 10, 7, {true, true, true}},
                      PixelizeCase{"pixelize --block 4 --channels r,b", 3, 4, 4, {true, false, true}}));

// --- merge --------------------------------------------------------------------------------------

struct MergeCase {
    const char* mode;
    int bitDepth;  // 8: grey bytes; 1: bilevel
    // Works on whole 32-bit values and may set bits above the sample's depth; the test masks them
    // off.
    uint32_t (*combine)(uint32_t dest, uint32_t source);
};

std::ostream& operator<<(std::ostream& out, const MergeCase& c)
{
    return out << c.mode << c.bitDepth;
}

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, CombinesTheStoredBitsOfDestAndSource)
{
    const MergeCase& c = GetParam();
    // The largest sample value and at the same time the mask of the stored bits: 1 for bilevel,
    // 255 for grey. The width of 19 makes a bilevel PNG row end in the middle of a byte, after 2
    // bytes and 3 bits.
    const uint32_t top = c.bitDepth == 1 ? 1 : 255;
    const Image dest = Noise(19, 6, 1, 0, top, 5), source = Noise(19, 6, 1, 0, top, 6);
    ScratchFolder folder;
    WritePicture(folder / "source.png", source, c.bitDepth);
    WritePicture(folder / "dest.png", dest, c.bitDepth);
    // The command line names the source before the destination, whereas `combine` takes the
    // destination first.
    const RunResult run =
        RunTool({"merge", "--mode", c.mode, folder / "source.png", folder / "dest.png", folder / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    Image expected = dest;
    // The mask removes what the complement in Nand and Nor sets above the sample: for two bilevel
    // ones ~(1 & 1) is 0xFFFFFFFE, and masking with 1 leaves 0.
    for (size_t i = 0; i < expected.samples.size(); ++i)
        expected.samples[i] =
            c.combine(static_cast<uint32_t>(dest.samples[i]), static_cast<uint32_t>(source.samples[i])) & top;
    ExpectSamples(ReadPng(folder / "out.png").image, expected, c.mode);
    EXPECT_EQ(ReadPng(folder / "source.png").image.samples, source.samples) << "the source is only read";
}

// The one mode here whose result depends on which picture is the source; the other four give the
// same value with their operands swapped.
uint32_t Copy(uint32_t, uint32_t s)
{
    return s;
}
uint32_t And(uint32_t d, uint32_t s)
{
    return d & s;
}
uint32_t Or(uint32_t d, uint32_t s)
{
    return d | s;
}
uint32_t Nand(uint32_t d, uint32_t s)
{
    return ~(d & s);
}
uint32_t Nor(uint32_t d, uint32_t s)
{
    return ~(d | s);
}

INSTANTIATE_TEST_SUITE_P(Modes, Merge,
                         ::testing::Values(MergeCase{"copy", 8, Copy}, MergeCase{"and", 8, And},
                                           MergeCase{"or", 8, Or}, MergeCase{"nand", 8, Nand},
                                           MergeCase{"nor", 8, Nor}, MergeCase{"and", 1, And},
                                           MergeCase{"or", 1, Or}, MergeCase{"nand", 1, Nand}),
                         [](const ::testing::TestParamInfo<MergeCase>& info) {
                             // Several modes appear with both depths, so the depth is part of the
                             // name; GoogleTest requires the names in a suite to be unique.
                             return std::string(info.param.mode) +
                                    (info.param.bitDepth == 1 ? "Bilevel" : "Grey");
                         });

TEST(MergeRegions, TheRegionsMeetAtTheirTopLeftPixelsAndTheirCommonPartIsCombined)
{
    // DEST's region 5 x 4 at 2,1 and SOURCE's 7 x 2 at 0,3: the common part is 5 x 2.
    const Image dest = Noise(11, 8, 1, 0, 255, 8), source = Noise(9, 6, 1, 0, 255, 9);
    ScratchFolder folder;
    WritePicture(folder / "source.png", source);
    WritePicture(folder / "dest.png", dest);
    const RunResult run = RunTool({"merge", "--mode", "copy", "--roi", "2,1,5,4", "--source-roi", "0,3,7,2",
                                   folder / "source.png", folder / "dest.png", folder / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    Image expected = dest;
    // Copies source pixel 0,3 to destination 2,1 and so on, two rows down. The last two rows of
    // the destination's region have no partner in the source and must keep their values.
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 5; ++x) expected.at(2 + x, 1 + y) = source.at(x, 3 + y);
    ExpectSamples(ReadPng(folder / "out.png").image, expected, "copy");
}

TEST(MergeBatch, EveryDestIsMergedWithSourceAsItWasBeforeTheRun)
{
    // SOURCE is also one of the DESTs changed in place: the others still see it as it was.
    ScratchFolder folder;
    // The pictures are kept in memory because the run overwrites their files, and the expectations
    // need the values from before.
    std::vector<Image> before;
    // The first d0.png is SOURCE; it stands ahead of --in-place, and the paths added by the loop
    // below are the DESTs, beginning with d0.png again.
    std::vector<std::string> args = {"merge", "--mode", "or", "--jobs", "4", folder / "d0.png", "--in-place"};
    for (uint32_t i = 0; i < 4; ++i) {
        before.push_back(Noise(17, 5, 1, 0, 255, 30 + i));
        const std::string name = folder / ("d" + std::to_string(i) + ".png");
        WritePicture(name, before.back());
        args.push_back(name);
    }
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // A run over several files reports its totals on stderr, and the exact match also rules out
    // any other message.
    EXPECT_EQ(run.err, "tavenh: 4 written, 0 failed\n");
    for (uint32_t i = 0; i < 4; ++i) {
        Image expected = before[i];
        for (size_t k = 0; k < expected.samples.size(); ++k)
            expected.samples[k] =
                Or(static_cast<uint32_t>(before[i].samples[k]), static_cast<uint32_t>(before[0].samples[k]));
        ExpectSamples(ReadPng(folder / ("d" + std::to_string(i) + ".png")).image, expected,
                      "d" + std::to_string(i));
    }
}

// --- --roi limits every operation ---------------------------------------------------------------

class RegionOnly : public ::testing::TestWithParam<const char*> {};

TEST_P(RegionOnly, PixelsOutsideTheRegionKeepTheirValues)
{
    ScratchFolder folder;
    const Image input = Noise(15, 12, 3, 0, 255, 44);
    WritePicture(folder / "in.png", input);
    WritePicture(folder / "source.png", Noise(15, 12, 3, 0, 255, 45));
    std::vector<std::string> args = Arguments(GetParam());
    // merge takes its source as the first path, so it needs one more argument than the other
    // operations, placed after the options and before the input.
    const bool merge = args.front() == "merge";
    args.insert(args.end(), {"--roi", "3,2,7,6"});
    if (merge) args.push_back(folder / "source.png");
    args.insert(args.end(), {folder / "in.png", folder / "out.png"});
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const Image got = ReadPng(folder / "out.png").image;
    ASSERT_EQ(got.samples.size(), input.samples.size());
    // Without this the test would pass for an operation that ignores the region and writes the
    // input back unchanged.
    bool changedInside = false;
    for (uint32_t y = 0; y < input.height; ++y)
        for (uint32_t x = 0; x < input.width; ++x)
            for (uint32_t k = 0; k < 3; ++k) {
                // --roi is left, top, width and height, so 3,2,7,6 covers columns 3 to 9 and rows
                // 2 to 7.
                const bool inside = x >= 3 && x < 10 && y >= 2 && y < 8;
                if (inside)
                    changedInside = changedInside || got.at(x, y, k) != input.at(x, y, k);
                else
                    ASSERT_EQ(got.at(x, y, k), input.at(x, y, k)) << x << "," << y << " component " << k;
            }
    EXPECT_TRUE(changedInside);
}

// The parameters are strong enough to alter something in the noise; for example, despeckle gets
// threshold 0 instead of its default.
INSTANTIATE_TEST_SUITE_P(Operations, RegionOnly,
                         ::testing::Values("posterize --bits 1", "equalize", "sharpen", "blur",
                                           "filter --kind laplace", "despeckle --threshold 0",
                                           "pixelize --block 3", "merge --mode nand"));

// --- Batch ----------------------------------------------------------------------------------------

TEST(Batch, RunsAFilterOverEveryFile)
{
    ScratchFolder folder;
    // The folder for --output-dir is created before the run, and a failure stops the test here.
    ASSERT_EQ(mkdir((folder / "out").c_str(), 0755), 0);
    std::vector<std::string> args = {"filter", "--kind",       "laplace",     "--jobs",
                                     "3",      "--output-dir", folder / "out"};
    std::vector<Image> inputs;
    const std::vector<std::string> names = {"a.png", "b.png", "c.png", "d.png", "e.png"};
    for (size_t i = 0; i < names.size(); ++i) {
        // The pictures differ in width, from 12 to 16, as well as in seed, so results that end up
        // under another file's name can't match.
        inputs.push_back(Noise(12 + static_cast<uint32_t>(i), 9, 1, 90, 130, static_cast<uint32_t>(i)));
        WritePicture(folder / names[i], inputs.back());
        args.push_back(folder / names[i]);
    }
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "tavenh: 5 written, 0 failed\n");
    // Compares the complete listing, so a missing output or a leftover temporary file fails too.
    EXPECT_EQ(folder.Names("out"), names);
    for (size_t i = 0; i < names.size(); ++i) {
        const Image& input = inputs[i];
        const Image expected = Interior(input, [&](uint32_t x, uint32_t y) {
            return Mapped(Weighted(Window(input, x, y), {-1, -1, -1, -1, 8, -1, -1, -1, -1}),
                          Shown::Inverted);
        });
        ExpectSamples(ReadPng(folder / ("out/" + names[i])).image, expected, names[i]);
    }
}

// --- Every operation on every pixel type -----------------------------------------------------------

struct KindCase {
    const char* name;
    const char* file;
    void (*write)(const std::string& path);
    // Added to the command line after the operation's own options, for pixel types that a file
    // alone does not convey, such as 12-bit grey.
    std::vector<std::string> options;
    // The test walks through kEveryOperation and reads this array with the same index, so the two
    // must keep the same length and order.
    std::array<bool, 8> takes;  // by the operations of kEveryOperation, in order
};

std::ostream& operator<<(std::ostream& out, const KindCase& c)
{
    return out << c.name;
}

const char* const kEveryOperation[] = {
    "posterize --bits 3", "equalize",           "sharpen",          "blur", "filter --kind laplace",
    "despeckle",          "pixelize --block 3", "merge --mode copy"};

Image Noise16(uint32_t highest)
{
    return Noise(10, 7, 1, 0, highest, 3);
}

void KindBilevel(const std::string& p)
{
    WritePicture(p, Noise(10, 7, 1, 0, 1, 3), 1);
}
void KindGrey8(const std::string& p)
{
    WritePicture(p, Noise(10, 7, 1, 0, 255, 3));
}
void KindPalette(const std::string& p)
{
    PngFile f;
    // The samples are palette indices from 0 to 3, which matches the four entries below; a larger
    // maximum would point beyond the palette.
    f.image = Noise(10, 7, 1, 0, 3, 3);
    f.colourType = PNG_COLOR_TYPE_PALETTE;
    f.palette = {{0, 0, 0}, {200, 30, 0}, {0, 120, 60}, {250, 250, 250}};
    WritePng(p, f);
}
void KindRgb(const std::string& p)
{
    WritePicture(p, Noise(10, 7, 3, 0, 255, 3));
}
void KindGrey16(const std::string& p)
{
    WritePicture(p, Noise16(65535), 16);
}
void KindGrey12(const std::string& p)
{
    // The file is an ordinary 16-bit PNG whose samples stay within 12 bits; the case adds --gray12
    // so that it is taken as 12-bit grey.
    WritePicture(p, Noise16(4095), 16);
}
void KindFloat(const std::string& p)
{
    WriteFloatTiff(p, Noise(10, 7, 1, 0, 255, 3));
}

class EveryOperation : public ::testing::TestWithParam<KindCase> {};

TEST_P(EveryOperation, WritesTheSameKindOrRefusesThePixelType)
{
    const KindCase& c = GetParam();
    ScratchFolder folder;
    const std::string in = folder / c.file;
    // The output gets the input's extension. The file name of a case must contain a dot, since
    // strrchr returns null otherwise.
    const std::string out = folder / (std::string("out") + std::strrchr(c.file, '.'));
    c.write(in);
    for (size_t i = 0; i < std::size(kEveryOperation); ++i) {
        std::vector<std::string> args = Arguments(kEveryOperation[i]);
        args.insert(args.end(), c.options.begin(), c.options.end());
        // All operations of a case write to the same path, so from the second one on the output
        // may already exist.
        args.push_back("--force");
        // The input serves as its own source, which gives both pictures the same pixel type; a
        // mixed pair is covered by the refusals below.
        if (args.front() == "merge") args.push_back(in);
        args.insert(args.end(), {in, out});
        const RunResult run = RunTool(args);
        // A refused pixel type is the library's error and ends with status 1, not with the status
        // 2 of a usage error. There is no new output to look at, so the loop moves on.
        if (!c.takes[i]) {
            EXPECT_EQ(run.status, 1) << kEveryOperation[i];
            EXPECT_NE(run.err.find("(TAV_ERR_BAD_TYPE)"), std::string::npos) << kEveryOperation[i] << run.err;
            continue;
        }
        ASSERT_EQ(run.status, 0) << kEveryOperation[i] << ": " << run.err;
        if (std::string(c.file).ends_with(".tif")) {
            const TiffFile got = ReadTiff(out);
            EXPECT_EQ(got.bits, 32) << kEveryOperation[i];
            EXPECT_EQ(got.sampleFormat, SAMPLEFORMAT_IEEEFP) << kEveryOperation[i];
        } else {
            // The input is read back as the reference, so the expected depth and colour type are
            // those of the file as it was written and need no table here.
            const PngFile before = ReadPng(in), got = ReadPng(out);
            EXPECT_EQ(got.bitDepth, before.bitDepth) << kEveryOperation[i];
            EXPECT_EQ(got.colourType, before.colourType) << kEveryOperation[i];
            EXPECT_EQ(got.palette.size(), before.palette.size()) << kEveryOperation[i];
        }
    }
}

// In the flags, bilevel leaves out equalize, sharpen, blur and filter; palette images leave out
// sharpen, blur, filter and despeckle. The remaining types are taken by all eight operations.
INSTANTIATE_TEST_SUITE_P(
    PixelTypes, EveryOperation,
    ::testing::Values(
        KindCase{"Bilevel", "in.png", KindBilevel, {}, {true, false, false, false, false, true, true, true}},
        KindCase{"Grey8", "in.png", KindGrey8, {}, {true, true, true, true, true, true, true, true}},
        KindCase{"Palette", "in.png", KindPalette, {}, {true, true, false, false, false, false, true, true}},
        KindCase{"Rgb24", "in.png", KindRgb, {}, {true, true, true, true, true, true, true, true}},
        KindCase{
            "Grey12", "in.png", KindGrey12, {"--gray12"}, {true, true, true, true, true, true, true, true}},
        KindCase{"Grey16", "in.png", KindGrey16, {}, {true, true, true, true, true, true, true, true}},
        KindCase{"Float", "in.tif", KindFloat, {}, {true, true, true, true, true, true, true, true}}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// --- Help and progress ----------------------------------------------------------------------------

struct HelpCase {
    const char* operation;
    const char* usage;  // the first usage line
    std::vector<const char*> texts;
};

std::ostream& operator<<(std::ostream& out, const HelpCase& c)
{
    return out << c.operation;
}

class OperationHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(OperationHelp, ShowsTheUsageLinesAndTheOperationsOwnOptions)
{
    const HelpCase& c = GetParam();
    const RunResult top = RunTool({"--help"});
    // The line break, the two spaces and the space after the name tie the match to an entry of the
    // operation list, so the name turning up inside a sentence is not enough.
    EXPECT_NE(top.out.find(std::string("\n  ") + c.operation + " "), std::string::npos) << top.out;
    const RunResult run = RunTool({c.operation, "--help"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The trailing line break makes this a match up to the end of the line: an option added to the
    // usage line must be added to the case too.
    EXPECT_NE(run.out.find(std::string("usage: ") + c.usage + "\n"), std::string::npos) << run.out;
    for (const char* text : c.texts)
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    EXPECT_NE(run.out.find("Exit status:"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, OperationHelp,
    ::testing::Values(
        HelpCase{"posterize", "tavenh posterize --bits N [OPTIONS] INPUT OUTPUT", {"--bits N", "--channels"}},
        HelpCase{"equalize",
                 "tavenh equalize [OPTIONS] INPUT OUTPUT",
                 {"--mode MODE", "auto, uniform, s-curve, log or exp (default: uniform)",
                  "by the range of their pixels"}},
        HelpCase{"sharpen", "tavenh sharpen [OPTIONS] INPUT OUTPUT", {"--strength N", "(default: 5)"}},
        HelpCase{"blur", "tavenh blur [OPTIONS] INPUT OUTPUT", {"--strength N", "(default: 5)"}},
        HelpCase{"filter", "tavenh filter --kind NAME [OPTIONS] INPUT OUTPUT", {"--kind NAME", "lines-vert"}},
        HelpCase{"despeckle", "tavenh despeckle [OPTIONS] INPUT OUTPUT", {"--window 3|5|7", "--threshold N"}},
        HelpCase{"pixelize",
                 "tavenh pixelize --block W[xH] [OPTIONS] INPUT OUTPUT",
                 {"--block W[xH]", "--channels"}},
        HelpCase{"merge",
                 "tavenh merge --mode MODE [OPTIONS] SOURCE DEST OUTPUT",
                 {"tavenh merge --mode MODE [OPTIONS] SOURCE DEST... --output-dir DIR [--jobs N]",
                  "tavenh merge --mode MODE [OPTIONS] SOURCE --in-place DEST...", "--source-roi",
                  "DEST's region"}}),
    [](const ::testing::TestParamInfo<HelpCase>& info) { return std::string(info.param.operation); });

// Each operation counts its steps in its own way; the bar runs to its end for every one.
class OperationProgress : public ::testing::TestWithParam<const char*> {};

TEST_P(OperationProgress, TheBarReachesItsEnd)
{
    ScratchFolder folder;
    WritePicture(folder / "in.png", Noise(40, 30, 1, 0, 255, 4));
    std::vector<std::string> args = Arguments(GetParam());
    // merge gets the input as its source as well; the test looks at the progress output, and the
    // pixels don't matter.
    if (args.front() == "merge") args.push_back(folder / "in.png");
    args.insert(args.end(), {"--progress", folder / "in.png", folder / "out.png"});
    const RunResult run = RunTool(args);
    ASSERT_EQ(run.status, 0) << run.err;
    // The bar is written to stderr, so stdout is not looked at.
    EXPECT_NE(run.err.find("100%"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationProgress,
                         ::testing::Values("posterize --bits 3", "sharpen --roi 5,7,20,10",
                                           "filter --kind sobel", "despeckle --window 5",
                                           "pixelize --block 4x7", "merge --mode or"));

// The operations that stop only at a step result of exactly 1 are stopped too.
class OperationInterrupted : public ::testing::TestWithParam<const char*> {};

TEST_P(OperationInterrupted, ExitsWith130AndWritesNothing)
{
    ScratchFolder folder;
    WritePicture(folder / "in.png", Noise(40, 30, 1, 0, 255, 4));
    std::vector<std::string> args = Arguments(GetParam());
    if (args.front() == "merge") args.push_back(folder / "in.png");
    args.insert(args.end(), {folder / "in.png", folder / "out.png"});
    // The environment variable makes the tool stop at its first step, which gives a repeatable
    // interruption without sending a signal at the right moment.
    const RunResult run = RunTool(args, RunOptions{{"TAVENH_TEST_STOP_AT_FIRST_STEP=1"}});
    // 130 is the shell convention for a program ended by an interrupt: 128 plus signal number 2.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    // The listing must be as it was before the run, so neither an output nor a temporary file may
    // be left behind.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.png"});
}

INSTANTIATE_TEST_SUITE_P(Operations, OperationInterrupted,
                         ::testing::Values("sharpen", "filter --kind lines", "despeckle",
                                           "pixelize --block 2", "merge --mode and"));

// --- Usage errors ---------------------------------------------------------------------------------

struct UsageCase {
    const char* arguments;  // IN and OUT stand for an input and an output
    const char* message;    // part of stderr
};

std::ostream& operator<<(std::ostream& out, const UsageCase& c)
{
    return out << c.arguments;
}

class OperationUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(OperationUsage, ExitsTwoBeforeAnyFileIsRead)
{
    const UsageCase& c = GetParam();
    ScratchFolder folder;
    WritePicture(folder / "in.png", Noise(8, 8, 1, 0, 255, 1));
    std::vector<std::string> args;
    // Just whole words are replaced, so IN or OUT can't be hit inside an option. Words such as
    // INPUT would be passed on as they are.
    for (const std::string& a : Arguments(c.arguments))
        args.push_back(a == "IN" ? folder / "in.png" : a == "OUT" ? folder / "out.png" : a);
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.status, 2) << run.err;
    // `rfind` with position 0 can match at the very start alone, so this tests a prefix: the
    // message must open stderr, and the cases may give as little of its beginning as they need.
    EXPECT_EQ(run.err.rfind(std::string("tavenh: ") + c.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: tavenh OPERATION [OPTIONS] INPUT OUTPUT\n"), std::string::npos) << run.err;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"in.png"});
}

// Some values sit just past a limit: 17 bits, strength 11, block 65536. 4294967301 is 2^32 + 5 and
// would turn into the valid strength 5 if it were cut to 32 bits. In the merge rows the last path
// is the output, so `IN IN IN OUT` names one source and two destinations.
INSTANTIATE_TEST_SUITE_P(
    Options, OperationUsage,
    ::testing::Values(
        UsageCase{"posterize IN OUT", "--bits is required"},
        UsageCase{"posterize --bits 0 IN OUT", "--bits: expected a whole number from 1 to 16, not '0'"},
        UsageCase{"posterize --bits 17 IN OUT", "--bits: expected a whole number from 1 to 16, not '17'"},
        UsageCase{"equalize --mode linear IN OUT",
                  "--mode: expected one of auto, uniform, s-curve, log, exp, not 'linear'"},
        UsageCase{"sharpen --strength 11 IN OUT",
                  "--strength: expected a whole number from 0 to 10, not '11'"},
        UsageCase{"sharpen --strength -1 IN OUT",
                  "--strength: expected a whole number from 0 to 10, not '-1'"},
        UsageCase{"blur --strength 2.5 IN OUT",
                  "--strength: expected a whole number from 0 to 10, not '2.5'"},
        UsageCase{"blur --strength 4294967301 IN OUT",
                  "--strength: expected a whole number from 0 to 10, not '4294967301'"},
        UsageCase{"sharpen --channels r IN OUT", "The following argument"},
        UsageCase{"filter IN OUT", "--kind is required"},
        UsageCase{"filter --kind prewitt IN OUT", "--kind: expected one of laplace, sobel,"},
        UsageCase{"despeckle --window 4 IN OUT", "--window: expected one of 3, 5, 7, not '4'"},
        UsageCase{"despeckle --threshold -1 IN OUT",
                  "--threshold: expected a number of at least 0 (inf too), not '-1'"},
        UsageCase{"despeckle --threshold nan IN OUT",
                  "--threshold: expected a number of at least 0 (inf too), not 'nan'"},
        UsageCase{"despeckle --threshold 3x IN OUT",
                  "--threshold: expected a number of at least 0 (inf too), not '3x'"},
        UsageCase{"pixelize IN OUT", "--block is required"},
        UsageCase{"pixelize --block 0 IN OUT",
                  "--block: expected W or WxH, whole numbers from 1 to 65535, not '0'"},
        UsageCase{"pixelize --block 4x0 IN OUT", "--block: expected W or WxH"},
        UsageCase{"pixelize --block 4x IN OUT", "--block: expected W or WxH"},
        UsageCase{"pixelize --block x4 IN OUT", "--block: expected W or WxH"},
        UsageCase{"pixelize --block 65536 IN OUT", "--block: expected W or WxH"},
        UsageCase{"merge IN IN OUT", "--mode is required"},
        UsageCase{"merge --mode xor IN IN OUT",
                  "--mode: expected one of copy, and, or, nand, nor, not 'xor'"},
        UsageCase{"merge --mode and", "no SOURCE given"}, UsageCase{"merge --mode and IN", "no DEST given"},
        UsageCase{"merge --mode and IN IN", "no OUTPUT given"},
        UsageCase{"merge --mode and IN IN IN OUT", "more than one DEST needs --output-dir DIR or --in-place"},
        UsageCase{"merge --mode and --source-roi 1,2 IN IN OUT",
                  "--source-roi 1,2: expected LEFT,TOP,WIDTH,HEIGHT"}));

// --- The library's refusals, and what the tool adds to them ----------------------------------------

void GreyTwoWide(const std::string& path)
{
    // Two columns are one fewer than the 3 pixels sharpen needs, while the nine rows would be
    // enough.
    WritePicture(path, Noise(2, 9, 1, 0, 255, 2));
}
void Grey(const std::string& path)
{
    WritePicture(path, Noise(10, 7, 1, 0, 255, 2));
}
void Colour(const std::string& path)
{
    WritePicture(path, Noise(10, 7, 3, 0, 255, 2));
}
void Bilevel(const std::string& path)
{
    WritePicture(path, Noise(10, 7, 1, 0, 1, 2), 1);
}
void Palette(const std::string& path)
{
    PngFile f;
    f.image = Noise(10, 7, 1, 0, 3, 2);
    f.colourType = PNG_COLOR_TYPE_PALETTE;
    f.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    WritePng(path, f);
}
void FloatGrey(const std::string& path)
{
    WriteFloatTiff(path, Noise(10, 7, 1, 0, 255, 2));
}
// Creates no file. It stands in for the source of operations that take none, and it makes the
// source missing in the case of the unreadable one.
void Nothing(const std::string&) {}

struct RefusalCase {
    const char* name;
    const char* arguments;  // SOURCE stands for merge's source
    void (*input)(const std::string& path);
    void (*source)(const std::string& path);
    // 1 when the library or the tool refuses the pictures or parameters, 3 when a file can't be
    // opened.
    int status;
    const char* message;  // after "tavenh: FILE: ", FILE being the input unless `aboutSource`
    bool aboutSource = false;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c)
{
    return out << c.name;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, IsOneLineAndWritesNothing)
{
    const RefusalCase& c = GetParam();
    ScratchFolder folder;
    // Chosen by comparing function pointers: another writer that produces TIFF files has to be
    // added to this condition.
    const std::string ext = c.input == FloatGrey ? ".tif" : ".png";
    // The source keeps the name source.png even where FloatGrey writes TIFF data into it; that
    // case still expects the message about float images and not one about reading the file.
    const std::string in = folder / ("in" + ext), source = folder / "source.png";
    c.input(in);
    c.source(source);
    // Taken after both writers have run, so it holds the source just where one was created.
    const std::vector<std::string> namesBefore = folder.Names();
    std::vector<std::string> args;
    for (const std::string& a : Arguments(c.arguments)) args.push_back(a == "SOURCE" ? source : a);
    args.insert(args.end(), {in, folder / ("out" + ext)});
    const RunResult run = RunTool(args);
    EXPECT_EQ(run.status, c.status);
    // Compares all of stderr, so the usage text or a second line would fail. The file named is the
    // one at fault: the source for a bad --source-roi or an unreadable source, the input
    // otherwise.
    EXPECT_EQ(run.err, "tavenh: " + (c.aboutSource ? source : in) + ": " + c.message + "\n");
    EXPECT_EQ(folder.Names(), namesBefore) << "no output and no temporary file";
}

// The sizes are picked to break one rule at a time. Block 4x4 would fit the 10 x 7 picture but not
// the 6 x 3 region, and --source-roi 5,5,6,1 ends at column 11 of 10 while its row is inside.
INSTANTIATE_TEST_SUITE_P(
    Calls, Refusal,
    ::testing::Values(
        RefusalCase{"SharpenTwoPixelsWide", "sharpen", GreyTwoWide, Nothing, 1,
                    "region is smaller than 3 pixels (TAV_ERR_TOO_SMALL)"},
        RefusalCase{"BlurOneRowOnTheImagesEdge", "blur --roi 0,0,10,1", Grey, Nothing, 1,
                    "region is smaller than 3 pixels (TAV_ERR_TOO_SMALL)"},
        RefusalCase{"SharpenPalette", "sharpen", Palette, Nothing, 1,
                    "8-bit palette image: pixel type not supported by this operation (TAV_ERR_BAD_TYPE)"},
        RefusalCase{"BlurBilevel", "blur", Bilevel, Nothing, 1,
                    "bilevel image: pixel type not supported by this operation (TAV_ERR_BAD_TYPE)"},
        RefusalCase{"FilterBilevel", "filter --kind sobel", Bilevel, Nothing, 1,
                    "bilevel image: pixel type not supported by this operation (TAV_ERR_BAD_TYPE)"},
        RefusalCase{"EqualizeBilevel", "equalize", Bilevel, Nothing, 1,
                    "bilevel image: pixel type not supported by this operation (TAV_ERR_BAD_TYPE)"},
        RefusalCase{"DespecklePalette", "despeckle", Palette, Nothing, 1,
                    "8-bit palette image: pixel type not supported by this operation (TAV_ERR_BAD_TYPE)"},
        RefusalCase{
            "PixelizeBlockWiderThanTheImage", "pixelize --block 11x2", Grey, Nothing, 1,
            "block 11x2 is larger than the 10 x 7 region: parameter out of range (TAV_ERR_BAD_PARAM)"},
        RefusalCase{"PixelizeBlockHigherThanTheRegion", "pixelize --block 4 --roi 2,2,6,3", Grey, Nothing, 1,
                    "block 4x4 is larger than the 6 x 3 region: parameter out of range (TAV_ERR_BAD_PARAM)"},
        RefusalCase{"MergeTwoPixelTypes", "merge --mode copy SOURCE", Colour, Grey, 1,
                    "the source is 8-bit grey, this image 24-bit colour: pixel type not supported by this "
                    "operation (TAV_ERR_BAD_TYPE)"},
        RefusalCase{"MergeFloatOtherThanCopy", "merge --mode or SOURCE", FloatGrey, FloatGrey, 1,
                    "float images merge only with --mode copy: pixel type not supported by this operation "
                    "(TAV_ERR_BAD_TYPE)"},
        RefusalCase{"MergeSourceRegionOutside", "merge --mode or --source-roi 5,5,6,1 SOURCE", Grey, Grey, 1,
                    "--source-roi 5,5,6,1 leaves the 10 x 7 image", true},
        RefusalCase{"MergeUnreadableSource", "merge --mode or SOURCE", Grey, Nothing, 3,
                    "cannot open: No such file or directory", true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tooltest
