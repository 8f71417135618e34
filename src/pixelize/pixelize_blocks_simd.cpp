// pixelize_blocks_simd.cpp - the block kernels of TavPixelize with SIMD (Highway), the twins of
// those in pixelize_blocks.cpp
//
// The vector loops take blocks 8 pixels wide, the common pixelisation step: a vector of samples
// then holds whole blocks, starting at a block boundary, so no lane needs to know its block.
// Other block widths, other strides and what is left of a row after the last whole vector run
// the scalar definitions. Sums of integers are exact in any order, so summing eight samples at
// a time gives the very sums the definitions give.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixelize_blocks_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "pixelize_blocks.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The vector loops handle whole vectors of 8-pixel blocks; the one-lane target has none.
constexpr uint32_t kBlock = 8;
constexpr bool kVectors = HWY_TARGET != HWY_SCALAR;

bool VectorBlocks(const BlockGrid& grid, uint32_t stride, uint32_t wantedStride)
{
    return kVectors && grid.blockWidth == kBlock && stride == wantedStride;
}

#if HWY_TARGET != HWY_SCALAR

// Adds the 64-bit lanes of `groups` (one sum of eight samples each) to sums[0], sums[1], ...
template <class D64, class V>
HWY_INLINE void AddGroups(D64 d64, V groups, int64_t* sums)
{
    hn::StoreU(hn::Add(hn::LoadU(d64, sums), hn::BitCast(d64, groups)), d64, sums);
}

// Whole vectors of 8-pixel blocks of bytes from `x` on; `keep` is And-ed with each byte first.
// Returns the first pixel not added.
uint32_t AddByteGroups(const uint8_t* bytes, uint32_t width, uint8_t keep, int64_t* sums)
{
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<int64_t, decltype(d8)> d64;
    const uint32_t n = static_cast<uint32_t>(hn::Lanes(d8));
    const auto mask = hn::Set(d8, keep);
    uint32_t x = 0;
    for (; x + n <= width; x += n)
        AddGroups(d64, hn::SumsOf8(hn::And(hn::LoadU(d8, bytes + x), mask)), sums + x / kBlock);
    return x;
}

// Byte 0 of every 64-bit lane into all eight bytes of it: a block value of the 64-bit sums array
// as the eight bytes of its block (little-endian lanes, as on every target Highway has).
template <class D8>
HWY_INLINE hn::Vec<D8> SpreadLowBytes(D8 d8, const int64_t* values)
{
    HWY_ALIGN static constexpr uint8_t kSpread[16] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8};
    const hn::Repartition<int64_t, D8> d64;
    return hn::TableLookupBytes(hn::BitCast(d8, hn::LoadU(d64, values)), hn::LoadDup128(d8, kSpread));
}

#endif  // HWY_TARGET != HWY_SCALAR

void AddBytesKernel(const uint8_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    uint32_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    if (VectorBlocks(grid, stride, 1)) x = AddByteGroups(row, grid.width, 0xFF, sums);
#endif
    AddToBlockSums(row + size_t{x} * stride, stride, GridFromColumn(grid, x / kBlock), sums + x / kBlock);
}

void AddSetPixelsKernel(const uint8_t* bytes, const BlockGrid& grid, int64_t* sums)
{
    uint32_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    if (VectorBlocks(grid, 1, 1)) x = AddByteGroups(bytes, grid.width, 1, sums);
#endif
    AddSetPixelsToBlockSums(bytes + x, GridFromColumn(grid, x / kBlock), sums + x / kBlock);
}

// A 16-bit sample is its low byte plus 256 times its high byte, so sums of eight bytes give
// sums of four samples; two of those, side by side, give a block.
void AddWordsKernel(const uint16_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    uint32_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    if (VectorBlocks(grid, stride, 1)) {
        const hn::ScalableTag<uint16_t> d16;
        const hn::Repartition<uint8_t, decltype(d16)> d8;
        const hn::Repartition<uint64_t, decltype(d16)> du64;
        const hn::Repartition<int64_t, decltype(d16)> d64;
        const uint32_t n = static_cast<uint32_t>(hn::Lanes(d16));
        const auto low = hn::Set(d16, 0xFF);
        const auto quads = [&](const uint16_t* p) {
            const auto v = hn::LoadU(d16, p);
            const auto lows = hn::SumsOf8(hn::BitCast(d8, hn::And(v, low)));
            const auto highs = hn::SumsOf8(hn::BitCast(d8, hn::ShiftRight<8>(v)));
            return hn::Add(lows, hn::ShiftLeft<8>(highs));
        };
        for (; x + 2 * n <= grid.width; x += 2 * n) {
            const auto a = quads(row + x), b = quads(row + x + n);
            AddGroups(d64, hn::Add(hn::ConcatEven(du64, b, a), hn::ConcatOdd(du64, b, a)), sums + x / kBlock);
        }
    }
#endif
    AddToBlockSums(row + size_t{x} * stride, stride, GridFromColumn(grid, x / kBlock), sums + x / kBlock);
}

