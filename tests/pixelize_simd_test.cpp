// pixelize_simd_test.cpp - the SIMD block kernels of TavPixelize against their scalar
// definitions: every width from 0 to a few vectors, four start offsets, guard samples around
// rows and sums, block widths of each of the kernels' loops, with every instruction set this
// processor has
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "pixelize_blocks.h"
#include "twin_check.h"

namespace tavtest {
namespace {

using tav::BlockGrid;

// Blocks of 8 go a vector of blocks at a time, wider ones a block at a time (those of 32 and more
// with whole vectors for their write-back), narrower ones to the definitions.
constexpr uint32_t kBlockWidths[] = {1, 2, 3, 4, 7, 8, 9, 16, 24, 37, 64};
// Sample rows are also checked with a stride of 3, which the twins leave to the definitions.
const std::initializer_list<uint32_t> kSampleStrides = {1, 3};
const std::initializer_list<uint32_t> kUnitStride = {1};

// Sums a row may be added to: large enough to carry, far from overflowing.
int64_t RandomSum(std::mt19937& r)
{
    return std::uniform_int_distribution<int64_t>(-(int64_t{1} << 40), int64_t{1} << 40)(r);
}
// Block values as the kernels receive them, and beyond the sample's range (the write-back keeps
// the low bits, as a conversion to the sample type does).
int64_t RandomValue(std::mt19937& r)
{
    const int64_t wide = static_cast<int64_t>((uint64_t{r()} << 32) | r());
    switch (r() % 4) {
    case 0: return wide;
    case 1: return static_cast<int32_t>(wide);
    default: return static_cast<uint8_t>(wide);
    }
}

// Random sums of `columns` block columns in guarded storage, one set per implementation.
struct SumPair {
    GuardedRow<int64_t> scalar, simd;
    SumPair(size_t columns, size_t offset, std::mt19937& random)
        : scalar(columns, offset), simd(columns, offset)
    {
        scalar.Fill(random, RandomSum);
        std::memcpy(simd.data(), scalar.data(), columns * sizeof(int64_t));
    }
    ::testing::AssertionResult Same() const
    {
        if (simd.Contents() != scalar.Contents()) return ::testing::AssertionFailure() << "sums differ";
        if (!simd.GuardsIntact()) return simd.GuardsIntact() << " (sums)";
        return ::testing::AssertionSuccess();
    }
};

// The same random samples in two guarded rows.
template <typename T>
struct RowPair {
    GuardedRow<T> scalar, simd;
    template <typename Make>
    RowPair(size_t count, size_t offset, std::mt19937& random, Make make)
        : scalar(count, offset), simd(count, offset)
    {
        scalar.Fill(random, make);
        std::memcpy(simd.data(), scalar.data(), count * sizeof(T));
    }
    ::testing::AssertionResult Same() const
    {
        // Compared as bytes: NaN samples are equal to themselves there.
        const std::vector<T> a = simd.Contents(), b = scalar.Contents();
        if (!a.empty() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) != 0)
            return ::testing::AssertionFailure() << "rows differ";
        if (!simd.GuardsIntact()) return simd.GuardsIntact() << " (row)";
        return ::testing::AssertionSuccess();
    }
};

// Said of a failure only (a trace for every case would cost more than the cases).
std::string Where(const BlockGrid& grid, uint32_t stride)
{
    return "block width " + std::to_string(grid.blockWidth) + ", stride " + std::to_string(stride);
}

// Calls check(grid, stride, count, offset, random) for every width, offset, block width and
// stride, the row holding width x stride samples; rows of a stride other than 1, which the twins
// leave to the definitions, with blocks of 8 only.
void ForEachGrid(std::initializer_list<uint32_t> strides,
                 const std::function<void(const BlockGrid&, uint32_t stride, size_t count, size_t offset,
                                          std::mt19937&)>& check)
{
    ForEachCountAndOffset(kAwkwardCount, [&](size_t width, size_t offset, std::mt19937& random) {
        for (uint32_t bw : kBlockWidths) {
            for (uint32_t stride : strides) {
                if (stride != 1 && bw != 8) continue;
                const BlockGrid grid = tav::MakeBlockGrid(static_cast<uint32_t>(width), 1, bw, 1);
                check(grid, stride, width * stride, offset, random);
            }
        }
    });
}

template <typename T, typename Make>
void CheckAdd(void (*scalar)(const T*, uint32_t, const BlockGrid&, int64_t*),
              void (*simd)(const T*, uint32_t, const BlockGrid&, int64_t*), Make make)
{
    ForEachGrid(kSampleStrides, [&](const BlockGrid& grid, uint32_t stride, size_t count, size_t offset,
                                    std::mt19937& random) {
        const RowPair<T> row(count, offset, random, make);
        SumPair sums(grid.columns, offset, random);
        scalar(row.scalar.data(), stride, grid, sums.scalar.data());
        simd(row.simd.data(), stride, grid, sums.simd.data());
        EXPECT_TRUE(sums.Same()) << Where(grid, stride);
        EXPECT_TRUE(row.Same()) << Where(grid, stride);  // read only
    });
}

template <typename T, typename Make>
void CheckFill(void (*scalar)(T*, uint32_t, const BlockGrid&, const int64_t*),
               void (*simd)(T*, uint32_t, const BlockGrid&, const int64_t*), Make make)
{
    ForEachGrid(kSampleStrides, [&](const BlockGrid& grid, uint32_t stride, size_t count, size_t offset,
                                    std::mt19937& random) {
        RowPair<T> row(count, offset, random, make);
        GuardedRow<int64_t> values(grid.columns, offset);
        values.Fill(random, RandomValue);
        scalar(row.scalar.data(), stride, grid, values.data());
        simd(row.simd.data(), stride, grid, values.data());
        EXPECT_TRUE(row.Same()) << Where(grid, stride);
    });
}

using Add8 = void(const uint8_t*, uint32_t, const BlockGrid&, int64_t*);
using Add16 = void(const uint16_t*, uint32_t, const BlockGrid&, int64_t*);
using AddFloat = void(const float*, uint32_t, const BlockGrid&, int64_t*);
using Fill8 = void(uint8_t*, uint32_t, const BlockGrid&, const int64_t*);
using Fill16 = void(uint16_t*, uint32_t, const BlockGrid&, const int64_t*);
using FillFloat = void(float*, uint32_t, const BlockGrid&, const int64_t*);

TEST(PixelizeSimdTest, SampleSumsMatchTheirScalarDefinitions)
{
    ForEachSimdTarget([] {
        CheckAdd<uint8_t>(static_cast<Add8*>(tav::AddToBlockSums),
                          static_cast<Add8*>(tav::AddToBlockSumsSimd), RandomByte);
        CheckAdd<uint16_t>(static_cast<Add16*>(tav::AddToBlockSums),
                           static_cast<Add16*>(tav::AddToBlockSumsSimd), RandomWord);
        CheckAdd<float>(static_cast<AddFloat*>(tav::AddToBlockSums),
                        static_cast<AddFloat*>(tav::AddToBlockSumsSimd), AwkwardFloat);
    });
}

TEST(PixelizeSimdTest, SetPixelCountsMatchTheirScalarDefinition)
{
    // Bytes of every value: only the lowest bit counts.
    ForEachSimdTarget([] {
        ForEachGrid(kUnitStride,
                    [](const BlockGrid& grid, uint32_t, size_t, size_t offset, std::mt19937& random) {
                        const RowPair<uint8_t> bytes(grid.width, offset, random, RandomByte);
                        SumPair sums(grid.columns, offset, random);
                        tav::AddSetPixelsToBlockSums(bytes.scalar.data(), grid, sums.scalar.data());
                        tav::AddSetPixelsToBlockSumsSimd(bytes.simd.data(), grid, sums.simd.data());
                        EXPECT_TRUE(sums.Same()) << Where(grid, 1);
                    });
    });
}

TEST(PixelizeSimdTest, ColourSumsMatchTheirScalarDefinition)
{
    ForEachSimdTarget([] {
        ForEachGrid(kUnitStride, [](const BlockGrid& grid, uint32_t, size_t, size_t offset,
                                    std::mt19937& random) {
            const RowPair<uint8_t> colours(3 * size_t{grid.width}, offset, random, RandomByte);
            std::array<SumPair, 3> sums{SumPair(grid.columns, offset, random),
                                        SumPair(grid.columns, offset, random),
                                        SumPair(grid.columns, offset, random)};
            int64_t* const scalar[3] = {sums[0].scalar.data(), sums[1].scalar.data(), sums[2].scalar.data()};
            int64_t* const simd[3] = {sums[0].simd.data(), sums[1].simd.data(), sums[2].simd.data()};
            tav::AddColoursToBlockSums(colours.scalar.data(), grid, scalar);
            tav::AddColoursToBlockSumsSimd(colours.simd.data(), grid, simd);
            for (const SumPair& plane : sums) EXPECT_TRUE(plane.Same()) << Where(grid, 1);
        });
    });
}

// Sums around every multiple of the count that matters: just below, at and just above it, for
// quotients small, near 2^51 and 2^53 (the limits of exact conversions and of exact doubles) and
// beyond, of either sign.
int64_t SumNearMultiple(std::mt19937& r, int64_t count)
{
    const int64_t limit = (int64_t{1} << (r() % 2 ? 51 : 53)) / count;
    int64_t quotient = 0;
    switch (r() % 4) {
    case 0: quotient = r() % 300; break;
    case 1: quotient = limit - static_cast<int64_t>(r() % 3); break;
    case 2: quotient = limit + static_cast<int64_t>(r() % 3); break;
    default: quotient = std::uniform_int_distribution<int64_t>(0, limit)(r); break;
    }
    const int64_t offsets[] = {-1, 0, 1, count - 1, -(count - 1)};
    const int64_t sum = quotient * count + offsets[r() % std::size(offsets)];
    return r() % 2 ? sum : -sum;
}

TEST(PixelizeSimdTest, BlockMeansMatchTheirScalarDefinition)
{
    // Counts of blocks from one pixel to 65,535 x 65,535.
    const int64_t counts[] = {1, 2, 3, 7, 64, 255, 4096, 65535, 1000003, int64_t{65535} * 65535};
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount / 4, [&](size_t columns, size_t offset, std::mt19937& random) {
            for (int64_t inner : counts) {
                const tav::BlockCounts blockCounts{inner, counts[random() % std::size(counts)]};
                SCOPED_TRACE(::testing::Message()
                             << "counts " << blockCounts.inner << ", " << blockCounts.last);
                GuardedRow<int64_t> scalar(columns, offset), simd(columns, offset);
                for (size_t c = 0; c < columns; ++c) {
                    scalar.data()[c] = SumNearMultiple(random, c + 1 == columns ? blockCounts.last : inner);
                    simd.data()[c] = scalar.data()[c];
                }
                tav::MakeBlockMeans(scalar.data(), static_cast<uint32_t>(columns), blockCounts);
                tav::MakeBlockMeansSimd(simd.data(), static_cast<uint32_t>(columns), blockCounts);
                EXPECT_EQ(simd.Contents(), scalar.Contents());
                EXPECT_TRUE(simd.GuardsIntact());
            }
        });
    });
}

