// kernel_catalogue.cpp - the constant kernel catalogue of the neighbourhood filters: one row a kind
#include "kernel_catalogue.h"

#include <cmath>

namespace tav {
namespace {

struct CatalogueRow {
    FilterKind kind;
    Family family;
    ResultMapping mapping;
    bool hasKernel;
    bool takesStrength;  // centre and divisor both lose the strength: 19 - s over 11 - s, 10 - s over 18 - s
    FilterKernel kernel;
};

constexpr ColourMode kPer = ColourMode::PerChannel;
constexpr ColourMode kInt = ColourMode::Intensity;
constexpr FilterKernel kNoKernel{{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, kPer};

// Weights row above / own row / row below, left to right; sharpen and blur at strength 0.
// clang-format off
constexpr CatalogueRow kCatalogue[] = {
    // kind                  family               mapping                  kernel? strength?
    {FilterKind::Sharpen,    Family::WeightedSum, ResultMapping::None,     true,  true,
     {{-1, -1, -1, /**/ -1, 19, -1, /**/ -1, -1, -1}, 11, kInt}},
    {FilterKind::Blur,       Family::WeightedSum, ResultMapping::None,     true,  true,
     {{1, 1, 1, /**/ 1, 10, 1, /**/ 1, 1, 1}, 18, kInt}},
    {FilterKind::Laplace,    Family::WeightedSum, ResultMapping::Inverted, true,  false,
     {{-1, -1, -1, /**/ -1, 8, -1, /**/ -1, -1, -1}, 1, kPer}},
    {FilterKind::Sobel,      Family::Gradient,    ResultMapping::None,     false, false, kNoKernel},
    {FilterKind::EdgeHorz,   Family::WeightedSum, ResultMapping::Inverted, true,  false,
     {{-1, -1, -1, /**/ 0, 0, 0, /**/ 1, 1, 1}, 1, kPer}},
    {FilterKind::EdgeVert,   Family::WeightedSum, ResultMapping::Inverted, true,  false,
     {{-1, 0, 1, /**/ -1, 0, 1, /**/ -1, 0, 1}, 1, kPer}},
    {FilterKind::CompassN,   Family::WeightedSum, ResultMapping::Offset,   true,  false,
     {{5, 5, 5, /**/ -3, 0, -3, /**/ -3, -3, -3}, 1, kPer}},
    {FilterKind::CompassW,   Family::WeightedSum, ResultMapping::Offset,   true,  false,
     {{5, -3, -3, /**/ 5, 0, -3, /**/ 5, -3, -3}, 1, kPer}},
    {FilterKind::CompassNW,  Family::WeightedSum, ResultMapping::Offset,   true,  false,
     {{5, 5, -3, /**/ 5, 0, -3, /**/ -3, -3, -3}, 1, kPer}},
    {FilterKind::Direction,  Family::Direction,   ResultMapping::None,     false, false, kNoKernel},
    {FilterKind::DiffN,      Family::WeightedSum, ResultMapping::Offset,   true,  false,
     {{0, 1, 0, /**/ 0, 0, 0, /**/ 0, -1, 0}, 1, kPer}},
    {FilterKind::DiffW,      Family::WeightedSum, ResultMapping::Offset,   true,  false,
     {{0, 0, 0, /**/ 1, 0, -1, /**/ 0, 0, 0}, 1, kPer}},
    {FilterKind::DiffNW,     Family::WeightedSum, ResultMapping::Offset,   true,  false,
     {{1, 0, 0, /**/ 0, 0, 0, /**/ 0, 0, -1}, 1, kPer}},
    {FilterKind::LinesHorz,  Family::WeightedSum, ResultMapping::Inverted, true,  false,
     {{1, 1, 1, /**/ -2, -2, -2, /**/ 1, 1, 1}, 1, kPer}},
    {FilterKind::LinesVert,  Family::WeightedSum, ResultMapping::Inverted, true,  false,
     {{1, -2, 1, /**/ 1, -2, 1, /**/ 1, -2, 1}, 1, kPer}},
    {FilterKind::Lines,      Family::Line,        ResultMapping::None,     false, false, kNoKernel},
};
// clang-format on

// Computed like Sobel, without a kernel.
constexpr CatalogueRow kUnknownKind{FilterKind::Sobel, Family::Gradient, ResultMapping::None, false, false,
                                    kNoKernel};

const CatalogueRow& RowOf(FilterKind kind)
{
    for (const CatalogueRow& row : kCatalogue)
        if (row.kind == kind) return row;
    return kUnknownKind;
}

}  // namespace

void PlanKind(FilterKind kind, uint32_t strength, FilterPlan* plan)
{
    const CatalogueRow& row = RowOf(kind);
    plan->kind = kind;
    plan->strength = strength;
    plan->family = row.family;
    plan->mapping = row.mapping;
    plan->hasKernel = row.hasKernel;
    plan->kernel = row.kernel;
    if (row.takesStrength) {
        const auto s = static_cast<int32_t>(strength);
        plan->kernel.coeff[4] = static_cast<int8_t>(plan->kernel.coeff[4] - s);
        plan->kernel.divisor -= s;
    }
    if (row.family == Family::Direction) FillDirectionTable(plan->directionTable);
}

void FillDirectionTable(int32_t table[kDirectionTableSize])
{
    // 127 / 3.14159 units per radian, the definition's factor with pi cut after five decimals: a
    // right angle is about 63.5 units, so each quadrant of the direction code spans about 64
    // codes. The cut is not what decides: every entry lies at least 1.5e-4 from a rounding
    // boundary, and 127 / pi gives the same table.
    for (int i = 0; i < kDirectionTableSize; ++i)
        table[i] = static_cast<int32_t>(std::floor(std::atan(i / 100.0) * 127.0 / 3.14159 + 0.5));
}

}  // namespace tav