// Floats are truncated as TruncateToInt32 does: NaN made 0 first, then converted toward zero
// with Highway's saturation at the 32-bit limits. The integers are summed in 64 bits: a vector
// of at most eight lanes lies within one block, so its two halves, sign-extended and added, are
// partial sums of that block; pairs of adjacent lanes then add up to whole blocks.
void AddFloatsKernel(const float* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    uint32_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    if (VectorBlocks(grid, stride, 1)) {
        const hn::CappedTag<float, kBlock> df;
        const hn::RebindToSigned<decltype(df)> di;
        const hn::Half<decltype(di)> dh;
        const hn::Repartition<int64_t, decltype(df)> d64;
        using V64 = hn::Vec<decltype(d64)>;
        constexpr uint32_t n = static_cast<uint32_t>(hn::MaxLanes(df));
        static_assert(n == 4 || n == kBlock, "a block is one vector or two");
        const auto partial = [&](const float* p) {
            const auto v = hn::LoadU(df, p);
            const auto t = hn::ConvertTo(di, hn::IfThenElseZero(hn::Eq(v, v), v));
            return hn::Add(hn::PromoteTo(d64, hn::LowerHalf(dh, t)),
                           hn::PromoteTo(d64, hn::UpperHalf(dh, t)));
        };
        const auto pairs = [&](V64 a, V64 b) {
            return hn::Add(hn::ConcatEven(d64, b, a), hn::ConcatOdd(d64, b, a));
        };
        for (; x + 4 * n <= grid.width; x += 4 * n) {
            const float* const p = row + x;
            V64 blocks;
            if constexpr (n == kBlock) {  // four blocks of one vector each
                blocks =
                    pairs(pairs(partial(p), partial(p + n)), pairs(partial(p + 2 * n), partial(p + 3 * n)));
            } else {  // two blocks of two vectors each
                blocks = pairs(hn::Add(partial(p), partial(p + n)),
                               hn::Add(partial(p + 2 * n), partial(p + 3 * n)));
            }
            AddGroups(d64, blocks, sums + x / kBlock);
        }
    }
#endif
    AddToBlockSums(row + size_t{x} * stride, stride, GridFromColumn(grid, x / kBlock), sums + x / kBlock);
}

void AddColoursKernel(const uint8_t* colours, const BlockGrid& grid, int64_t* const planes[3])
{
    uint32_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    if (VectorBlocks(grid, 3, 3)) {
        const hn::ScalableTag<uint8_t> d8;
        const hn::Repartition<int64_t, decltype(d8)> d64;
        const uint32_t n = static_cast<uint32_t>(hn::Lanes(d8));
        for (; x + n <= grid.width; x += n) {
            hn::Vec<decltype(d8)> c0, c1, c2;
            hn::LoadInterleaved3(d8, colours + 3 * size_t{x}, c0, c1, c2);
            AddGroups(d64, hn::SumsOf8(c0), planes[0] + x / kBlock);
            AddGroups(d64, hn::SumsOf8(c1), planes[1] + x / kBlock);
            AddGroups(d64, hn::SumsOf8(c2), planes[2] + x / kBlock);
        }
    }
#endif
    const uint32_t column = x / kBlock;
    int64_t* const rest[3] = {planes[0] + column, planes[1] + column, planes[2] + column};
    AddColoursToBlockSums(colours + 3 * size_t{x}, GridFromColumn(grid, column), rest);
}

// A quotient of integers below 2^53 in magnitude, divided in double precision and truncated, is
// their truncated integer quotient: the quotient lies at least 1/count from the next integer
// away from zero, more than half a unit in the last place of a double of its size, so rounding
// never reaches that integer. Sums at or beyond 2^53 (only float samples give them) are divided
// as integers.
void MakeMeansKernel(int64_t* sums, uint32_t columns, BlockCounts counts)
{
    if (columns == 0) return;
    const hn::ScalableTag<int64_t> d64;
    const hn::RebindToFloat<decltype(d64)> df;
    const uint32_t n = static_cast<uint32_t>(hn::Lanes(d64));
    const auto above = hn::Set(d64, -(int64_t{1} << 53));
    const auto below = hn::Set(d64, int64_t{1} << 53);
    const auto count = hn::Set(df, static_cast<double>(counts.inner));
    uint32_t column = 0;
    for (; column + n < columns; column += n) {  // the last column has a count of its own
        int64_t* const at = sums + column;
        const auto v = hn::LoadU(d64, at);
        if (!hn::AllTrue(d64, hn::And(hn::Gt(v, above), hn::Lt(v, below)))) {
            for (uint32_t i = 0; i < n; ++i) at[i] /= counts.inner;
            continue;
        }
        hn::StoreU(hn::ConvertTo(d64, hn::Div(hn::ConvertTo(df, v), count)), d64, at);
    }
    MakeBlockMeans(sums + column, columns - column, counts);
}