// Palettes with repeated entries (ties go to the lowest index), few distinct colours (many
// blocks at an equal distance from several), and blocks whose mean is an entry (exact matches).
TEST(PixelizeSimdTest, PaletteIndexesMatchTheirScalarDefinition)
{
    ForEachSimdTarget([] {
        ForEachCountAndOffset(kAwkwardCount / 4, [](size_t columns, size_t offset, std::mt19937& random) {
            for (int kind = 0; kind < 3; ++kind) {
                SCOPED_TRACE(::testing::Message() << "palette " << kind);
                uint8_t palette[768];
                for (int i = 0; i < 256; ++i) {
                    for (int k = 0; k < 3; ++k) {
                        const uint8_t byte = RandomByte(random);
                        uint8_t& component = palette[3 * i + k];
                        switch (kind) {
                        case 0: component = byte; break;
                        case 1: component = byte & 0xC0; break;
                        default: component = i % 4 == 0 ? byte : palette[3 * (i - i % 4) + k]; break;
                        }
                    }
                }
                const tav::BlockCounts counts{64, 1 + static_cast<int64_t>(random() % 64)};
                std::array<GuardedRow<int64_t>, 3> scalar{GuardedRow<int64_t>(columns, offset),
                                                          GuardedRow<int64_t>(columns, offset),
                                                          GuardedRow<int64_t>(columns, offset)};
                std::array<GuardedRow<int64_t>, 3> simd = scalar;
                for (size_t c = 0; c < columns; ++c) {
                    const int64_t count = c + 1 == columns ? counts.last : counts.inner;
                    const uint32_t entry = random() % 256;
                    const bool exact = random() % 3 == 0;
                    for (int k = 0; k < 3; ++k) {
                        // Sums of `count` bytes: a mean of 0..255 and a remainder below the count.
                        const int64_t mean = exact ? palette[3 * entry + k] : RandomByte(random);
                        scalar[k].data()[c] =
                            mean * count + (exact ? 0 : static_cast<int64_t>(random() % count));
                        simd[k].data()[c] = scalar[k].data()[c];
                    }
                }
                int64_t* const scalarPlanes[3] = {scalar[0].data(), scalar[1].data(), scalar[2].data()};
                int64_t* const simdPlanes[3] = {simd[0].data(), simd[1].data(), simd[2].data()};
                tav::MakeBlockPaletteIndexes(scalarPlanes, static_cast<uint32_t>(columns), counts, palette);
                tav::MakeBlockPaletteIndexesSimd(simdPlanes, static_cast<uint32_t>(columns), counts, palette);
                EXPECT_EQ(simd[0].Contents(), scalar[0].Contents());
                for (const auto& plane : simd) EXPECT_TRUE(plane.GuardsIntact());
            }
        });
    });
}

