// pixelize_blocks.h - the block grid of TavPixelize and the kernels that add rows into block sums,
// turn the sums into block values and write the values back into rows
#pragma once

#include <cstdint>

namespace tav {

// The grid of blocks laid over a region from its top-left pixel; partial blocks occur only along
// the right and bottom edges.
struct BlockGrid {
    uint32_t width, height;            // the region
    uint32_t blockWidth, blockHeight;  // 1..width, 1..height
    uint32_t columns;                  // number of block columns
    uint32_t lastWidth;                // width of the last block column
    uint32_t lastHeight;               // height of the last block row
    // Pixels of a block, 64-bit: a block may hold 65,535 x 65,535 pixels.
    int64_t full;    // neither in the last block column nor in the last block row
    int64_t bottom;  // in the last block row, not in the last block column
    int64_t right;   // in the last block column, not in the last block row
    int64_t corner;  // in both
};

BlockGrid MakeBlockGrid(uint32_t width, uint32_t height, uint32_t blockWidth, uint32_t blockHeight);

// The grid of the pixels from block column `column` on: what remains of a row once the pixels
// before that column are done.
BlockGrid GridFromColumn(const BlockGrid& grid, uint32_t column);

// The pixel counts of one block row: `inner` for every block column but the last, `last` for it.
struct BlockCounts {
    int64_t inner, last;
};
constexpr BlockCounts CountsOfBlockRow(const BlockGrid& grid, bool lastBlockRow)
{
    return lastBlockRow ? BlockCounts{grid.bottom, grid.corner} : BlockCounts{grid.full, grid.right};
}

// Sums are 64-bit, one per block column (and component). A block's sum stays below 2^63 for every
// block the grid allows, even for 32-bit integer samples: 65,535^2 x 2^31 < 2^63.

// Adds the `grid.width` samples of one row, row[0], row[stride], ..., to the sums of their block
// columns: sample x goes to sums[x / blockWidth]. A float sample counts as its value truncated
// toward zero (saturating at the 32-bit limits, NaN as 0).
void AddToBlockSums(const uint8_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums);
void AddToBlockSums(const uint16_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums);
void AddToBlockSums(const float* row, uint32_t stride, const BlockGrid& grid, int64_t* sums);
// Bilevel pixels unpacked one to a byte: a pixel counts 1 when the lowest bit of its byte is set.
void AddSetPixelsToBlockSums(const uint8_t* bytes, const BlockGrid& grid, int64_t* sums);
// Colours of three bytes: component k of every pixel to planes[k], as AddToBlockSums with a
// stride of 3 does for each component.
void AddColoursToBlockSums(const uint8_t* colours, const BlockGrid& grid, int64_t* const planes[3]);

// Block values in place of the sums of a finished block row of `columns` block columns.
// Means: sum / count, truncated toward zero.
void MakeBlockMeans(int64_t* sums, uint32_t columns, BlockCounts counts);
// Majorities of set pixels: 255 when more than half of the block's pixels are set (the count of
// set pixels above the pixel count halved and truncated), else 0; a tie is clear.
void MakeBlockMajorities(int64_t* sums, uint32_t columns, BlockCounts counts);
// Palette indexes: from three planes of sums (component 0, 1 and 2 of the blocks' colours), the
// index of the palette entry nearest to each block's mean colour, into plane 0.
void MakeBlockPaletteIndexes(int64_t* const planes[3], uint32_t columns, BlockCounts counts,
                             const uint8_t* palette);

// Squared distance of a 3-byte palette entry from the colour (m0, m1, m2).
int32_t PaletteDistance(const uint8_t* entry, int32_t m0, int32_t m1, int32_t m2);
// The entry of a 256-entry palette nearest to (m0, m1, m2): the lowest index among equally near
// entries; the search ends at the first exact match.
uint8_t NearestPaletteEntry(const uint8_t* palette, int32_t m0, int32_t m1, int32_t m2);

// Gives the `grid.width` samples row[0], row[stride], ... the values of their block columns:
// sample x becomes values[x / blockWidth] (for floats, that whole number).
void FillFromBlockValues(uint8_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values);
void FillFromBlockValues(uint16_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values);
void FillFromBlockValues(float* row, uint32_t stride, const BlockGrid& grid, const int64_t* values);
// Colours of three bytes: component k of every pixel, where write[k] is set, from planes[k];
// the other components keep their values.
void FillColoursFromBlockValues(uint8_t* colours, const BlockGrid& grid, const int64_t* const planes[3],
                                const bool write[3]);

// Full width for float samples: sums in double precision, each sample added to the sum of its
// block column in the order the rows are read (top to bottom, each left to right); the means are
// sum / count, and every sample takes the nearest float to its block's mean.
void AddToBlockSumsFull(const float* row, const BlockGrid& grid, double* sums);
void MakeBlockMeansFull(double* sums, uint32_t columns, BlockCounts counts);
void FillFromBlockMeansFull(float* row, const BlockGrid& grid, const double* means);

// The SIMD twins: the same signatures and bit-identical results.
void AddToBlockSumsSimd(const uint8_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums);
void AddToBlockSumsSimd(const uint16_t* row, uint32_t stride, const BlockGrid& grid, int64_t* sums);
void AddToBlockSumsSimd(const float* row, uint32_t stride, const BlockGrid& grid, int64_t* sums);
void AddSetPixelsToBlockSumsSimd(const uint8_t* bytes, const BlockGrid& grid, int64_t* sums);
void AddColoursToBlockSumsSimd(const uint8_t* colours, const BlockGrid& grid, int64_t* const planes[3]);
void FillFromBlockValuesSimd(uint8_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values);
void FillFromBlockValuesSimd(uint16_t* row, uint32_t stride, const BlockGrid& grid, const int64_t* values);
void FillFromBlockValuesSimd(float* row, uint32_t stride, const BlockGrid& grid, const int64_t* values);
void MakeBlockMeansSimd(int64_t* sums, uint32_t columns, BlockCounts counts);
void MakeBlockPaletteIndexesSimd(int64_t* const planes[3], uint32_t columns, BlockCounts counts,
                                 const uint8_t* palette);
void FillColoursFromBlockValuesSimd(uint8_t* colours, const BlockGrid& grid, const int64_t* const planes[3],
                                    const bool write[3]);

}  // namespace tav
