// point_simd_test.cpp - the SIMD twins of the point operations' and merge's row kernels, and the
// SIMD paths of the conversion library's lookups and the image library's histogram, against
// their scalar definitions on every awkward width, start offset and instruction set
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "kernel_check.h"
#include "posterize.h"
#include "recorders.h"

namespace tavtest {
namespace {

using PointSimdTest = LibraryTest;

using Table = std::array<uint8_t, 256>;

Table Identity()
{
    Table table{};
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i);
    return table;
}

Table RandomTable(std::mt19937& random)
{
    Table table{};
    for (auto& v : table) v = static_cast<uint8_t>(random());
    return table;
}

Table PosterizeLevels(uint32_t bits)
{
    Table table{};
    for (int i = 0; i < 256; ++i) table[i] = tav::PosterizeSample(static_cast<uint8_t>(i), bits);
    return table;
}

const auto kByte = [](std::mt19937& r) { return static_cast<uint8_t>(r()); };
const auto kWord = [](std::mt19937& r) { return static_cast<uint16_t>(r()); };

// Runs a SIMD kernel and its scalar definition on copies of one random row and compares them.
template <typename T, typename Make, typename Scalar, typename Simd>
void ExpectTwins(size_t count, size_t offset, std::mt19937& random, Make make, Scalar scalar, Simd simd)
{
    GuardedRow<T> expected(count, offset), actual(count, offset);
    expected.Fill(random, make);
    std::memcpy(actual.data(), expected.data(), count * sizeof(T));
    scalar(expected.data(), static_cast<uint32_t>(count));
    simd(actual.data(), static_cast<uint32_t>(count));
    EXPECT_EQ(actual.Contents(), expected.Contents());
    EXPECT_TRUE(actual.GuardsIntact());
}

// Grey rows pass one table three times; colour rows the levels or the identity per channel
// flag; three different tables are more than the shuffles take on and go the scalar way.
TEST_F(PointSimdTest, PosterizeBytesMatchesItsDefinition)
{
    std::mt19937 tableRandom(7);
    const Table identity = Identity(), levels3 = PosterizeLevels(3), levels6 = PosterizeLevels(6);
    const Table levels1 = PosterizeLevels(1), random1 = RandomTable(tableRandom),
                random2 = RandomTable(tableRandom);
    const std::vector<std::array<const uint8_t*, 3>> tableSets = {
        {levels3.data(), levels3.data(), levels3.data()},
        {levels6.data(), levels6.data(), levels6.data()},
        {random1.data(), random1.data(), random1.data()},
        {levels1.data(), identity.data(), levels1.data()},
        {identity.data(), identity.data(), levels6.data()},
        {identity.data(), identity.data(), identity.data()},
        {random1.data(), random2.data(), random1.data()},
    };
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& random) {
            for (const auto& tables : tableSets) {
                ExpectTwins<uint8_t>(
                    count, offset, random, kByte,
                    [&](uint8_t* row, uint32_t n) { tav::PosterizeBytes(row, n, tables.data()); },
                    [&](uint8_t* row, uint32_t n) { tav::PosterizeBytesSimd(row, n, tables.data()); });
            }
        });
    });
}

TEST_F(PointSimdTest, PosterizeWordsMatchesItsDefinition)
{
    std::mt19937 tableRandom(8);
    const Table levels = PosterizeLevels(2), random = RandomTable(tableRandom);
    ForEachSimdTarget([&] {
        ForEachCountAndOffset(kAwkwardCount, [&](size_t count, size_t offset, std::mt19937& rows) {
            for (const unsigned shift : {4u, 8u}) {
                for (const Table* table : {&levels, &random}) {
                    ExpectTwins<uint16_t>(
                        count, offset, rows, kWord,
                        [&](uint16_t* row, uint32_t n) { tav::PosterizeWords(row, n, table->data(), shift); },
                        [&](uint16_t* row, uint32_t n) {
                            tav::PosterizeWordsSimd(row, n, table->data(), shift);
                        });
                }
            }
        });
    });
}

}  // namespace
}  // namespace tavtest
