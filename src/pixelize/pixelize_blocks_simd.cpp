// pixelize_blocks_simd.cpp - the block kernels of TavPixelize with SIMD (Highway), the twins of
// those in pixelize_blocks.cpp
//
// Sums of integers are exact in any order, so a block's samples may be added in any grouping.
// Blocks 8 pixels wide, the common pixelisation step, go a whole vector of blocks at a time (so
// do blocks of bytes 2 and 4 wide): a vector then starts at a block boundary and holds whole
// blocks, so no lane needs to know its block. Other blocks go one at a time: wider ones in groups
// of samples, the last group ending at the block's end with the samples already counted left
// out, and written with vectors of the value, the last one ending at the block's end; narrower
// ones as the first samples of 8, written in order so that what one writes beyond its block the
// next one writes again. What is left at the end of a row (a last block narrower than 8, or the
// narrow blocks within 8 samples of the end), other strides and the one-lane target run the
// scalar definitions.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pixelize_blocks_simd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <type_traits>

#include "pixelize_blocks.h"

HWY_BEFORE_NAMESPACE();
namespace tav {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
namespace {  // this file's own, whatever other files compile for the same target

// The common block width, and the group of samples a block is summed and written with.
constexpr uint32_t kBlock = 8;

// The pixels [x0, x1) of a block column.
struct Span {
    uint32_t x0, x1;
};

// Calls visit(column, span) for the block columns from `column` on while they are at least
// kBlock wide: all of them but a narrower last one, if the blocks are that wide at all. Returns
// the first block column not visited.
template <typename Visit>
HWY_INLINE uint32_t ForEachWideBlock(const BlockGrid& grid, uint32_t column, const Visit& visit)
{
    const uint32_t bw = grid.blockWidth;  // kept apart from `grid`: byte stores might reach it
    if (bw < kBlock || column >= grid.columns) return column;
    const uint32_t last = grid.columns - 1, lastWidth = grid.lastWidth;
    for (; column < last; ++column) visit(column, Span{column * bw, column * bw + bw});
    if (lastWidth < kBlock) return last;
    visit(last, Span{last * bw, last * bw + lastWidth});
    return last + 1;
}

// Calls visit(column, x0) for the block columns from `column` on, starting at x0, while they are
// narrower than kBlock and the kBlock samples from x0 on lie in the row. Returns the first block
// column not visited.
template <typename Visit>
HWY_INLINE uint32_t ForEachNarrowBlock(const BlockGrid& grid, uint32_t column, const Visit& visit)
{
    const uint32_t bw = grid.blockWidth;
    if (bw >= kBlock || grid.width < kBlock) return column;
    const uint32_t end = std::min(grid.columns, (grid.width - kBlock) / bw + 1);
    for (; column < end; ++column) visit(column, column * bw);
    return column;
}

#if HWY_TARGET != HWY_SCALAR

// ---- Sums

// Adds the 64-bit lanes of `blocks` (one block sum each) to sums[0], sums[1], ...
template <class D64, class V>
HWY_INLINE void AddToSums(D64 d64, V blocks, int64_t* sums)
{
    hn::StoreU(hn::Add(hn::LoadU(d64, sums), hn::BitCast(d64, blocks)), d64, sums);
}

// Calls visit(x, skip) for groups of `lanes` samples at x that cover a span at least `lanes`
// wide: whole groups from its start, then one that ends at its end, whose first `skip` samples
// were covered already.
template <typename Visit>
HWY_INLINE void CoverSpan(Span span, uint32_t lanes, const Visit& visit)
{
    uint32_t x = span.x0;
    for (; x + lanes <= span.x1; x += lanes) visit(x, 0);
    if (x < span.x1) visit(span.x1 - lanes, lanes - (span.x1 - x));
}

// The sum of the samples of a span at least kGroup wide, from groups.Group(x, skip): the 64-bit
// partial sums of the kGroup samples at x, the first `skip` of them left out.
template <class Groups>
HWY_INLINE int64_t SumOfSpan(Span span, const Groups& groups)
{
    using V = decltype(groups.Group(0, 0));
    const hn::DFromV<V> d;
    V sum = hn::Zero(d);
    CoverSpan(span, Groups::kGroup,
              [&](uint32_t x, uint32_t skip) { sum = hn::Add(sum, groups.Group(x, skip)); });
    return static_cast<int64_t>(hn::GetLane(hn::SumOfLanes(d, sum)));
}

// Adds the blocks from `column` on, one at a time, while they are at least kBlock wide; returns
// the first block column not added.
template <class Groups>
uint32_t AddSpans(const BlockGrid& grid, uint32_t column, const Groups& groups, int64_t* sums)
{
    return ForEachWideBlock(grid, column, [&](uint32_t c, Span span) { sums[c] += SumOfSpan(span, groups); });
}

// Bytes And-ed with `keep`, eight to a group.
struct ByteGroups {
    static constexpr uint32_t kGroup = 8;
    const uint8_t* bytes;
    uint8_t keep;
    hn::CappedTag<uint8_t, kGroup> d;
    auto Group(uint32_t x, uint32_t skip) const
    {
        const auto v = hn::And(hn::LoadU(d, bytes + x), hn::Set(d, keep));
        return hn::SumsOf8(hn::IfThenZeroElse(hn::FirstN(d, skip), v));
    }
};

// A 16-bit sample is its low byte plus 256 times its high byte, so sums of eight bytes give sums
// of four samples.
template <class D16>
HWY_INLINE auto SumsOf4Words(D16 d16, hn::Vec<D16> v)
{
    const hn::Repartition<uint8_t, D16> d8;
    const auto lows = hn::SumsOf8(hn::BitCast(d8, hn::And(v, hn::Set(d16, 0xFF))));
    const auto highs = hn::SumsOf8(hn::BitCast(d8, hn::ShiftRight<8>(v)));
    return hn::Add(lows, hn::ShiftLeft<8>(highs));
}

struct WordGroups {
    static constexpr uint32_t kGroup = 8;
    const uint16_t* row;
    hn::CappedTag<uint16_t, kGroup> d;
    auto Group(uint32_t x, uint32_t skip) const
    {
        return SumsOf4Words(d, hn::IfThenZeroElse(hn::FirstN(d, skip), hn::LoadU(d, row + x)));
    }
};

// Floats are truncated as TruncateToInt32 does: NaN made 0 first, then converted toward zero with
// Highway's saturation at the 32-bit limits.
template <class DF>
HWY_INLINE auto TruncateLanes(DF /*df*/, hn::Vec<DF> v)
{
    return hn::ConvertTo(hn::RebindToSigned<DF>(), hn::IfThenElseZero(hn::Eq(v, v), v));
}

// The two halves of 32-bit integers, sign-extended and added: 64-bit partial sums.
template <class DI>
HWY_INLINE auto SumsOfHalves(DI /*di*/, hn::Vec<DI> v)
{
    const hn::Half<DI> dh;
    const hn::Repartition<int64_t, DI> d64;
    return hn::Add(hn::PromoteTo(d64, hn::LowerHalf(dh, v)), hn::PromoteTo(d64, hn::UpperHalf(dh, v)));
}

struct FloatGroups {
    static constexpr uint32_t kGroup = 4;
    const float* row;
    hn::CappedTag<float, kGroup> d;
    auto Group(uint32_t x, uint32_t skip) const
    {
        const hn::RebindToSigned<decltype(d)> di;
        const auto t = TruncateLanes(d, hn::LoadU(d, row + x));
        return SumsOfHalves(di, hn::IfThenZeroElse(hn::FirstN(di, skip), t));
    }
};

// Colours of three bytes, one block at a time while the blocks are at least kBlock wide, eight
// colours to a group; returns the first block column not added.
uint32_t AddColourSpans(const uint8_t* colours, const BlockGrid& grid, uint32_t column,
                        int64_t* const planes[3])
{
    const hn::CappedTag<uint8_t, kBlock> d;
    using V = decltype(hn::SumsOf8(hn::Zero(d)));
    const hn::DFromV<V> d64;
    return ForEachWideBlock(grid, column, [&](uint32_t c, Span span) {
        V sums[3] = {hn::Zero(d64), hn::Zero(d64), hn::Zero(d64)};
        CoverSpan(span, kBlock, [&](uint32_t x, uint32_t skip) {
            hn::Vec<decltype(d)> c[3];
            hn::LoadInterleaved3(d, colours + 3 * size_t{x}, c[0], c[1], c[2]);
            for (int k = 0; k < 3; ++k)
                sums[k] = hn::Add(sums[k], hn::SumsOf8(hn::IfThenZeroElse(hn::FirstN(d, skip), c[k])));
        });
        for (int k = 0; k < 3; ++k) planes[k][c] += static_cast<int64_t>(hn::GetLane(sums[k]));
    });
}

// 32-bit sums widened to 64 bits, in order, added to sums[0], sums[1], ...
template <class D32>
HWY_INLINE void AddWidened(D32 /*d32*/, hn::Vec<D32> v, int64_t* sums)
{
    const hn::Half<D32> dh;
    const hn::Repartition<uint64_t, D32> du64;
    const hn::Repartition<int64_t, D32> d64;
    AddToSums(d64, hn::PromoteTo(du64, hn::LowerHalf(dh, v)), sums);
    AddToSums(d64, hn::PromoteTo(du64, hn::UpperHalf(dh, v)), sums + hn::Lanes(d64));
}

// The sums of the blocks of kWidth (2, 4 or 8) bytes of a vector, in order, added to sums[0],
// sums[1], ...: eight at a time, or pairs of bytes, and pairs of those, widened.
template <uint32_t kWidth, class D8>
HWY_INLINE void AddBlocksOf(D8 /*d8*/, hn::Vec<D8> v, int64_t* sums)
{
    if constexpr (kWidth == 8) {
        AddToSums(hn::Repartition<int64_t, D8>(), hn::SumsOf8(v), sums);
    } else {
        const hn::Repartition<uint16_t, D8> d16;
        const hn::Repartition<uint32_t, D8> d32;
        const auto v16 = hn::BitCast(d16, v);
        const auto pairs = hn::Add(hn::And(v16, hn::Set(d16, 0xFF)), hn::ShiftRight<8>(v16));
        if constexpr (kWidth == 2) {
            const hn::Half<decltype(d16)> dh;
            AddWidened(d32, hn::PromoteTo(d32, hn::LowerHalf(dh, pairs)), sums);
            AddWidened(d32, hn::PromoteTo(d32, hn::UpperHalf(dh, pairs)), sums + hn::Lanes(d32));
        } else {
            const auto p32 = hn::BitCast(d32, pairs);
            AddWidened(d32, hn::Add(hn::And(p32, hn::Set(d32, 0xFFFF)), hn::ShiftRight<16>(p32)), sums);
        }
    }
}

// Calls body(d, x, at) for whole vectors of bytes, then for whole 16-byte vectors of what is
// left, so that a row narrower than a vector (a small region's) is not left to the blocks one
// at a time; returns the first block column not visited. Every vector holds whole blocks.
template <uint32_t kWidth, typename Body>
HWY_INLINE uint32_t ForEachByteVector(uint32_t width, const Body& body)
{
    const hn::ScalableTag<uint8_t> d8;
    const hn::CappedTag<uint8_t, 16> d16;
    static_assert(16 % kWidth == 0, "a 16-byte vector holds whole blocks");
    uint32_t x = 0;
    for (const uint32_t n = static_cast<uint32_t>(hn::Lanes(d8)); x + n <= width; x += n)
        body(d8, x, x / kWidth);
    for (const uint32_t n = static_cast<uint32_t>(hn::Lanes(d16)); x + n <= width; x += n)
        body(d16, x, x / kWidth);
    return x / kWidth;
}

// Whole vectors of blocks of bytes 2, 4 or 8 wide, And-ed with `keep`; returns the first block
// column not added.
template <uint32_t kWidth>
uint32_t AddByteVectorsOf(const uint8_t* bytes, uint32_t width, uint8_t keep, int64_t* sums)
{
    return ForEachByteVector<kWidth>(width, [&](auto d8, uint32_t x, uint32_t at) {
        AddBlocksOf<kWidth>(d8, hn::And(hn::LoadU(d8, bytes + x), hn::Set(d8, keep)), sums + at);
    });
}

uint32_t AddByteVectors(const uint8_t* bytes, const BlockGrid& grid, uint8_t keep, int64_t* sums)
{
    switch (grid.blockWidth) {
    case 2: return AddByteVectorsOf<2>(bytes, grid.width, keep, sums);
    case 4: return AddByteVectorsOf<4>(bytes, grid.width, keep, sums);
    case kBlock: return AddByteVectorsOf<kBlock>(bytes, grid.width, keep, sums);
    default: return 0;
    }
}

// Two vectors of sums of four samples, side by side, give the blocks of both.
uint32_t AddWordVectors(const uint16_t* row, const BlockGrid& grid, int64_t* sums)
{
    if (grid.blockWidth != kBlock) return 0;
    const hn::ScalableTag<uint16_t> d16;
    const hn::Repartition<uint64_t, decltype(d16)> du64;
    const hn::Repartition<int64_t, decltype(d16)> d64;
    const uint32_t n = static_cast<uint32_t>(hn::Lanes(d16));
    uint32_t x = 0;
    for (; x + 2 * n <= grid.width; x += 2 * n) {
        const auto a = SumsOf4Words(d16, hn::LoadU(d16, row + x));
        const auto b = SumsOf4Words(d16, hn::LoadU(d16, row + x + n));
        AddToSums(d64, hn::Add(hn::ConcatEven(du64, b, a), hn::ConcatOdd(du64, b, a)), sums + x / kBlock);
    }
    return x / kBlock;
}

// A vector of at most eight floats lies within one block, so the sums of its halves are partial
// sums of that block; pairs of adjacent lanes then add up to whole blocks.
uint32_t AddFloatVectors(const float* row, const BlockGrid& grid, int64_t* sums)
{
    if (grid.blockWidth != kBlock) return 0;
    const hn::CappedTag<float, kBlock> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Repartition<int64_t, decltype(df)> d64;
    using V64 = hn::Vec<decltype(d64)>;
    constexpr uint32_t n = static_cast<uint32_t>(hn::MaxLanes(df));
    static_assert(n == 4 || n == kBlock, "a block is one vector or two");
    const auto partial = [&](const float* p) {
        return SumsOfHalves(di, TruncateLanes(df, hn::LoadU(df, p)));
    };
    const auto pairs = [&](V64 a, V64 b) {
        return hn::Add(hn::ConcatEven(d64, b, a), hn::ConcatOdd(d64, b, a));
    };
    uint32_t x = 0;
    for (; x + 4 * n <= grid.width; x += 4 * n) {
        const float* const p = row + x;
        V64 blocks;
        if constexpr (n == kBlock) {  // four blocks of one vector each
            blocks = pairs(pairs(partial(p), partial(p + n)), pairs(partial(p + 2 * n), partial(p + 3 * n)));
        } else {  // two blocks of two vectors each
            blocks =
                pairs(hn::Add(partial(p), partial(p + n)), hn::Add(partial(p + 2 * n), partial(p + 3 * n)));
        }
        AddToSums(d64, blocks, sums + x / kBlock);
    }
    return x / kBlock;
}

template <uint32_t kWidth>
uint32_t AddColourVectorsOf(const uint8_t* colours, uint32_t width, int64_t* const planes[3])
{
    return ForEachByteVector<kWidth>(width, [&](auto d8, uint32_t x, uint32_t at) {
        hn::Vec<decltype(d8)> c0, c1, c2;
        hn::LoadInterleaved3(d8, colours + 3 * size_t{x}, c0, c1, c2);
        AddBlocksOf<kWidth>(d8, c0, planes[0] + at);
        AddBlocksOf<kWidth>(d8, c1, planes[1] + at);
        AddBlocksOf<kWidth>(d8, c2, planes[2] + at);
    });
}

uint32_t AddColourVectors(const uint8_t* colours, const BlockGrid& grid, int64_t* const planes[3])
{
    switch (grid.blockWidth) {
    case 2: return AddColourVectorsOf<2>(colours, grid.width, planes);
    case 4: return AddColourVectorsOf<4>(colours, grid.width, planes);
    case kBlock: return AddColourVectorsOf<kBlock>(colours, grid.width, planes);
    default: return 0;
    }
}

// The sum of the first `count` (fewer than kBlock) of the kBlock samples at p.
HWY_INLINE int64_t SumOfFirst(const uint8_t* p, uint32_t count, uint8_t keep)
{
    const hn::CappedTag<uint8_t, kBlock> d;
    const auto v = hn::IfThenElseZero(hn::FirstN(d, count), hn::And(hn::LoadU(d, p), hn::Set(d, keep)));
    return static_cast<int64_t>(hn::GetLane(hn::SumsOf8(v)));
}
HWY_INLINE int64_t SumOfFirst(const uint16_t* p, uint32_t count, uint8_t)
{
    const hn::CappedTag<uint16_t, kBlock> d;
    const auto sums = SumsOf4Words(d, hn::IfThenElseZero(hn::FirstN(d, count), hn::LoadU(d, p)));
    return static_cast<int64_t>(hn::GetLane(hn::SumOfLanes(hn::DFromV<decltype(sums)>(), sums)));
}
HWY_INLINE int64_t SumOfFirst(const float* p, uint32_t count, uint8_t)
{
    const hn::CappedTag<float, kBlock> df;  // a block's width, or half of it
    const hn::RebindToSigned<decltype(df)> di;
    const uint32_t n = static_cast<uint32_t>(hn::Lanes(df));
    auto sums = hn::Zero(hn::Repartition<int64_t, decltype(df)>());
    for (uint32_t i = 0; i < count; i += n) {
        const auto t = TruncateLanes(df, hn::LoadU(df, p + i));
        sums = hn::Add(sums, SumsOfHalves(di, hn::IfThenElseZero(hn::FirstN(di, count - i), t)));
    }
    return hn::GetLane(hn::SumOfLanes(hn::DFromV<decltype(sums)>(), sums));
}

// Blocks narrower than kBlock, one at a time: the kBlock samples from a block's start, those
// beyond the block left out (bytes And-ed with `keep` first).
template <typename Sample>
uint32_t AddNarrow(const Sample* row, const BlockGrid& grid, uint32_t column, int64_t* sums,
                   uint8_t keep = 0xFF)
{
    const uint32_t bw = grid.blockWidth;
    return ForEachNarrowBlock(grid, column,
                              [&](uint32_t c, uint32_t x0) { sums[c] += SumOfFirst(row + x0, bw, keep); });
}

uint32_t AddNarrowColours(const uint8_t* colours, const BlockGrid& grid, uint32_t column,
                          int64_t* const planes[3])
{
    const hn::CappedTag<uint8_t, kBlock> d;
    const auto inside = hn::FirstN(d, grid.blockWidth);
    return ForEachNarrowBlock(grid, column, [&](uint32_t c, uint32_t x0) {
        hn::Vec<decltype(d)> v[3];
        hn::LoadInterleaved3(d, colours + 3 * size_t{x0}, v[0], v[1], v[2]);
        for (int k = 0; k < 3; ++k)
            planes[k][c] += static_cast<int64_t>(hn::GetLane(hn::SumsOf8(hn::IfThenElseZero(inside, v[k]))));
    });
}

// ---- Write-back

// The low 32 bits of the 64-bit block values at `values`, in order.
template <class D32>
HWY_INLINE hn::Vec<D32> Low32(D32 d32, const int64_t* values)
{
    const hn::Repartition<int64_t, D32> d64;
    const auto a = hn::BitCast(d32, hn::LoadU(d64, values));
    const auto b = hn::BitCast(d32, hn::LoadU(d64, values + hn::Lanes(d64)));
    return hn::ConcatEven(d32, b, a);
}

// The block values at `values` as the bytes of a vector of blocks kWidth (2, 4 or 8) bytes wide:
// the low byte of each value (little-endian lanes, as on every target Highway has) repeated over
// its block.
template <uint32_t kWidth, class D8>
HWY_INLINE hn::Vec<D8> SpreadValues(D8 d8, const int64_t* values)
{
    if constexpr (kWidth == 8) {
        HWY_ALIGN static constexpr uint8_t kSpread[16] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 8, 8, 8, 8, 8, 8, 8};
        const hn::Repartition<int64_t, D8> d64;
        return hn::TableLookupBytes(hn::BitCast(d8, hn::LoadU(d64, values)), hn::LoadDup128(d8, kSpread));
    } else if constexpr (kWidth == 4) {
        const hn::Repartition<uint32_t, D8> d32;
        auto v = hn::And(Low32(d32, values), hn::Set(d32, 0xFF));
        v = hn::Or(v, hn::ShiftLeft<8>(v));
        return hn::BitCast(d8, hn::Or(v, hn::ShiftLeft<16>(v)));
    } else {
        const hn::Repartition<uint32_t, D8> d32;
        const hn::Repartition<uint16_t, D8> d16;
        const auto a = hn::BitCast(d16, Low32(d32, values));
        const auto b = hn::BitCast(d16, Low32(d32, values + hn::Lanes(d32)));
        const auto v = hn::And(hn::ConcatEven(d16, b, a), hn::Set(d16, 0xFF));
        return hn::BitCast(d8, hn::Or(v, hn::ShiftLeft<8>(v)));
    }
}

template <uint32_t kWidth>
uint32_t FillByteVectorsOf(uint8_t* row, uint32_t width, const int64_t* values)
{
    return ForEachByteVector<kWidth>(width, [&](auto d8, uint32_t x, uint32_t at) {
        hn::StoreU(SpreadValues<kWidth>(d8, values + at), d8, row + x);
    });
}

uint32_t FillByteVectors(uint8_t* row, const BlockGrid& grid, const int64_t* values)
{
    switch (grid.blockWidth) {
    case 2: return FillByteVectorsOf<2>(row, grid.width, values);
    case 4: return FillByteVectorsOf<4>(row, grid.width, values);
    case kBlock: return FillByteVectorsOf<kBlock>(row, grid.width, values);
    default: return 0;
    }
}

// Gives the blocks from `column` on, one at a time while they are at least kBlock wide, their
// values as samples: vectors that cover the block, the last one ending at its end (storing some
// samples twice, with the same value). Returns the first block column not written.
template <typename Sample, typename SampleOf>
uint32_t FillSpans(Sample* row, const BlockGrid& grid, uint32_t column, const int64_t* values,
                   SampleOf sampleOf)
{
    const hn::ScalableTag<Sample> wide;
    const hn::CappedTag<Sample, kBlock> narrow;
    const uint32_t n = static_cast<uint32_t>(hn::Lanes(wide));
    const uint32_t m = static_cast<uint32_t>(hn::Lanes(narrow));
    return ForEachWideBlock(grid, column, [&](uint32_t c, Span span) {
        const Sample value = sampleOf(values[c]);
        if (span.x1 - span.x0 >= n) {
            const auto v = hn::Set(wide, value);
            CoverSpan(span, n, [&](uint32_t x, uint32_t) { hn::StoreU(v, wide, row + x); });
        } else {
            const auto v = hn::Set(narrow, value);
            CoverSpan(span, m, [&](uint32_t x, uint32_t) { hn::StoreU(v, narrow, row + x); });
        }
    });
}

// Blocks narrower than kBlock, one at a time, in order: vectors of the value from a block's start
// that cover it within kBlock samples; those beyond the block are written again by the blocks
// after it.
template <typename Sample, typename SampleOf>
uint32_t FillNarrow(Sample* row, const BlockGrid& grid, uint32_t column, const int64_t* values,
                    SampleOf sampleOf)
{
    const hn::CappedTag<Sample, kBlock> d;
    const uint32_t m = static_cast<uint32_t>(hn::Lanes(d)), bw = grid.blockWidth;
    return ForEachNarrowBlock(grid, column, [&](uint32_t c, uint32_t x0) {
        const auto v = hn::Set(d, sampleOf(values[c]));
        for (uint32_t i = 0; i < bw; i += m) hn::StoreU(v, d, row + x0 + i);
    });
}

#endif  // HWY_TARGET != HWY_SCALAR

// ---- The kernels

void AddBytesKernel(const uint8_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    uint32_t column = 0;
#if HWY_TARGET != HWY_SCALAR
    if (stride == 1) {
        column = AddSpans(grid, AddByteVectors(row, grid, 0xFF, sums), ByteGroups{row, 0xFF, {}}, sums);
        column = AddNarrow(row, grid, column, sums);
    }
#endif
    AddToBlockSums(row + size_t{column} * grid.blockWidth * stride, stride, GridFromColumn(grid, column),
                   sums + column);
}

void AddSetPixelsKernel(const uint8_t* bytes, const BlockGrid& grid, int64_t* sums)
{
    uint32_t column = 0;
#if HWY_TARGET != HWY_SCALAR
    column = AddSpans(grid, AddByteVectors(bytes, grid, 1, sums), ByteGroups{bytes, 1, {}}, sums);
    column = AddNarrow(bytes, grid, column, sums, 1);
#endif
    AddSetPixelsToBlockSums(bytes + size_t{column} * grid.blockWidth, GridFromColumn(grid, column),
                            sums + column);
}

void AddWordsKernel(const uint16_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    uint32_t column = 0;
#if HWY_TARGET != HWY_SCALAR
    if (stride == 1) {
        column = AddSpans(grid, AddWordVectors(row, grid, sums), WordGroups{row, {}}, sums);
        column = AddNarrow(row, grid, column, sums);
    }
#endif
    AddToBlockSums(row + size_t{column} * grid.blockWidth * stride, stride, GridFromColumn(grid, column),
                   sums + column);
}

void AddFloatsKernel(const float* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    uint32_t column = 0;
#if HWY_TARGET != HWY_SCALAR
    if (stride == 1) {
        column = AddSpans(grid, AddFloatVectors(row, grid, sums), FloatGroups{row, {}}, sums);
        column = AddNarrow(row, grid, column, sums);
    }
#endif
    AddToBlockSums(row + size_t{column} * grid.blockWidth * stride, stride, GridFromColumn(grid, column),
                   sums + column);
}

void AddColoursKernel(const uint8_t* colours, const BlockGrid& grid, int64_t* const planes[3])
{
    uint32_t column = 0;
#if HWY_TARGET != HWY_SCALAR
    column = AddColourSpans(colours, grid, AddColourVectors(colours, grid, planes), planes);
    column = AddNarrowColours(colours, grid, column, planes);
#endif
    int64_t* const rest[3] = {planes[0] + column, planes[1] + column, planes[2] + column};
    AddColoursToBlockSums(colours + 3 * size_t{column} * grid.blockWidth, GridFromColumn(grid, column), rest);
}

// A quotient of integers below 2^53 in magnitude, divided in double precision and truncated, is
// their truncated integer quotient: the quotient lies at least 1/count from the next integer
// away from zero, more than half a unit in the last place of a double of its size, so rounding
// never reaches that integer. Sums below 2^51 in magnitude (all but those of huge float samples,
// which are divided as integers) go to doubles and back exactly by adding 1.5 x 2^52: a double of
// that size has a unit in the last place of 1, so integer and mantissa lie side by side.
void MakeMeansKernel(int64_t* sums, uint32_t columns, BlockCounts counts)
{
    if (columns == 0) return;
    const hn::ScalableTag<int64_t> d64;
    const hn::RebindToFloat<decltype(d64)> df;
    const uint32_t n = static_cast<uint32_t>(hn::Lanes(d64));
    const auto above = hn::Set(d64, -(int64_t{1} << 51));
    const auto below = hn::Set(d64, int64_t{1} << 51);
    const auto shiftBits = hn::Set(d64, 0x4338000000000000);  // 1.5 x 2^52 as a double's bits
    const auto shift = hn::Set(df, 6755399441055744.0);       // 1.5 x 2^52
    const auto count = hn::Set(df, static_cast<double>(counts.inner));
    uint32_t column = 0;
    for (; column + n < columns; column += n) {  // the last column has a count of its own
        int64_t* const at = sums + column;
        const auto v = hn::LoadU(d64, at);
        if (!hn::AllTrue(d64, hn::And(hn::Gt(v, above), hn::Lt(v, below)))) {
            for (uint32_t i = 0; i < n; ++i) at[i] /= counts.inner;
            continue;
        }
        const auto sum = hn::Sub(hn::BitCast(df, hn::Add(v, shiftBits)), shift);
        const auto mean = hn::Trunc(hn::Div(sum, count));
        hn::StoreU(hn::Sub(hn::BitCast(d64, hn::Add(mean, shift)), shiftBits), d64, at);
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
    uint32_t column = 0;
#if HWY_TARGET != HWY_SCALAR
    if (stride == 1) {
        const auto byte = [](int64_t v) { return static_cast<uint8_t>(v); };
        column = FillSpans(row, grid, FillByteVectors(row, grid, values), values, byte);
        column = FillNarrow(row, grid, column, values, byte);
    }
#endif
    FillFromBlockValues(row + size_t{column} * grid.blockWidth * stride, stride, GridFromColumn(grid, column),
                        values + column);
}

void FillWordsKernel(uint16_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    uint32_t column = 0;
#if HWY_TARGET != HWY_SCALAR
    if (stride == 1) {
        const auto word = [](int64_t v) { return static_cast<uint16_t>(v); };
        column = FillNarrow(row, grid, FillSpans(row, grid, 0, values, word), values, word);
    }
#endif
    FillFromBlockValues(row + size_t{column} * grid.blockWidth * stride, stride, GridFromColumn(grid, column),
                        values + column);
}

void FillFloatsKernel(float* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    uint32_t column = 0;
#if HWY_TARGET != HWY_SCALAR
    if (stride == 1) {
        const auto real = [](int64_t v) { return static_cast<float>(static_cast<int32_t>(v)); };
        column = FillNarrow(row, grid, FillSpans(row, grid, 0, values, real), values, real);
    }
#endif
    FillFromBlockValues(row + size_t{column} * grid.blockWidth * stride, stride, GridFromColumn(grid, column),
                        values + column);
}

// All components written: three planes of values interleaved. Some: the components not written
// are the row's own, read back with the others (and stored unchanged).
void FillColoursKernel(uint8_t* colours, const BlockGrid& grid, const int64_t* const planes[3],
                       const bool write[3])
{
    uint32_t column = 0;
#if HWY_TARGET != HWY_SCALAR
    const bool all = write[0] && write[1] && write[2];
    const auto storeSome = [&](auto d, uint8_t* out, auto v0, auto v1, auto v2) {
        decltype(v0) c0, c1, c2;
        hn::LoadInterleaved3(d, out, c0, c1, c2);
        if (!write[0]) v0 = c0;
        if (!write[1]) v1 = c1;
        if (!write[2]) v2 = c2;
        hn::StoreInterleaved3(v0, v1, v2, d, out);
    };
    const auto store = [&](auto d, uint8_t* out, auto v0, auto v1, auto v2) {
        if (all)
            hn::StoreInterleaved3(v0, v1, v2, d, out);
        else
            storeSome(d, out, v0, v1, v2);
    };
    if (write[0] || write[1] || write[2]) {
        // The loop over whole vectors, where the time goes, is made twice, for all components and
        // for some: one loop holding both kept the constants of neither in registers on 32-bit
        // x86 (eight vector registers) and made them again every turn.
        const auto vectorsOf = [&](auto width) {
            constexpr uint32_t kWidth = decltype(width)::value;
            const auto values = [&](auto d, int k, uint32_t at) {
                return SpreadValues<kWidth>(d, planes[k] + at);
            };
            if (all)
                return ForEachByteVector<kWidth>(grid.width, [&](auto d, uint32_t x, uint32_t at) {
                    hn::StoreInterleaved3(values(d, 0, at), values(d, 1, at), values(d, 2, at), d,
                                          colours + 3 * size_t{x});
                });
            return ForEachByteVector<kWidth>(grid.width, [&](auto d, uint32_t x, uint32_t at) {
                storeSome(d, colours + 3 * size_t{x}, values(d, 0, at), values(d, 1, at), values(d, 2, at));
            });
        };
        switch (grid.blockWidth) {
        case 2: column = vectorsOf(std::integral_constant<uint32_t, 2>()); break;
        case 4: column = vectorsOf(std::integral_constant<uint32_t, 4>()); break;
        case kBlock: column = vectorsOf(std::integral_constant<uint32_t, kBlock>()); break;
        default: break;
        }
        const hn::CappedTag<uint8_t, kBlock> d;
        column = ForEachWideBlock(grid, column, [&](uint32_t c, Span span) {
            const auto v0 = hn::Set(d, static_cast<uint8_t>(planes[0][c]));
            const auto v1 = hn::Set(d, static_cast<uint8_t>(planes[1][c]));
            const auto v2 = hn::Set(d, static_cast<uint8_t>(planes[2][c]));
            CoverSpan(span, kBlock,
                      [&](uint32_t x, uint32_t) { store(d, colours + 3 * size_t{x}, v0, v1, v2); });
        });
        // Narrower blocks in order, each storing kBlock colours from its start: those beyond the
        // block are written again by the blocks after it.
        column = ForEachNarrowBlock(grid, column, [&](uint32_t c, uint32_t x0) {
            store(d, colours + 3 * size_t{x0}, hn::Set(d, static_cast<uint8_t>(planes[0][c])),
                  hn::Set(d, static_cast<uint8_t>(planes[1][c])),
                  hn::Set(d, static_cast<uint8_t>(planes[2][c])));
        });
    }
#endif
    const int64_t* const rest[3] = {planes[0] + column, planes[1] + column, planes[2] + column};
    FillColoursFromBlockValues(colours + 3 * size_t{column} * grid.blockWidth, GridFromColumn(grid, column),
                               rest, write);
}

}  // namespace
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
