// cases.h - the calls the comparison makes: every operation with a few sets of arguments on
// every pixel type, the images they run on, and what the image library may be asked during each
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tavenh32.h"

namespace comparison {

enum class Op { Invert, Posterize, LutApply, HistEq, Sharpen, Blur, Filter, Despeckle, Pixelize, Merge };

// Where the operation works: the inner region's edges fall inside bytes of bilevel rows; the
// whole image reaches the edges, where the neighbourhood filters read the outermost pixels.
enum class Region { Inner, Whole };

// One set of arguments of one operation, run on each pixel type.
struct Variant {
    const char* name;
    Op op;
    int32_t arguments[5];  // the numeric arguments, in the order of the declaration in tavenh32.h
    Region region;
    int32_t stopAtStep;  // the progress procedure answers 1 to this STEP (1-based); 0: never
    bool sourceIsDest;   // TavMerge: the image is merged with itself
};

struct Case {
    const Variant* variant;
    int32_t pixelType;
    std::string name;  // variant name and pixel type, as GoogleTest and the results files say it
};

std::vector<Case> AllCases();

const char* PixelTypeName(int32_t pixelType);

// The images every case starts from: kWidth x kHeight pixels of a pattern with edges and specks,
// a palette that is not grey, three lookup tables that are not neutral with table 1 current, and
// the region of the case. The merge source is a second image of another pattern and region.
constexpr int32_t kWidth = 37;
constexpr int32_t kHeight = 23;
constexpr int32_t kLookupTables = 3;
constexpr uint16_t kCurrentTable = 1;

// Fills an image made with TavImgCreate; false when the image library refused a step.
bool SetUpImage(TavImage image, int32_t pixelType, uint32_t seed, bool isSource, Region region);

// Runs the case's operation on `image` (and `source`).
int32_t CallOperation(const Case& c, TavImage image, TavImage source, const TavProgress* progress);

// The attribute ids the operation may ask for or set, on its images or its working images: the
// ones its definition names, and the region hold, which an image library may refuse.
const std::set<int32_t>& AllowedAttributes(Op op);

// What the operation writes to its (destination) image, in order, as (id, a): the notices of its
// definition and the palette it writes back. `status` is what the call returned.
std::vector<std::pair<int32_t, int32_t>> ExpectedWrites(const Case& c, int32_t status);

// The `a` an operation's palette read passes: 0 as stored, 1 through the current lookup table.
int32_t PaletteReadArgument(Op op);

}  // namespace comparison
