// merge.cpp - TavMerge: a source region combined bit by bit into a destination region
#include "merge.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "frame.h"
#include "image_library.h"
#include "progress.h"
#include "region_rows.h"
#include "simd.h"
#include "tavenh32.h"

namespace tav {
namespace {

template <typename Op>
void CombineBytes(uint8_t* dst, const uint8_t* src, size_t count)
{
    for (size_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(Op::Apply(dst[i], src[i]));
}

// Bit positions count from the most significant bit of the row's first byte; source and
// destination move on to their next bytes independently.
template <typename Op>
void CombineBits(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t dstLeft, int32_t srcLeft)
{
    uint32_t d = static_cast<uint32_t>(dstLeft) & 7u;
    uint32_t s = static_cast<uint32_t>(srcLeft) & 7u;
    for (uint32_t i = 0; i < width; ++i, ++d, ++s) {
        const unsigned sourceBit = (src[s >> 3] >> (7 - (s & 7))) & 1u;
        uint8_t& byte = dst[d >> 3];
        const auto mask = static_cast<uint8_t>(0x80u >> (d & 7));
        const unsigned destBit = (byte & mask) != 0;
        if (Op::Apply(destBit, sourceBit) & 1u)
            byte = static_cast<uint8_t>(byte | mask);
        else
            byte = static_cast<uint8_t>(byte & ~mask);
    }
}

template <typename Op>
void MergeRow(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
              int32_t srcLeft)
{
    if (type == TAV_PIX_BILEVEL) {
        CombineBits<Op>(dst, src, width, dstLeft, srcLeft);
        return;
    }
    CombineBytes<Op>(dst, src, size_t{width} * BytesPerPixel(type));
    if constexpr (Op::kComplements) {
        if (type == TAV_PIX_GRAY12) {
            uint16_t* samples = reinterpret_cast<uint16_t*>(dst);
            for (uint32_t x = 0; x < width; ++x) samples[x] &= 0x0FFF;
        }
    }
}

}  // namespace

void MergeCopy(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
               int32_t srcLeft)
{
    MergeRow<CopyBits>(dst, src, width, type, dstLeft, srcLeft);
}

void MergeAnd(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
              int32_t srcLeft)
{
    MergeRow<AndBits>(dst, src, width, type, dstLeft, srcLeft);
}

void MergeOr(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft, int32_t srcLeft)
{
    MergeRow<OrBits>(dst, src, width, type, dstLeft, srcLeft);
}

void MergeNand(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
               int32_t srcLeft)
{
    MergeRow<NandBits>(dst, src, width, type, dstLeft, srcLeft);
}

void MergeNor(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t type, int32_t dstLeft,
              int32_t srcLeft)
{
    MergeRow<NorBits>(dst, src, width, type, dstLeft, srcLeft);
}

void MergeBits(uint8_t* dst, const uint8_t* src, uint32_t width, int32_t dstLeft, int32_t srcLeft,
               int32_t mode)
{
    switch (mode) {
    case TAV_MERGE_COPY: CombineBits<CopyBits>(dst, src, width, dstLeft, srcLeft); break;
    case TAV_MERGE_AND: CombineBits<AndBits>(dst, src, width, dstLeft, srcLeft); break;
    case TAV_MERGE_OR: CombineBits<OrBits>(dst, src, width, dstLeft, srcLeft); break;
    case TAV_MERGE_NAND: CombineBits<NandBits>(dst, src, width, dstLeft, srcLeft); break;
    case TAV_MERGE_NOR: CombineBits<NorBits>(dst, src, width, dstLeft, srcLeft); break;
    default: break;
    }
}

namespace {

using RowCombiner = void (*)(uint8_t*, const uint8_t*, uint32_t, int32_t, int32_t, int32_t);
constexpr RowCombiner kCombinerOfMode[] = {
    MergeCopy, /* TAV_MERGE_COPY */
    MergeAnd,  /* TAV_MERGE_AND  */
    MergeOr,   /* TAV_MERGE_OR   */
    MergeNand, /* TAV_MERGE_NAND */
    MergeNor,  /* TAV_MERGE_NOR  */
};

// Another mode combines nothing, but the rows are still walked with their progress events.
bool Combines(int32_t mode)
{
    return mode >= 0 && mode < static_cast<int32_t>(std::size(kCombinerOfMode));
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t) TavMerge(TavImage dest, TavImage source, int32_t mode, const TavProgress* progress)
{
    Progress events(progress, StopRule::ExactlyOne);
    if (CheckHandle(source, HandleCheck::Null) < 0 || CheckHandle(dest, HandleCheck::Null) < 0)
        return TAV_ERR_BAD_IMAGE;
    const RegionHold holdSource(source), holdDest(dest);
    // A handle that is not a live image has its first query refused.
    const int32_t sourceType = ReadPixelType(source);
    if (sourceType < 0) return TAV_ERR_BAD_IMAGE;
    const int32_t type = ReadPixelType(dest);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    if (sourceType != type) return TAV_ERR_BAD_TYPE;
    if (type == TAV_PIX_FLOAT && mode != TAV_MERGE_COPY) return TAV_ERR_BAD_TYPE;  // floats are only copied

    const Region sourceRegion = ReadRegion(source), destRegion = ReadRegion(dest);
    // The regions are laid on each other at their top-left pixels; their common part is merged.
    const uint16_t width = std::min(sourceRegion.width, destRegion.width);
    const uint16_t height = std::min(sourceRegion.height, destRegion.height);
    // The combiner is chosen once for the call: the definition under TAV_NOSIMD, else the SIMD twin
    // with its vector kernel looked up for the whole call.
    const bool combines = Combines(mode), simd = combines && SimdEnabled();
    const RowCombiner definition = combines ? kCombinerOfMode[mode] : nullptr;
    const MergeRowsSimd twin = simd ? MergeRowsSimdOf(mode) : MergeRowsSimd{};

    // The range is the last row's index in 16 bits: 65,535 for an empty region.
    const RowWalk walk{height, StepTiming::BeforeRow, StepRange::ToLastRow, PixelNotice::None};
    return RunRegionRows(
        std::array<TavImage, 2>{source, dest}, walk, events, [&](void* sourceRow, void* destRow, uint16_t) {
            auto* dst = static_cast<uint8_t*>(destRow);
            const auto* src = static_cast<const uint8_t*>(sourceRow);
            if (simd)
                twin.Combine(dst, src, width, type, destRegion.rect.left, sourceRegion.rect.left);
            else if (definition != nullptr)
                definition(dst, src, width, type, destRegion.rect.left, sourceRegion.rect.left);
        });
}
