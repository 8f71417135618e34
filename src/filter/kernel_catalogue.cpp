// kernel_catalogue.cpp - the constant kernel catalogue and kind table of the neighbourhood filters
#include "kernel_catalogue.h"

#include <cmath>

#include "tavenh32.h"

namespace tav {
namespace {

struct CatalogueRow {
    int32_t kind;
    Family family;
    ResultMapping mapping;
    bool hasKernel;
    bool takesStrength;  // centre and divisor both lose the strength: 19 - s over 11 - s, 10 - s over 18 - s
    FilterKernel kernel;
};

constexpr int32_t kPer = kColourPerChannel;
constexpr int32_t kInt = kColourIntensity;
constexpr FilterKernel kNoKernel{{0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, kPer};

// Weights row above / own row / row below, left to right; sharpen and blur at strength 0.
// clang-format off
constexpr CatalogueRow kCatalogue[] = {
    // kind                    family                 mapping                 kernel? strength?
    {KIND_SHARPEN,             Family::WeightedSum,   ResultMapping::None,     true,  true,
     {{-1, -1, -1, /**/ -1, 19, -1, /**/ -1, -1, -1}, 11, kInt}},
    {KIND_BLUR,                Family::WeightedSum,   ResultMapping::None,     true,  true,
     {{1, 1, 1, /**/ 1, 10, 1, /**/ 1, 1, 1}, 18, kInt}},
    {TAV_FILTER_LAPLACE,       Family::WeightedSum,   ResultMapping::Inverted, true,  false,
     {{-1, -1, -1, /**/ -1, 8, -1, /**/ -1, -1, -1}, 1, kPer}},
    {TAV_FILTER_SOBEL,         Family::Gradient,      ResultMapping::None,     false, false, kNoKernel},
    {TAV_FILTER_EDGE_HORZ,     Family::WeightedSum,   ResultMapping::Inverted, true,  false,
     {{-1, -1, -1, /**/ 0, 0, 0, /**/ 1, 1, 1}, 1, kPer}},
    {TAV_FILTER_EDGE_VERT,     Family::WeightedSum,   ResultMapping::Inverted, true,  false,
     {{-1, 0, 1, /**/ -1, 0, 1, /**/ -1, 0, 1}, 1, kPer}},
    {TAV_FILTER_COMPASS_N,     Family::WeightedSum,   ResultMapping::Offset,   true,  false,
     {{5, 5, 5, /**/ -3, 0, -3, /**/ -3, -3, -3}, 1, kPer}},
    {TAV_FILTER_COMPASS_W,     Family::WeightedSum,   ResultMapping::Offset,   true,  false,
     {{5, -3, -3, /**/ 5, 0, -3, /**/ 5, -3, -3}, 1, kPer}},
    {TAV_FILTER_COMPASS_NW,    Family::WeightedSum,   ResultMapping::Offset,   true,  false,
     {{5, 5, -3, /**/ 5, 0, -3, /**/ -3, -3, -3}, 1, kPer}},
    {TAV_FILTER_DIRECTION,     Family::Gradient,      ResultMapping::None,     false, false, kNoKernel},
    {TAV_FILTER_DIFF_N,        Family::WeightedSum,   ResultMapping::Offset,   true,  false,
     {{0, 1, 0, /**/ 0, 0, 0, /**/ 0, -1, 0}, 1, kPer}},
    {TAV_FILTER_DIFF_W,        Family::WeightedSum,   ResultMapping::Offset,   true,  false,
     {{0, 0, 0, /**/ 1, 0, -1, /**/ 0, 0, 0}, 1, kPer}},
    {TAV_FILTER_DIFF_NW,       Family::WeightedSum,   ResultMapping::Offset,   true,  false,
     {{1, 0, 0, /**/ 0, 0, 0, /**/ 0, 0, -1}, 1, kPer}},
    {TAV_FILTER_LINES_HORZ,    Family::WeightedSum,   ResultMapping::Inverted, true,  false,
     {{1, 1, 1, /**/ -2, -2, -2, /**/ 1, 1, 1}, 1, kPer}},
    {TAV_FILTER_LINES_VERT,    Family::WeightedSum,   ResultMapping::Inverted, true,  false,
     {{1, -2, 1, /**/ 1, -2, 1, /**/ 1, -2, 1}, 1, kPer}},
    {TAV_FILTER_LINES,         Family::Line,          ResultMapping::None,     false, false, kNoKernel},
};
// clang-format on

const CatalogueRow* FindRow(int32_t kind)
{
    for (const CatalogueRow& row : kCatalogue)
        if (row.kind == kind) return &row;
    return nullptr;
}

}  // namespace

KindEntry LookUpKind(int32_t kind)
{
    const CatalogueRow* row = FindRow(kind);
    if (row == nullptr) return KindEntry{Family::Gradient, nullptr, ResultMapping::None};
    return KindEntry{row->family, row->hasKernel ? &row->kernel : nullptr, row->mapping};
}

bool EffectiveKernel(const FilterParams& params, FilterKernel* kernel)
{
    const CatalogueRow* row = FindRow(params.kind);
    if (row == nullptr || !row->hasKernel) return false;
    *kernel = row->kernel;
    if (row->takesStrength) {
        const auto s = static_cast<int32_t>(params.strength);
        kernel->coeff[4] = static_cast<int8_t>(kernel->coeff[4] - s);
        kernel->divisor -= s;
    }
    return true;
}

void FillDirectionTable(int32_t table[kDirectionTableSize])
{
    // 127 / 3.14159 units per radian: a right angle is about 63.5 units, so each quadrant of the
    // direction code spans about 64 codes. No entry lies near a rounding boundary.
    for (int i = 0; i < kDirectionTableSize; ++i)
        table[i] = static_cast<int32_t>(std::floor(std::atan(i / 100.0) * 127.0 / 3.14159 + 0.5));
}

}  // namespace tav