// Every entry's distance is computed, a vector of entries at a time; each lane keeps the lowest
// of its entries at its smallest distance, and of the lanes at the smallest distance of all the
// lowest entry wins. That is the entry the search of NearestPaletteEntry ends with: the lowest
// index at the smallest distance (an exact match, where it stops early, is one at distance 0).
void MakePaletteIndexesKernel(int64_t* const planes[3], uint32_t columns, BlockCounts counts,
                              const uint8_t* palette)
{
#if HWY_TARGET == HWY_SCALAR
    MakeBlockPaletteIndexes(planes, columns, counts, palette);
#else
    for (int k = 0; k < 3; ++k) MakeMeansKernel(planes[k], columns, counts);
    const hn::ScalableTag<int32_t> d;
    const size_t n = hn::Lanes(d);
    HWY_ALIGN int32_t entries[3][256];  // component k of entry i at entries[k][i]
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < 3; ++k) entries[k][i] = palette[3 * i + k];
    const auto none = hn::Set(d, 256);
    for (uint32_t column = 0; column < columns; ++column) {
        // The means of bytes are bytes, so the distances stay well inside 32 bits.
        const auto m0 = hn::Set(d, static_cast<int32_t>(planes[0][column]));
        const auto m1 = hn::Set(d, static_cast<int32_t>(planes[1][column]));
        const auto m2 = hn::Set(d, static_cast<int32_t>(planes[2][column]));
        auto best = hn::Set(d, INT32_MAX);
        auto bestIndex = none;
        auto index = hn::Iota(d, 0);
        const auto step = hn::Set(d, static_cast<int32_t>(n));
        for (size_t i = 0; i < 256; i += n) {
            const auto d0 = hn::Sub(hn::Load(d, entries[0] + i), m0);
            const auto d1 = hn::Sub(hn::Load(d, entries[1] + i), m1);
            const auto d2 = hn::Sub(hn::Load(d, entries[2] + i), m2);
            const auto distance = hn::Add(hn::Add(hn::Mul(d2, d2), hn::Mul(d1, d1)), hn::Mul(d0, d0));
            const auto nearer = hn::Lt(distance, best);
            best = hn::IfThenElse(nearer, distance, best);
            bestIndex = hn::IfThenElse(nearer, index, bestIndex);
            index = hn::Add(index, step);
        }
        const auto atBest = hn::Eq(best, hn::MinOfLanes(d, best));
        planes[0][column] = hn::GetLane(hn::MinOfLanes(d, hn::IfThenElse(atBest, bestIndex, none)));
    }
#endif
}

void FillBytesKernel(uint8_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    uint32_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    if (VectorBlocks(grid, stride, 1)) {
        const hn::ScalableTag<uint8_t> d8;
        const uint32_t n = static_cast<uint32_t>(hn::Lanes(d8));
        for (; x + n <= grid.width; x += n) hn::StoreU(SpreadLowBytes(d8, values + x / kBlock), d8, row + x);
    }
#endif
    FillFromBlockValues(row + size_t{x} * stride, stride, GridFromColumn(grid, x / kBlock),
                        values + x / kBlock);
}

// One block of 8 samples at a time: its value set in every lane of an 8-lane vector (or of two
// 4-lane ones where a vector holds only four floats).
template <typename Sample, typename SampleOf>
uint32_t FillBlocks(Sample* row, const BlockGrid& grid, const int64_t* values, SampleOf sampleOf)
{
    const hn::CappedTag<Sample, kBlock> d;
    const uint32_t n = static_cast<uint32_t>(hn::Lanes(d));
    uint32_t x = 0;
    for (; x + kBlock <= grid.width; x += kBlock) {
        const auto v = hn::Set(d, sampleOf(values[x / kBlock]));
        for (uint32_t i = 0; i < kBlock; i += n) hn::StoreU(v, d, row + x + i);
    }
    return x;
}

void FillWordsKernel(uint16_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    uint32_t x = 0;
    if (VectorBlocks(grid, stride, 1))
        x = FillBlocks(row, grid, values, [](int64_t v) { return static_cast<uint16_t>(v); });
    FillFromBlockValues(row + size_t{x} * stride, stride, GridFromColumn(grid, x / kBlock),
                        values + x / kBlock);
}

void FillFloatsKernel(float* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    uint32_t x = 0;
    if (VectorBlocks(grid, stride, 1)) {
        x = FillBlocks(row, grid, values,
                       [](int64_t v) { return static_cast<float>(static_cast<int32_t>(v)); });
    }
    FillFromBlockValues(row + size_t{x} * stride, stride, GridFromColumn(grid, x / kBlock),
                        values + x / kBlock);
}

