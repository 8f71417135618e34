// operations.cpp - the operation table: each operation's options, their checks, and its call
#include "operations.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <memory>

#include "console.h"
#include "picture.h"

namespace tavenh {
namespace {

// --- Option values ------------------------------------------------------------------------------
// The values live in what the runner captures; the checks below write them while CLI11 parses,
// and a value that fails its check is a usage error naming the option.

bool ParseWhole(std::string_view text, int64_t lowest, int64_t highest, int32_t& value)
{
    int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    if (number < lowest || number > highest) return false;
    value = static_cast<int32_t>(number);
    return true;
}

// A whole number from `lowest` to `highest`.
CLI::Option* AddNumber(CLI::App& command, const std::string& name, int32_t& value, int32_t lowest,
                       int32_t highest, const std::string& help)
{
    const std::string expected =
        "expected a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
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
    for (const Choice& c : choices) names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

CLI::Option* AddChoice(CLI::App& command, const std::string& name, int32_t& value,
                       std::span<const Choice> choices, const std::string& typeName, const std::string& help)
{
    return command.add_option(name, help)
        ->type_name(typeName)
        ->check(CLI::Validator(
            [&value, choices](std::string& text) {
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
    if (!ParseWhole(whole.substr(0, x), 1, 65535, block[0])) return false;
    if (x == std::string::npos) {
        block[1] = block[0];
        return true;
    }
    return ParseWhole(whole.substr(x + 1), 1, 65535, block[1]);
}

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

Action SetUpInvert(CLI::App&)
{
    return {[](const OperationCall& call) {
                return TavInvert(call.image, call.channels[0], call.channels[1], call.channels[2],
                                 call.progress);
            },
            PixelReach,
            {}};
}

Action SetUpPosterize(CLI::App& command)
{
    auto bits = std::make_shared<int32_t>(8);
    AddNumber(command, "--bits", *bits, 1, 8, "bits kept per sample: 2^N levels from black to white")
        ->required();
    return {[bits](const OperationCall& call) {
                return TavPosterize(call.image, call.channels[0], call.channels[1], call.channels[2], *bits,
                                    call.progress);
            },
            PixelReach,
            {}};
}

constexpr Choice kHistEqModes[] = {
    {"auto", TAV_HISTEQ_AUTO_LEVELS}, {"uniform", TAV_HISTEQ_UNIFORM}, {"s-curve", TAV_HISTEQ_S_CURVE},
    {"log", TAV_HISTEQ_LOGARITHMIC},  {"exp", TAV_HISTEQ_EXPONENTIAL},
};

// The library writes the table into the image's lookup table; applying it makes it the pixels.
Action SetUpEqualize(CLI::App& command)
{
    auto mode = std::make_shared<int32_t>(TAV_HISTEQ_UNIFORM);
    AddChoice(command, "--mode", *mode, kHistEqModes, "MODE",
              "auto, uniform, s-curve, log or exp (default: uniform)");
    return {[mode](const OperationCall& call) -> CallResult {
                const int32_t status = TavHistEq(call.image, *mode);
                return status == TAV_OK ? TavLutApply(call.image, call.progress) : status;
            },
            [] {
                return Reach{Reach::Kind::Table, 0, false};
            },
            [mode](TavImage image) { return TavHistEq(image, *mode); }};
}

using StrengthFunction = int32_t(TAVAPI*)(TavImage, int32_t, const TavProgress*);

// The 3 x 3 neighbourhood of every pixel, the region widened by one pixel.
Reach FilterReach()
{
    return {Reach::Kind::Rows, 1, true};
}

template <StrengthFunction function>
Action SetUpStrength(CLI::App& command)
{
    auto strength = std::make_shared<int32_t>(5);
    AddNumber(command, "--strength", *strength, 0, 10, "0 (gentle) to 10 (strong) (default: 5)");
    return {[strength](const OperationCall& call) { return function(call.image, *strength, call.progress); },
            FilterReach,
            {}};
}

constexpr Choice kFilterKinds[] = {
    {"laplace", TAV_FILTER_LAPLACE},       {"sobel", TAV_FILTER_SOBEL},
    {"edge-horz", TAV_FILTER_EDGE_HORZ},   {"edge-vert", TAV_FILTER_EDGE_VERT},
    {"compass-n", TAV_FILTER_COMPASS_N},   {"compass-w", TAV_FILTER_COMPASS_W},
    {"compass-nw", TAV_FILTER_COMPASS_NW}, {"direction", TAV_FILTER_DIRECTION},
    {"diff-n", TAV_FILTER_DIFF_N},         {"diff-w", TAV_FILTER_DIFF_W},
    {"diff-nw", TAV_FILTER_DIFF_NW},       {"lines-horz", TAV_FILTER_LINES_HORZ},
    {"lines-vert", TAV_FILTER_LINES_VERT}, {"lines", TAV_FILTER_LINES},
};

Action SetUpFilter(CLI::App& command)
{
    auto kind = std::make_shared<int32_t>(TAV_FILTER_LAPLACE);
    AddChoice(command, "--kind", *kind, kFilterKinds, "NAME", "the filter: " + ChoiceNames(kFilterKinds))
        ->required();
    return {[kind](const OperationCall& call) { return TavFilter(call.image, *kind, call.progress); },
            FilterReach,
            {}};
}

constexpr Choice kWindows[] = {{"3", 3}, {"5", 5}, {"7", 7}};

Action SetUpDespeckle(CLI::App& command)
{
    struct Values {
        int32_t window = 3, threshold = 32;
    };
    auto values = std::make_shared<Values>();
    AddChoice(command, "--window", values->window, kWindows, "3|5|7",
              "side of the square around each pixel, in pixels (default: 3)");
    AddNumber(command, "--threshold", values->threshold, 0, 255,
              "replace a pixel that differs from the median by more than N levels (default: 32)");
    return {[values](const OperationCall& call) {
                return TavDespeckle(call.image, values->window, values->threshold, call.progress);
            },
            [values] {
                return Reach{Reach::Kind::Rows, static_cast<uint32_t>(values->window / 2), false};
            },
            {}};
}

Action SetUpPixelize(CLI::App& command)
{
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
        CallResult result = TavPixelize(call.image, call.channels[0], call.channels[1], call.channels[2],
                                        width, height, call.progress);
        const uint32_t region = RegionSize(call.image);
        const int32_t regionWidth = region & 0xFFFF, regionHeight = region >> 16;
        if (result.status == TAV_ERR_BAD_PARAM && (width > regionWidth || height > regionHeight))
            result.context = "block " + std::to_string(width) + "x" + std::to_string(height) +
                             " is larger than the " + std::to_string(regionWidth) + " x " +
                             std::to_string(regionHeight) + " region";
        return result;
    };
    return {run,
            [block] {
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
        if (result.status != TAV_ERR_BAD_TYPE) return result;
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
constexpr const char* kPaletteRegion = PALETTE_REGION;

constexpr const char* kNeighbourhood =
    "Takes 8-bit grey, 24-bit colour (by intensity), 12-bit and 16-bit grey and float images. Each\n"
    "pixel is computed from its unchanged 3 x 3 neighbourhood; the region is read with a border of\n"
    "one pixel and must be at least 3 x 3 pixels with it. Float results stay within the range of\n"
    "the image's pixels (their smallest and largest value).\n";

// One entry per operation of the library. An operation's own options are added by its setUp,
// which keeps their values alive in what the runner captures.
constexpr Operation kOperations[] = {
    {"invert", "each sample becomes its complement (palette images: the palette)", "", kPaletteRegion, true,
     false, true, Operation::Planes::ComponentWise, SetUpInvert},
    {"posterize", "each sample keeps 2^N levels (palette images: the palette)", "--bits N",
     "Works at 8-bit precision: 12-bit and 16-bit samples keep their 8 high bits, posterised;\n"
     "float samples become whole levels of their integer part.\n" PALETTE_REGION,
     true, false, true, Operation::Planes::ComponentWise, SetUpPosterize},
    {"equalize", "spreads the levels by the image's histogram (palette images: the palette)", "",
     "auto stretches the occupied levels (1 % of the pixels clipped at each end) over the whole\n"
     "range; uniform makes every level about equally frequent; s-curve, log and exp follow that\n"
     "tone curve instead. The table is made from the histogram of the whole image and applied to\n"
     "the region (palette images: to the palette). Float images are placed on the 256\n"
     "levels by the range of their pixels (their smallest and largest value), not by a range the\n"
     "file may declare. Bilevel images are refused.\n" PALETTE_REGION,
     false, false, true, Operation::Planes::Refused, SetUpEqualize},
    {"sharpen", "sharpens by each pixel's 3 x 3 neighbourhood", "", kNeighbourhood, false, false, false,
     Operation::Planes::ColourChannels, SetUpStrength<TavSharpen>},
    {"blur", "blurs by each pixel's 3 x 3 neighbourhood", "", kNeighbourhood, false, false, false,
     Operation::Planes::ColourChannels, SetUpStrength<TavBlur>},
    {"filter", "one of fourteen fixed 3 x 3 filters: edges, gradients, lines", "--kind NAME",
     "laplace: Laplacian; sobel: gradient magnitude; direction: gradient direction as a level;\n"
     "edge-horz, edge-vert: edges; compass-n, compass-w, compass-nw: compass masks; diff-n, diff-w,\n"
     "diff-nw: difference of two neighbours; lines-horz, lines-vert, lines: line detectors.\n"
     "Strong responses show dark on light, except for the compass and difference filters, where\n"
     "no response is mid-grey. Takes 8-bit grey, 24-bit colour (channel by channel), 12-bit and\n"
     "16-bit grey and float images; the region with a border of one pixel must be at least 3 x 3\n"
     "pixels. On float images the weighted sums work within the range of the image's pixels.\n",
     false, false, false, Operation::Planes::ComponentWise, SetUpFilter},
    {"despeckle", "replaces specks by the median of the window around them", "",
     "Works on 8-bit levels. The region's outermost window / 2 rows and columns are left as they\n"
     "are; in the rest, 12-bit and 16-bit samples keep only their 8 high bits and float samples\n"
     "become whole numbers 0..255, even where no speck was replaced. Palette images are refused.\n",
     false, false, false, Operation::Planes::ComponentWise, SetUpDespeckle},
    {"pixelize", "gives every block of pixels one value (the mean; bilevel: the majority)", "--block W[xH]",
     "Blocks start at the region's top-left pixel; those along its right and bottom edges may be\n"
     "smaller. A palette image's block takes the entry nearest to its mean colour. --channels picks\n"
     "the colour components written.\n",
     true, false, false, Operation::Planes::ComponentWise, SetUpPixelize},
    {"merge", "combines SOURCE's region bit by bit into DEST's", "--mode MODE",
     "SOURCE and DEST have one pixel type; their regions (--source-roi, --roi) are laid on each other\n"
     "at their top-left pixels and their common part is combined. Float images can only be copied.\n"
     "SOURCE's alpha channel is not used; DEST's is kept.\n",
     false, true, false, Operation::Planes::ComponentWise, SetUpMerge},
};

}  // namespace

std::span<const Operation> Operations()
{
    return kOperations;
}

}  // namespace tavenh