TEST(PixelizeSimdTest, WriteBacksMatchTheirScalarDefinitions)
{
    ForEachSimdTarget([] {
        CheckFill<uint8_t>(static_cast<Fill8*>(tav::FillFromBlockValues),
                           static_cast<Fill8*>(tav::FillFromBlockValuesSimd), RandomByte);
        CheckFill<uint16_t>(static_cast<Fill16*>(tav::FillFromBlockValues),
                            static_cast<Fill16*>(tav::FillFromBlockValuesSimd), RandomWord);
        CheckFill<float>(static_cast<FillFloat*>(tav::FillFromBlockValues),
                         static_cast<FillFloat*>(tav::FillFromBlockValuesSimd), AwkwardFloat);
    });
}

TEST(PixelizeSimdTest, ColourWriteBacksMatchTheirScalarDefinitionForChannelChoices)
{
    ForEachSimdTarget([] {
        ForEachGrid(
            kUnitStride, [](const BlockGrid& grid, uint32_t, size_t, size_t offset, std::mt19937& random) {
                std::array<GuardedRow<int64_t>, 3> planes{GuardedRow<int64_t>(grid.columns, offset),
                                                          GuardedRow<int64_t>(grid.columns, offset),
                                                          GuardedRow<int64_t>(grid.columns, offset)};
                for (auto& plane : planes) plane.Fill(random, RandomValue);
                const int64_t* const values[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
                // All, none, the middle one, the outer two.
                for (int choice : {7, 0, 2, 5}) {
                    const bool write[3] = {(choice & 1) != 0, (choice & 2) != 0, (choice & 4) != 0};
                    RowPair<uint8_t> colours(3 * size_t{grid.width}, offset, random, RandomByte);
                    tav::FillColoursFromBlockValues(colours.scalar.data(), grid, values, write);
                    tav::FillColoursFromBlockValuesSimd(colours.simd.data(), grid, values, write);
                    EXPECT_TRUE(colours.Same()) << Where(grid, 1) << ", channels " << choice;
                }
            });
    });
}

}  // namespace
}  // namespace tavtest
