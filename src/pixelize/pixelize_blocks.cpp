// pixelize_blocks.cpp - block grid, block sums, block values and their write-back
#include "pixelize_blocks.h"

#include <algorithm>
#include <cstddef>

#include "frame.h"

namespace tav {

// Both block sizes must be nonzero, since they are divisors here. A region of 10 x 7 with blocks
// of 4 x 3 gives 3 columns, lastWidth 2 and lastHeight 1, and so pixel counts of full 12, bottom
// 4, right 6 and corner 2.
BlockGrid MakeBlockGrid(uint32_t width, uint32_t height, uint32_t blockWidth, uint32_t blockHeight)
{
    BlockGrid grid{};
    grid.width = width;
    grid.height = height;
    grid.blockWidth = blockWidth;
    grid.blockHeight = blockHeight;
    grid.columns = (width + blockWidth - 1) / blockWidth;
    // An exact fit has remainder 0 but its last block is a whole one: width 8 with blocks of 4
    // gives 4, not 0, which keeps the pixel counts below nonzero as divisors.
    grid.lastWidth = width % blockWidth == 0 ? blockWidth : width % blockWidth;
    grid.lastHeight = height % blockHeight == 0 ? blockHeight : height % blockHeight;
    grid.full = int64_t{blockWidth} * blockHeight;
    grid.bottom = int64_t{blockWidth} * grid.lastHeight;
    grid.right = int64_t{blockHeight} * grid.lastWidth;
    grid.corner = int64_t{grid.lastWidth} * grid.lastHeight;
    return grid;
}

// Only the width and the column count shrink. The last column stays the last one, so lastWidth and
// the pixel counts still hold.
BlockGrid GridFromColumn(const BlockGrid& grid, uint32_t column)
{
    BlockGrid rest = grid;
    // With width 10, blocks of 4 and column 3, the product 12 passes the width; the minimum makes
    // the rest empty, where a plain unsigned subtraction would wrap.
    rest.width -= std::min(grid.width, column * grid.blockWidth);
    rest.columns -= std::min(grid.columns, column);
    return rest;
}

namespace {

// Walks one row block column by block column, so no pixel needs a division.
template <typename Sample, typename ValueOf>
void AddRow(const Sample* row, uint32_t stride, const BlockGrid& grid, int64_t* sums, ValueOf valueOf)
{
    uint32_t x = 0;
    for (uint32_t column = 0; column < grid.columns; ++column) {
        // x carries on from the previous block; the minimum cuts a partial last block at the row's
        // end.
        const uint32_t end = std::min(x + grid.blockWidth, grid.width);
        int64_t sum = 0;
        for (; x < end; ++x) sum += valueOf(row[size_t{x} * stride]);
        // Added to what earlier rows left, so the caller must clear the sums before the first row
        // of a block row.
        sums[column] += sum;
    }
}

template <typename Sample, typename Value, typename SampleOf>
void FillRow(Sample* row, uint32_t stride, const BlockGrid& grid, const Value* values, SampleOf sampleOf)
{
    uint32_t x = 0;
    for (uint32_t column = 0; column < grid.columns; ++column) {
        const uint32_t end = std::min(x + grid.blockWidth, grid.width);
        // Converted once per block, then stored to each of its samples; with a stride above 1 the
        // samples in between are untouched.
        const Sample value = sampleOf(values[column]);
        for (; x < end; ++x) row[size_t{x} * stride] = value;
    }
}

// Works in place, so it must run once per block row, after its last row is added: a second run
// would take the values for sums.
template <typename Sum, typename Rule>
void ToBlockValues(Sum* sums, uint32_t columns, BlockCounts counts, Rule rule)
{
    // Without this, columns - 1 would wrap and index far outside the array.
    if (columns == 0) return;
    // A single column skips this loop and is divided by counts.last alone.
    for (uint32_t column = 0; column + 1 < columns; ++column) sums[column] = rule(sums[column], counts.inner);
    sums[columns - 1] = rule(sums[columns - 1], counts.last);
}

}  // namespace

void AddToBlockSums(const uint8_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    AddRow(row, stride, grid, sums, [](uint8_t s) { return int64_t{s}; });
}

void AddToBlockSums(const uint16_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    AddRow(row, stride, grid, sums, [](uint16_t s) { return int64_t{s}; });
}

// Each sample is truncated before it is added, so 1.9 and 1.9 sum to 2, not 3.
void AddToBlockSums(const float* row, uint32_t stride, const BlockGrid& grid, int64_t* sums)
{
    AddRow(row, stride, grid, sums, [](float s) { return int64_t{TruncateToInt32(s)}; });
}

void AddSetPixelsToBlockSums(const uint8_t* bytes, const BlockGrid& grid, int64_t* sums)
{
    AddRow(bytes, 1, grid, sums, [](uint8_t b) { return int64_t{b & 1}; });
}

void AddColoursToBlockSums(const uint8_t* colours, const BlockGrid& grid, int64_t* const planes[3])
{
    // Component k of pixel x lies at byte 3 * x + k, hence the shifted start.
    for (int k = 0; k < 3; ++k) AddToBlockSums(colours + k, 3, grid, planes[k]);
}

void MakeBlockMeans(int64_t* sums, uint32_t columns, BlockCounts counts)
{
    ToBlockValues(sums, columns, counts, [](int64_t sum, int64_t count) { return sum / count; });
}

// Of 9 pixels, 5 set give 255 and 4 give 0; of 8, 4 set are a tie and give 0.
void MakeBlockMajorities(int64_t* sums, uint32_t columns, BlockCounts counts)
{
    ToBlockValues(sums, columns, counts,
                  [](int64_t set, int64_t count) { return set > count / 2 ? int64_t{255} : int64_t{0}; });
}

// Planes 1 and 2 are left holding means; only plane 0 ends with indexes.
void MakeBlockPaletteIndexes(int64_t* const planes[3], uint32_t columns, BlockCounts counts,
                             const uint8_t* palette)
{
    for (int k = 0; k < 3; ++k) MakeBlockMeans(planes[k], columns, counts);
    // The means of bytes are bytes, so the distances stay well inside 32 bits.
    for (uint32_t column = 0; column < columns; ++column) {
        // Plane 0 is both input and output: its mean is read as an argument before the index
        // replaces it.
        planes[0][column] = NearestPaletteEntry(palette, static_cast<int32_t>(planes[0][column]),
                                                static_cast<int32_t>(planes[1][column]),
                                                static_cast<int32_t>(planes[2][column]));
    }
}

int32_t PaletteDistance(const uint8_t* entry, int32_t m0, int32_t m1, int32_t m2)
{
    const int32_t d0 = entry[0] - m0;
    const int32_t d1 = entry[1] - m1;
    const int32_t d2 = entry[2] - m2;
    // For byte means the largest result is 3 x 255^2 = 195,075.
    return d2 * d2 + d1 * d1 + d0 * d0;
}

uint8_t NearestPaletteEntry(const uint8_t* palette, int32_t m0, int32_t m1, int32_t m2)
{
    uint32_t best = 0;
    int32_t bestDistance = PaletteDistance(palette, m0, m1, m2);
    for (uint32_t i = 1; i < 256 && bestDistance != 0; ++i) {
        const int32_t distance = PaletteDistance(palette + 3 * i, m0, m1, m2);
        // The strict comparison keeps the lower index on a tie; the SIMD twin relies on the same
        // rule to match.
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<uint8_t>(best);
}

void FillFromBlockValues(uint8_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    FillRow(row, stride, grid, values, [](int64_t v) { return static_cast<uint8_t>(v); });
}

void FillFromBlockValues(uint16_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    FillRow(row, stride, grid, values, [](int64_t v) { return static_cast<uint16_t>(v); });
}

void FillFromBlockValues(float* row, uint32_t stride, const BlockGrid& grid, const int64_t* values)
{
    // A mean of 32-bit integers is one itself.
    FillRow(row, stride, grid, values, [](int64_t v) { return static_cast<float>(static_cast<int32_t>(v)); });
}

// Samples go straight into the running sum, not through a subtotal per row as in AddRow: double
// addition rounds, so another grouping could change the last bits.
void AddToBlockSumsFull(const float* row, const BlockGrid& grid, double* sums)
{
    uint32_t x = 0;
    for (uint32_t column = 0; column < grid.columns; ++column) {
        const uint32_t end = std::min(x + grid.blockWidth, grid.width);
        for (; x < end; ++x) sums[column] += static_cast<double>(row[x]);
    }
}

void MakeBlockMeansFull(double* sums, uint32_t columns, BlockCounts counts)
{
    ToBlockValues(sums, columns, counts,
                  [](double sum, int64_t count) { return sum / static_cast<double>(count); });
}

void FillFromBlockMeansFull(float* row, const BlockGrid& grid, const double* means)
{
    FillRow(row, 1, grid, means, [](double mean) { return NearestFloat(mean); });
}

void FillColoursFromBlockValues(uint8_t* colours, const BlockGrid& grid, const int64_t* const planes[3],
                                const bool write[3])
{
    // A plane whose write flag is clear is not read at all.
    for (int k = 0; k < 3; ++k)
        if (write[k]) FillFromBlockValues(colours + k, 3, grid, planes[k]);
}

}  // namespace tav