// All components written: three spread planes interleaved. Some: the components not written are
// the row's own, read back with the others.
void FillColoursKernel(uint8_t* colours, const BlockGrid& grid, const int64_t* const planes[3],
                       const bool write[3])
{
    uint32_t x = 0;
#if HWY_TARGET != HWY_SCALAR
    if (VectorBlocks(grid, 3, 3) && (write[0] || write[1] || write[2])) {
        const hn::ScalableTag<uint8_t> d8;
        const uint32_t n = static_cast<uint32_t>(hn::Lanes(d8));
        const bool all = write[0] && write[1] && write[2];
        for (; x + n <= grid.width; x += n) {
            uint8_t* const out = colours + 3 * size_t{x};
            const int64_t* const at[3] = {planes[0] + x / kBlock, planes[1] + x / kBlock,
                                          planes[2] + x / kBlock};
            hn::Vec<decltype(d8)> c0, c1, c2;
            if (all) {
                c0 = SpreadLowBytes(d8, at[0]);
                c1 = SpreadLowBytes(d8, at[1]);
                c2 = SpreadLowBytes(d8, at[2]);
            } else {
                hn::LoadInterleaved3(d8, out, c0, c1, c2);
                if (write[0]) c0 = SpreadLowBytes(d8, at[0]);
                if (write[1]) c1 = SpreadLowBytes(d8, at[1]);
                if (write[2]) c2 = SpreadLowBytes(d8, at[2]);
            }
            hn::StoreInterleaved3(c0, c1, c2, d8, out);
        }
    }
#endif
    const uint32_t column = x / kBlock;
    const int64_t* const rest[3] = {planes[0] + column, planes[1] + column, planes[2] + column};
    FillColoursFromBlockValues(colours + 3 * size_t{x}, GridFromColumn(grid, column), rest, write);
}

}  // namespace HWY_NAMESPACE
}  // namespace tav
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tav {

HWY_EXPORT(AddBytesKernel);
HWY_EXPORT(AddSetPixelsKernel);
HWY_EXPORT(AddWordsKernel);
HWY_EXPORT(AddFloatsKernel);
HWY_EXPORT(AddColoursKernel);
HWY_EXPORT(FillBytesKernel);
HWY_EXPORT(FillWordsKernel);
HWY_EXPORT(FillFloatsKernel);
HWY_EXPORT(FillColoursKernel);
HWY_EXPORT(MakeMeansKernel);
HWY_EXPORT(MakePaletteIndexesKernel);

void AddToBlockSumsSimd(const uint8_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    HWY_DYNAMIC_DISPATCH(AddBytesKernel)(row, stride, grid, sums);
}
void AddToBlockSumsSimd(const uint16_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    HWY_DYNAMIC_DISPATCH(AddWordsKernel)(row, stride, grid, sums);
}
void AddToBlockSumsSimd(const float* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    HWY_DYNAMIC_DISPATCH(AddFloatsKernel)(row, stride, grid, sums);
}
void AddSetPixelsToBlockSumsSimd(const uint8_t* bytes, const BlockGrid& grid, int64_t* sums)
{
    HWY_DYNAMIC_DISPATCH(AddSetPixelsKernel)(bytes, grid, sums);
}
void AddColoursToBlockSumsSimd(const uint8_t* colours, const BlockGrid& grid, int64_t* const planes[3])
{
    HWY_DYNAMIC_DISPATCH(AddColoursKernel)(colours, grid, planes);
}
void FillFromBlockValuesSimd(uint8_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    HWY_DYNAMIC_DISPATCH(FillBytesKernel)(row, stride, grid, values);
}
void FillFromBlockValuesSimd(uint16_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    HWY_DYNAMIC_DISPATCH(FillWordsKernel)(row, stride, grid, values);
}
void FillFromBlockValuesSimd(float* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    HWY_DYNAMIC_DISPATCH(FillFloatsKernel)(row, stride, grid, values);
}
void MakeBlockMeansSimd(int64_t* sums, uint32_t columns, BlockCounts counts)
{
    HWY_DYNAMIC_DISPATCH(MakeMeansKernel)(sums, columns, counts);
}
void MakeBlockPaletteIndexesSimd(int64_t* const planes[3], uint32_t columns, BlockCounts counts,
                                 const uint8_t* palette)
{
    HWY_DYNAMIC_DISPATCH(MakePaletteIndexesKernel)(planes, columns, counts, palette);
}
void FillColoursFromBlockValuesSimd(uint8_t* colours, const BlockGrid& grid, const int64_t* const planes[3],
                                    const bool write[3])
{
    HWY_DYNAMIC_DISPATCH(FillColoursKernel)(colours, grid, planes, write);
}

}  // namespace tav
#endif  // HWY_ONCE
