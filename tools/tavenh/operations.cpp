// operations.cpp - the operation table: each operation's options, their checks, and its call
#include "operations.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include "console.h"
#include "picture.h"

namespace tavenh {
namespace {

// --- Option values ------------------------------------------------------------------------------
// The values live in what the runner captures; the checks below write them while CLI11 parses,
// and a value that fails its check is a usage error naming the option.

bool ParseWhole(std::string_view text, int64_t lowest, int64_t highest, int32_t& value)
{
    // Parsing goes through 64 bits so that a number too large for 32 bits, such as 5000000000, is
    // still read and then refused by the range test; one too large even for 64 bits comes back as
    // an error.
    int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text has to be the number: "12x" stops short of the end and is refused, and so are
    // an empty text, a leading space and a leading "+", none of which from_chars accepts.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    if (number < lowest || number > highest) return false;
    // Nothing is lost in the cast, because the callers pass bounds that fit in 32 bits. `value` is
    // written only here, so a refused text leaves the default in place.
    value = static_cast<int32_t>(number);
    return true;
}

// A whole number from `lowest` to `highest`.
CLI::Option* AddNumber(CLI::App& command, const std::string& name, int32_t& value, int32_t lowest,
                       int32_t highest, const std::string& help)
{
    // Built once and copied into the validator, which runs long after this function has returned.
    // `value` is captured by reference instead, so the caller must keep it alive until parsing is
    // over; the setUp functions do so with a shared_ptr.
    const std::string expected =
        "expected a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
    // The option is added without a variable to bind, so the check is what stores the value. CLI11
    // takes an empty string from a check as success and any other text as the error message.
    return command.add_option(name, help)
        ->type_name("N")
        ->check(CLI::Validator(
            [&value, lowest, highest, expected](std::string& text) {
                return ParseWhole(text, lowest, highest, value)
                           ? std::string()
                           : expected + ", not '" + Printable(text) + "'";
            },
            ""));
}

// A name from a table, and the library's value for it.
struct Choice {
    const char* name;
    int32_t value;
};

std::string ChoiceNames(std::span<const Choice> choices)
{
    std::string names;
    // The separator goes in front of every name but the first, so the list has no trailing comma:
    // "copy, and, or, nand, nor".
    for (const Choice& c : choices) names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

CLI::Option* AddChoice(CLI::App& command, const std::string& name, int32_t& value,
                       std::span<const Choice> choices, const std::string& typeName, const std::string& help)
{
    // The span is captured by value but still points at the caller's table, so `choices` must
    // outlive the parse. The tables passed in this file are constants at namespace scope; one
    // built on the stack of a setUp function would dangle.
    return command.add_option(name, help)
        ->type_name(typeName)
        ->check(CLI::Validator(
            [&value, choices](std::string& text) {
                // Names match exactly, case included. The first match wins, and with no match
                // `value` keeps what it had.
                for (const Choice& c : choices)
                    if (text == c.name) {
                        value = c.value;
                        return std::string();
                    }
                return "expected one of " + ChoiceNames(choices) + ", not '" + Printable(text) + "'";
            },
            ""));
}

// "W" or "WxH", each 1..65535 (no region is larger; the library reads block sizes in 16 bits).
bool ParseBlock(const std::string& text, std::array<int32_t, 2>& block)
{
    const size_t x = text.find('x');
    const std::string_view whole(text);
    // Without an "x", substr(0, npos) is the whole text, so "16" and "16x8" both start here. "x8"
    // fails on its empty first half.
    if (!ParseWhole(whole.substr(0, x), 1, 65535, block[0])) return false;
    if (x == std::string::npos) {
        // A single number means a square block: "16" gives 16 x 16.
        block[1] = block[0];
        return true;
    }
    // All that follows the first "x" must be one number, so "16x" and "16x8x4" are refused. By
    // then block[0] is already written, so the array means something only when the result is true.
    return ParseWhole(whole.substr(x + 1), 1, 65535, block[1]);
}

// Returns both sides of the region packed in one value: the width in the low 16 bits and the
// height in the high 16, which SetUpPixelize takes apart.
uint32_t RegionSize(TavImage image)
{
    uint32_t size = 0;
    TavImgAttribute(image, TAV_ATTR_ROI_SIZE, 0, 0, &size);
    return size;
}

int32_t PixelTypeOf(TavImage image)
{
    int32_t type = -1;
    TavImgAttribute(image, TAV_ATTR_PIXEL_TYPE, 0, 0, &type);
    return type;
}

// --- The operations -----------------------------------------------------------------------------

// Each pixel alone.
Reach PixelReach()
{
    return {};
}

// Each pixel alone; at full width on float samples by the range of the whole picture's values.
Reach PixelReachByFloatRange()
{
    Reach reach;
    // The full-width float forms compute from the picture's smallest and largest value: invert
    // gives (min + max) - v, and posterize spreads its levels between the two. A part of the
    // picture worked on with its own range would come out different from the same part done with
    // the whole.
    reach.floatRange = true;
    return reach;
}

// The two forms of an operation with a full-width one: the ten's 8-bit call and the full-width
// call, which take the same arguments; FullWidth() chooses between them for each call.
template <class Function>
struct Forms {
    Function eightBit;
    Function fullWidth;
    // The choice is made per call and not at set-up, because it depends on the pixel type of the
    // image in the call, which is not known while the command line is parsed.
    Function For(const OperationCall& call) const { return FullWidth(call) ? fullWidth : eightBit; }
};

using FlagsFunction = int32_t(TAVAPI*)(TavImage, int32_t, int32_t, int32_t, const TavProgress*);
constexpr Forms<FlagsFunction> kInvertForms{TavInvert, TavInvertFull};

// An Action has three parts: the runner that makes the library call, a function giving how far
// around a pixel the result depends on the picture, and a function that only makes a lookup table.
// Invert has no options, so nothing is captured, and the third part is left empty, as in the other
// operations except equalize.
Action SetUpInvert(CLI::App&)
{
    return {[](const OperationCall& call) {
                return kInvertForms.For(call)(call.image, call.channels[0], call.channels[1],
                                              call.channels[2], call.progress);
            },
            PixelReachByFloatRange,
            {}};
}

// The bits a sample has, for --bits: more than it has keep it as it is.
int32_t SampleBits(int32_t pixelType, bool fullWidth)
{
    // The 8-bit form works on 8 bits whatever the image holds, so this test has to come before the
    // pixel type is looked at.
    if (!fullWidth) return 8;
    // Float samples fall under 16 here. They have no bit width of their own, so this merely lets
    // the whole 1..16 range of --bits through, up to 65536 levels.
    return pixelType == TAV_PIX_GRAY12 ? 12 : 16;
}

using BitsFunction = int32_t(TAVAPI*)(TavImage, int32_t, int32_t, int32_t, int32_t, const TavProgress*);
constexpr Forms<BitsFunction> kPosterizeForms{TavPosterize, TavPosterizeFull};

Action SetUpPosterize(CLI::App& command)
{
    // The value lives on the heap because it is written during parsing and read when the operation
    // runs, both after this function has returned. The runner's captured copy of the pointer keeps
    // it alive, and copies of the runner share the same value. The other setUp functions with
    // options rely on the same arrangement.
    auto bits = std::make_shared<int32_t>(8);
    AddNumber(command, "--bits", *bits, 1, 16,
              "bits kept per sample: 2^N levels from black to white (8-bit samples keep at most 8, "
              "12-bit 12)")
        ->required();
    return {[bits](const OperationCall& call) {
                // The limit is worked out for each image, as one command may run on files of
                // several types. With --bits 14 a 16-bit image keeps 14 bits, a 12-bit one 12 and
                // an 8-bit one 8; with --legacy-precision the 16-bit one gets 8 as well.
                const int32_t kept = std::min(*bits, SampleBits(PixelTypeOf(call.image), FullWidth(call)));
                return kPosterizeForms.For(call)(call.image, call.channels[0], call.channels[1],
                                                 call.channels[2], kept, call.progress);
            },
            PixelReachByFloatRange,
            {}};
}

constexpr Choice kHistEqModes[] = {
    {"auto", TAV_HISTEQ_AUTO_LEVELS}, {"uniform", TAV_HISTEQ_UNIFORM}, {"s-curve", TAV_HISTEQ_S_CURVE},
    {"log", TAV_HISTEQ_LOGARITHMIC},  {"exp", TAV_HISTEQ_EXPONENTIAL},
};

// The library writes the table into the image's lookup table; applying it makes it the pixels.
Action SetUpEqualize(CLI::App& command)
{
    // This default does get used, since --mode is not required here; a change to it has to be made
    // in the help text below too.
    auto mode = std::make_shared<int32_t>(TAV_HISTEQ_UNIFORM);
    AddChoice(command, "--mode", *mode, kHistEqModes, "MODE",
              "auto, uniform, s-curve, log or exp (default: uniform)");
    return {[mode](const OperationCall& call) -> CallResult {
                // The order matters: TavLutApply uses the table that TavHistEq has just written.
                // If making the table fails, its status is returned and nothing is applied.
                const int32_t status = TavHistEq(call.image, *mode);
                return status == TAV_OK ? TavLutApply(call.image, call.progress) : status;
            },
            [] {
                // This kind goes with the third function below, which makes the table without
                // applying it. The table comes from the histogram of the whole image, so it cannot
                // be made from one part of the picture for that part alone.
                return Reach{Reach::Kind::Table, 0, false};
            },
            [mode](TavImage image) { return TavHistEq(image, *mode); }};
}

using StrengthFunction = int32_t(TAVAPI*)(TavImage, int32_t, const TavProgress*);

// The 3 x 3 neighbourhood of every pixel, the region widened by one pixel.
Reach FilterReach()
{
    // The 1 is the number of rows needed on each side of a pixel's own row.
    return {Reach::Kind::Rows, 1, true};
}

// The library function is a template argument and not a captured value, so
// SetUpStrength<TavSharpen> and SetUpStrength<TavBlur> are ordinary functions that the constexpr
// operation table can name. There is no Forms pair, because sharpen and blur have one form for
// every sample type.
template <StrengthFunction function>
Action SetUpStrength(CLI::App& command)
{
    auto strength = std::make_shared<int32_t>(5);
    AddNumber(command, "--strength", *strength, 0, 10, "0 (gentle) to 10 (strong) (default: 5)");
    return {[strength](const OperationCall& call) { return function(call.image, *strength, call.progress); },
            FilterReach,
            {}};
}

// The names are what --kind accepts, and ChoiceNames lists them in this order in the help and in
// the error message. The entry for filter in the operation table says "fourteen" and describes
// each name, so it has to change together with this list.
constexpr Choice kFilterKinds[] = {
    {"laplace", TAV_FILTER_LAPLACE},       {"sobel", TAV_FILTER_SOBEL},
    {"edge-horz", TAV_FILTER_EDGE_HORZ},   {"edge-vert", TAV_FILTER_EDGE_VERT},
    {"compass-n", TAV_FILTER_COMPASS_N},   {"compass-w", TAV_FILTER_COMPASS_W},
    {"compass-nw", TAV_FILTER_COMPASS_NW}, {"direction", TAV_FILTER_DIRECTION},
    {"diff-n", TAV_FILTER_DIFF_N},         {"diff-w", TAV_FILTER_DIFF_W},
    {"diff-nw", TAV_FILTER_DIFF_NW},       {"lines-horz", TAV_FILTER_LINES_HORZ},
    {"lines-vert", TAV_FILTER_LINES_VERT}, {"lines", TAV_FILTER_LINES},
};

using KindFunction = int32_t(TAVAPI*)(TavImage, int32_t, const TavProgress*);
constexpr Forms<KindFunction> kFilterForms{TavFilter, TavFilterFull};

Action SetUpFilter(CLI::App& command)
{
    // The initial kind does not reach a run: --kind is required, so parsing either replaces it or
    // ends in a usage error.
    auto kind = std::make_shared<int32_t>(TAV_FILTER_LAPLACE);
    AddChoice(command, "--kind", *kind, kFilterKinds, "NAME", "the filter: " + ChoiceNames(kFilterKinds))
        ->required();
    return {[kind](const OperationCall& call) {
                return kFilterForms.For(call)(call.image, *kind, call.progress);
            },
            [] {
                // The same 3 x 3 neighbourhood as sharpen and blur, with the picture's float range
                // added, because the full-width form keeps its float results within that range and
                // inverts sobel and lines inside it.
                Reach reach = FilterReach();
                reach.floatRange = true;
                return reach;
            },
            {}};
}

// A table of choices and not a number range, so that even sides are refused: an odd window has a
// centre pixel, with window / 2 = 1, 2 or 3 pixels on each side.
constexpr Choice kWindows[] = {{"3", 3}, {"5", 5}, {"7", 7}};

// A number of at least 0, "inf" included; not NaN.
bool ParseThreshold(std::string_view text, double& value)
{
    double number = 0;
    // This overload reads "inf" and "nan" as well as exponents such as "1e3". A number beyond the
    // range of double, such as "1e999", is an error and not infinity.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    // Written as a negated comparison so that NaN is refused together with the negative numbers:
    // NaN >= 0 is false, whereas a test for number < 0 would let it through.
    if (!(number >= 0)) return false;
    value = number;
    return true;
}

// The threshold when --threshold does not give one: an eighth of the samples' scale, which is
// 32 of the 256 8-bit levels, 512 of 4096 12-bit ones, 8192 of 65536 16-bit ones and an eighth
// of a float picture's range (its smallest to its largest value).
double DefaultThreshold(TavImage image, bool fullWidth)
{
    // Comes first because the 8-bit form compares 8-bit levels for every pixel type, so the larger
    // defaults for wide samples would be on the wrong scale there.
    if (!fullWidth) return 32;
    const int32_t type = PixelTypeOf(image);
    if (type == TAV_PIX_GRAY12) return 512;
    if (type == TAV_PIX_GRAY16) return 8192;
    // Only float is left here, since `fullWidth` holds for 12-bit, 16-bit and float images alone.
    // A picture whose values run from -1 to 3 gets (3 - -1) / 8 = 0.5.
    double range[2] = {0, 0};
    TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range);
    return (range[1] - range[0]) / 8;
}

Action SetUpDespeckle(CLI::App& command)
{
    struct Values {
        int32_t window = 3;
        // Empty means that --threshold was not given. The default cannot be filled in while
        // parsing, because it depends on the type, and for float on the values, of an image that
        // is not yet open.
        std::optional<double> threshold;
    };
    auto values = std::make_shared<Values>();
    AddChoice(command, "--window", values->window, kWindows, "3|5|7",
              "side of the square around each pixel, in pixels (default: 3)");
    command
        .add_option("--threshold",
                    "replace a pixel that differs from the median by more than N, in the samples' own "
                    "units: 8-bit levels, 12-bit or 16-bit values, float values (with --legacy-precision "
                    "8-bit levels for every kind); N at or above the largest difference replaces nothing "
                    "(default: an eighth of the scale: 32 for 8-bit samples, 512 for 12-bit, 8192 for "
                    "16-bit, an eighth of a float picture's range)")
        ->type_name("N")
        ->check(CLI::Validator(
            [values](std::string& text) {
                double threshold = 0;
                if (!ParseThreshold(text, threshold))
                    return "expected a number of at least 0 (inf too), not '" + Printable(text) + "'";
                values->threshold = threshold;
                return std::string();
            },
            ""));
    return {[values](const OperationCall& call) -> CallResult {
                // Worked out once, so that the default threshold and the form that is called agree
                // on the scale of the samples.
                const bool full = FullWidth(call);
                const double threshold = values->threshold.value_or(DefaultThreshold(call.image, full));
                if (full) return TavDespeckleFull(call.image, values->window, threshold, call.progress);
                // The 8-bit form compares whole differences of at most 255: a threshold t replaces
                // what floor(t) does, and 255 or more replaces nothing.
                const auto levels = static_cast<int32_t>(std::min(std::floor(threshold), 255.0));
                // For example, 12.7 becomes 12, and whole differences from 13 up exceed either.
                // The cap at 255 is applied before the cast, which matters for "inf": converting
                // an infinite double to an integer is undefined.
                return TavDespeckle(call.image, values->window, levels, call.progress);
            },
            [values] {
                // Half the window is needed above and below: 1, 2 or 3 rows. The region is not
                // widened as it is for the 3 x 3 filters, because the outermost window / 2 rows
                // and columns are left as they are.
                Reach reach{Reach::Kind::Rows, static_cast<uint32_t>(values->window / 2), false};
                // The picture's range enters only through the default threshold. With --threshold
                // given, the result depends on nothing but the window. The function reads `values`
                // when it is called, so it must be called after parsing.
                reach.floatRange = !values->threshold;
                return reach;
            },
            {}};
}

using BlockFunction = int32_t(TAVAPI*)(TavImage, int32_t, int32_t, int32_t, int32_t, int32_t,
                                       const TavProgress*);
constexpr Forms<BlockFunction> kPixelizeForms{TavPixelize, TavPixelizeFull};

Action SetUpPixelize(CLI::App& command)
{
    // Width first, then height, in the order that ParseBlock writes them. The 1 x 1 start is
    // always replaced, as --block is required.
    auto block = std::make_shared<std::array<int32_t, 2>>(std::array<int32_t, 2>{1, 1});
    command.add_option("--block", "block size in pixels, W x H; H is W when left out")
        ->type_name("W[xH]")
        ->required()
        ->check(CLI::Validator(
            [block](std::string& text) {
                return ParseBlock(text, *block) ? std::string()
                                                : "expected W or WxH, whole numbers from 1 to 65535, not '" +
                                                      Printable(text) + "'";
            },
            ""));
    auto run = [block](const OperationCall& call) {
        const auto [width, height] = *block;
        CallResult result = kPixelizeForms.For(call)(call.image, call.channels[0], call.channels[1],
                                                     call.channels[2], width, height, call.progress);
        const uint32_t region = RegionSize(call.image);
        // For example, 0x01E00280 is a region 0x280 = 640 wide and 0x1E0 = 480 high.
        const int32_t regionWidth = region & 0xFFFF, regionHeight = region >> 16;
        // The library's status alone does not say which parameter was bad, so the sizes are
        // compared again here. The message is added only when the block really is too large on one
        // side, as 700x10 is on a 640 x 480 region; any other failure passes through unchanged.
        if (result.status == TAV_ERR_BAD_PARAM && (width > regionWidth || height > regionHeight))
            result.context = "block " + std::to_string(width) + "x" + std::to_string(height) +
                             " is larger than the " + std::to_string(regionWidth) + " x " +
                             std::to_string(regionHeight) + " region";
        return result;
    };
    return {run,
            [block] {
                // The height comes first here, in the field that counts rows for the other kinds,
                // and the width goes last, the reverse of the order in `block`.
                return Reach{Reach::Kind::Blocks, static_cast<uint32_t>((*block)[1]), false,
                             static_cast<uint32_t>((*block)[0])};
            },
            {}};
}

constexpr Choice kMergeModes[] = {
    {"copy", TAV_MERGE_COPY}, {"and", TAV_MERGE_AND}, {"or", TAV_MERGE_OR},
    {"nand", TAV_MERGE_NAND}, {"nor", TAV_MERGE_NOR},
};

Action SetUpMerge(CLI::App& command)
{
    auto mode = std::make_shared<int32_t>(TAV_MERGE_COPY);
    AddChoice(command, "--mode", *mode, kMergeModes, "MODE",
              "copy, and, or, nand or nor: what DEST's stored bits become")
        ->required();
    auto run = [mode](const OperationCall& call) {
        CallResult result = TavMerge(call.image, call.source, *mode, call.progress);
        // Success and all other failures are returned as they are; the code below only puts a type
        // error into words.
        if (result.status != TAV_ERR_BAD_TYPE) return result;
        // Two causes are told apart: different pixel types, which is checked first, and equal
        // float types, where the mode must be the reason. For any other type error the context
        // stays as the call returned it.
        const int32_t type = PixelTypeOf(call.image), sourceType = PixelTypeOf(call.source);
        if (type != sourceType)
            result.context = std::string("the source is ") + PixelTypeWords(sourceType) + ", this image " +
                             PixelTypeWords(type);
        else if (type == TAV_PIX_FLOAT)
            result.context = "float images merge only with --mode copy";
        return result;
    };
    return {run, PixelReach, {}};
}

// A palette changes the whole picture: a region leaves it the pixels' own colours.
#define PALETTE_REGION                                                                                \
    "On a palette image the palette changes, for the whole picture; with a --roi smaller than the\n"  \
    "picture, the picture is written as 24-bit colour (its palette transparency as alpha) and only\n" \
    "the region changes.\n"

constexpr const char* kNeighbourhood =
    "Takes 8-bit grey, 24-bit colour (by intensity), 12-bit and 16-bit grey and float images. Each\n"
    "pixel is computed from its unchanged 3 x 3 neighbourhood; the region is read with a border of\n"
    "one pixel and must be at least 3 x 3 pixels with it. Float results stay within the range of\n"
    "the image's pixels (their smallest and largest value).\n";

// What --legacy-precision does to an operation with a full-width form.
#define LEGACY_FORM(what) "With --legacy-precision the 8-bit form runs instead: " what ".\n"

// One entry per operation of the library. An operation's own options are added by its setUp,
// which keeps their values alive in what the runner captures.
constexpr Operation kOperations[] = {
    {"invert", "each sample becomes its complement (palette images: the palette)", "",
     "12-bit samples v become 4095 - v, 16-bit ones 65535 - v, float ones (min + max) - v, min and\n"
     "max the smallest and largest value of the picture.\n" LEGACY_FORM(
         "12-bit and 16-bit\n"
         "samples keep their 8 high bits, inverted; float samples become 255 - (their integer part\n"
         "mod 256)") PALETTE_REGION,
     true, false, true, Operation::Width::Chosen, Operation::Planes::ComponentWise, SetUpInvert},
    {"posterize", "each sample keeps 2^N levels (palette images: the palette)", "--bits N",
     "A sample keeps its N high bits, repeated down its width (bits = 2 gives 0, 85, 170, 255 on\n"
     "8-bit samples); N above the sample's own bits keeps it as it is. Float samples take the\n"
     "nearest of 2^N levels spread evenly over the picture's range (smallest to largest "
     "value).\n" LEGACY_FORM(
         "12-bit and 16-bit\n"
         "samples keep their 8 high bits, posterised (N above 8 changes nothing); float samples\n"
         "become whole levels of their integer part") PALETTE_REGION,
     true, false, true, Operation::Width::Chosen, Operation::Planes::ComponentWise, SetUpPosterize},
    {"equalize", "spreads the levels by the image's histogram (palette images: the palette)", "",
     "auto stretches the occupied levels (1 % of the pixels clipped at each end) over the whole\n"
     "range; uniform makes every level about equally frequent; s-curve, log and exp follow that\n"
     "tone curve instead. The table is made from the histogram of the whole image and applied to\n"
     "the region (palette images: to the palette). The histogram and the table have 256 levels,\n"
     "also for 12-bit, 16-bit and float samples. Float images are placed on the 256\n"
     "levels by the range of their pixels (their smallest and largest value), not by a range the\n"
     "file may declare. Bilevel images are refused.\n" PALETTE_REGION,
     false, false, true, Operation::Width::Levels, Operation::Planes::Refused, SetUpEqualize},
    {"sharpen", "sharpens by each pixel's 3 x 3 neighbourhood", "", kNeighbourhood, false, false, false,
     Operation::Width::Full, Operation::Planes::ColourChannels, SetUpStrength<TavSharpen>},
    {"blur", "blurs by each pixel's 3 x 3 neighbourhood", "", kNeighbourhood, false, false, false,
     Operation::Width::Full, Operation::Planes::ColourChannels, SetUpStrength<TavBlur>},
    {"filter", "one of fourteen fixed 3 x 3 filters: edges, gradients, lines", "--kind NAME",
     "laplace: Laplacian; sobel: gradient magnitude; direction: gradient direction as a level;\n"
     "edge-horz, edge-vert: edges; compass-n, compass-w, compass-nw: compass masks; diff-n, diff-w,\n"
     "diff-nw: difference of two neighbours; lines-horz, lines-vert, lines: line detectors.\n"
     "Strong responses show dark on light, except for the compass and difference filters, where\n"
     "no response is mid-grey. Takes 8-bit grey, 24-bit colour (channel by channel), 12-bit and\n"
     "16-bit grey and float images; the region with a border of one pixel must be at least 3 x 3\n"
     "pixels. On float images the filters work from the float values within the range of the\n"
     "image's pixels: sobel and lines too (inverted within the range), and direction gives its\n"
     "codes from the untruncated gradient.\n" LEGACY_FORM(
         "sobel, direction and\n"
         "lines take float samples as whole numbers, and sobel and lines give 0..255"),
     false, false, false, Operation::Width::Chosen, Operation::Planes::ComponentWise, SetUpFilter},
    {"despeckle", "replaces specks by the median of the window around them", "",
     "The median and the threshold work at the samples' full width, and a pixel that is not\n"
     "replaced keeps its exact value. The region's outermost window / 2 rows and columns are left\n"
     "as they are. Palette images are refused.\n" LEGACY_FORM(
         "the filter works on\n"
         "8-bit levels, and in the rows it filters 12-bit and 16-bit samples keep only their 8 high\n"
         "bits and float samples become whole numbers 0..255, even where no speck was replaced"),
     false, false, false, Operation::Width::Chosen, Operation::Planes::ComponentWise, SetUpDespeckle},
    {"pixelize", "gives every block of pixels one value (the mean; bilevel: the majority)", "--block W[xH]",
     "Blocks start at the region's top-left pixel; those along its right and bottom edges may be\n"
     "smaller. A palette image's block takes the entry nearest to its mean colour. Float blocks\n"
     "take the mean of their values. --channels picks the colour components written.\n" LEGACY_FORM(
         "float blocks take the\n"
         "mean of their values truncated to whole numbers"),
     true, false, false, Operation::Width::Chosen, Operation::Planes::ComponentWise, SetUpPixelize},
    {"merge", "combines SOURCE's region bit by bit into DEST's", "--mode MODE",
     "SOURCE and DEST have one pixel type; their regions (--source-roi, --roi) are laid on each other\n"
     "at their top-left pixels and their common part is combined. Float images can only be copied.\n"
     "SOURCE's alpha channel is not used; DEST's is kept.\n",
     false, true, false, Operation::Width::Full, Operation::Planes::ComponentWise, SetUpMerge},
};

}  // namespace

// These are the types whose samples do not fit in 8 bits. A type missing here takes the 8-bit form
// in every operation that has two, and --legacy-precision makes no difference to it.
bool IsWideSampleType(int32_t pixelType)
{
    return pixelType == TAV_PIX_GRAY12 || pixelType == TAV_PIX_GRAY16 || pixelType == TAV_PIX_FLOAT;
}

bool FullWidth(const OperationCall& call)
{
    // The option is tested first, so with --legacy-precision the image is not even asked for its
    // type.
    return !call.legacyPrecision && IsWideSampleType(PixelTypeOf(call.image));
}

std::span<const Operation> Operations()
{
    // The span refers to the constant table above, which lives as long as the program, so callers
    // may keep it and pointers to its entries.
    return kOperations;
}

}  // namespace tavenh
