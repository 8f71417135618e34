// pixelize_workers.cpp - the block workers of TavPixelize: one streaming row pass, and what each
// group of pixel types adds, computes and writes
#include "pixelize_workers.h"

#include <algorithm>

#include "heap.h"
#include "image_library.h"
#include "pixelize_blocks.h"
#include "progress.h"
#include "region_rows.h"
#include "simd.h"
#include "tavcnv32.h"

namespace tav {
namespace {

// The row pass every worker shares. Working memory is bounded by the block columns: each region
// row is requested twice, once to be added into the sums and once, when its block row is
// complete, to be written. `Blocks` says what a row means:
//   Add(row)             adds one region row into the block sums
//   MakeValues(counts)   turns the sums of a complete block row into block values
//   Write(row)           gives every pixel of a row of that block row its block's value
//   Clear()              sets the sums to zero for the next block row
// The rows are read in a walk without steps; each row written sends a STEP after it, with the
// block row's first row as its index.
template <typename Blocks>
int32_t RunRowPass(TavImage image, Progress& events, const BlockGrid& grid, Blocks& blocks)
{
    const auto write = [&](void* row, uint16_t) { blocks.Write(row); };
    uint16_t first = 0;  // first row of the current block row
    const RowWalk walk{static_cast<uint16_t>(grid.height), StepTiming::None, StepRange::ToHeight,
                       PixelNotice::None};
    return RunRegionRows(image, walk, events, [&](const void* row, uint16_t y) {
        blocks.Add(row);
        const bool lastRow = y + 1u == grid.height;
        if ((y + 1u) % grid.blockHeight != 0 && !lastRow) return TAV_OK;

        blocks.MakeValues(CountsOfBlockRow(grid, lastRow));
        for (uint16_t r = first; r <= y; ++r) {
            const int32_t status = VisitRegionRow(image, r, first, StepTiming::AfterRow, events, write);
            if (status != TAV_OK) return status;
        }
        first = static_cast<uint16_t>(y + 1);
        blocks.Clear();
        return TAV_OK;
    });
}

// The kernels that run, chosen once: those of each sample type, and the block values and the
// kernels of unpacked bilevel rows and of colour rows.
template <typename Sample>
struct SampleKernels {
    void (*add)(const Sample* row, uint32_t stride, const BlockGrid& grid, int64_t* sums);
    void (*fill)(Sample* row, uint32_t stride, const BlockGrid& grid, const int64_t* values);
};

template <typename Sample>
const SampleKernels<Sample>& SampleKernelsInUse()
{
    using Add = void(const Sample*, uint32_t, const BlockGrid&, int64_t*);
    using Fill = void(Sample*, uint32_t, const BlockGrid&, const int64_t*);
    static const SampleKernels<Sample> kernels{Pick<Add>(&AddToBlockSums, &AddToBlockSumsSimd),
                                               Pick<Fill>(&FillFromBlockValues, &FillFromBlockValuesSimd)};
    return kernels;
}

struct BlockKernels {
    decltype(&MakeBlockMeans) means;
    decltype(&MakeBlockPaletteIndexes) paletteIndexes;
    decltype(&AddSetPixelsToBlockSums) addSetPixels;
    decltype(&AddColoursToBlockSums) addColours;
    decltype(&FillColoursFromBlockValues) fillColours;
};

const BlockKernels& BlockKernelsInUse()
{
    static const BlockKernels kernels{Pick(&MakeBlockMeans, &MakeBlockMeansSimd),
                                      Pick(&MakeBlockPaletteIndexes, &MakeBlockPaletteIndexesSimd),
                                      Pick(&AddSetPixelsToBlockSums, &AddSetPixelsToBlockSumsSimd),
                                      Pick(&AddColoursToBlockSums, &AddColoursToBlockSumsSimd),
                                      Pick(&FillColoursFromBlockValues, &FillColoursFromBlockValuesSimd)};
    return kernels;
}

BlockGrid GridOf(const PixelizeJob& job)
{
    return MakeBlockGrid(job.region.width, job.region.height, job.blockWidth, job.blockHeight);
}

// Grey and float samples, one sum per block column.
template <typename Sample>
struct SampleBlocks {
    const BlockGrid& grid;
    int64_t* sums;
    const SampleKernels<Sample>& kernels = SampleKernelsInUse<Sample>();

    void Add(const void* row) { kernels.add(static_cast<const Sample*>(row), 1, grid, sums); }
    void MakeValues(BlockCounts counts) { BlockKernelsInUse().means(sums, grid.columns, counts); }
    void Write(void* row) { kernels.fill(static_cast<Sample*>(row), 1, grid, sums); }
    void Clear() { std::fill_n(sums, grid.columns, 0); }
};

// Float samples at full width: one double sum per block column.
struct FloatBlocksFull {
    const BlockGrid& grid;
    double* sums;

    void Add(const void* row) { AddToBlockSumsFull(static_cast<const float*>(row), grid, sums); }
    void MakeValues(BlockCounts counts) { MakeBlockMeansFull(sums, grid.columns, counts); }
    void Write(void* row) { FillFromBlockMeansFull(static_cast<float*>(row), grid, sums); }
    void Clear() { std::fill_n(sums, grid.columns, 0.0); }
};

template <typename Sample>
int32_t PixelizeSamples(const PixelizeJob& job)
{
    Progress events(job.progress, StopRule::AnyNonzero);
    const BlockGrid grid = GridOf(job);
    HeapBuffer<int64_t> sums(grid.columns, true);
    if (!sums) return TAV_ERR_NO_MEMORY;
    SampleBlocks<Sample> blocks{grid, sums.get()};
    return RunRowPass(job.image, events, grid, blocks);
}

// Bilevel rows go through a byte row: unpacked to be counted, packed back to be written. The
// packing changes only the region's pixels of the first and last byte.
struct BilevelBlocks {
    const BlockGrid& grid;
    int64_t* sums;
    uint8_t* bytes;  // one byte per region pixel
    int32_t bitOffset;

    void Add(const void* row)
    {
        TavCnvUnpackBits(bytes, static_cast<const uint8_t*>(row), Count(), bitOffset);
        BlockKernelsInUse().addSetPixels(bytes, grid, sums);
    }
    // Every row of a block row gets the same bytes, so they are made once.
    void MakeValues(BlockCounts counts)
    {
        MakeBlockMajorities(sums, grid.columns, counts);
        SampleKernelsInUse<uint8_t>().fill(bytes, 1, grid, sums);
    }
    void Write(void* row) { TavCnvPackBits(static_cast<uint8_t*>(row), bytes, Count(), 0x80, bitOffset); }
    void Clear() { std::fill_n(sums, grid.columns, 0); }
    uint16_t Count() const { return static_cast<uint16_t>(grid.width); }
};

// Three planes of sums, one per component of a colour.
struct ColourSums {
    int64_t* planes[3];
    void Add(const uint8_t* colours, const BlockGrid& grid)
    {
        BlockKernelsInUse().addColours(colours, grid, planes);
    }
    void Clear(const BlockGrid& grid)
    {
        for (int64_t* plane : planes) std::fill_n(plane, grid.columns, 0);
    }
};

// Palette rows are expanded to colours and summed per component; the block value is an index.
struct PaletteBlocks {
    const BlockGrid& grid;
    ColourSums sums;
    uint8_t* colours;  // three bytes per region pixel
    const uint8_t* palette;

    void Add(const void* row)
    {
        TavCnvPaletteToRgb(colours, static_cast<const uint8_t*>(row), palette,
                           static_cast<uint16_t>(grid.width));
        sums.Add(colours, grid);
    }
    void MakeValues(BlockCounts counts)
    {
        BlockKernelsInUse().paletteIndexes(sums.planes, grid.columns, counts, palette);
    }
    void Write(void* row)
    {
        SampleKernelsInUse<uint8_t>().fill(static_cast<uint8_t*>(row), 1, grid, sums.planes[0]);
    }
    void Clear() { sums.Clear(grid); }
};

// Colour pixels: all three components are summed and averaged; only the flagged ones are written.
struct Rgb24Blocks {
    const BlockGrid& grid;
    ColourSums sums;
    bool write[3];

    void Add(const void* row) { sums.Add(static_cast<const uint8_t*>(row), grid); }
    void MakeValues(BlockCounts counts)
    {
        for (int64_t* plane : sums.planes) BlockKernelsInUse().means(plane, grid.columns, counts);
    }
    void Write(void* row)
    {
        const int64_t* const values[3] = {sums.planes[0], sums.planes[1], sums.planes[2]};
        BlockKernelsInUse().fillColours(static_cast<uint8_t*>(row), grid, values, write);
    }
    void Clear() { sums.Clear(grid); }
};

}  // namespace

int32_t PixelizeGray8(const PixelizeJob& job)
{
    return PixelizeSamples<uint8_t>(job);
}

int32_t PixelizeGray16(const PixelizeJob& job)
{
    return PixelizeSamples<uint16_t>(job);
}

int32_t PixelizeFloat(const PixelizeJob& job)
{
    return PixelizeSamples<float>(job);
}

int32_t PixelizeFloatFull(const PixelizeJob& job)
{
    Progress events(job.progress, StopRule::AnyNonzero);
    const BlockGrid grid = GridOf(job);
    HeapBuffer<double> sums(grid.columns, true);
    if (!sums) return TAV_ERR_NO_MEMORY;
    FloatBlocksFull blocks{grid, sums.get()};
    return RunRowPass(job.image, events, grid, blocks);
}

int32_t PixelizeBilevel(const PixelizeJob& job)
{
    Progress events(job.progress, StopRule::ExactlyOne);
    const BlockGrid grid = GridOf(job);
    HeapBuffer<int64_t> sums(grid.columns, true);
    if (!sums) return TAV_ERR_NO_MEMORY;
    HeapBuffer<uint8_t> bytes(grid.width, true);
    if (!bytes) return TAV_ERR_NO_MEMORY;
    BilevelBlocks blocks{grid, sums.get(), bytes.get(), job.region.rect.left & 7};
    return RunRowPass(job.image, events, grid, blocks);
}

int32_t PixelizePalette(const PixelizeJob& job)
{
    Progress events(job.progress, StopRule::AnyNonzero);
    const BlockGrid grid = GridOf(job);
    HeapBuffer<int64_t> sums(3 * size_t{grid.columns}, true);
    if (!sums) return TAV_ERR_NO_MEMORY;
    HeapBuffer<uint8_t> colours(3 * size_t{grid.width}, true);
    if (!colours) return TAV_ERR_NO_MEMORY;
    HeapBuffer<uint8_t> palette(kPaletteBytes, true);
    if (!palette) return TAV_ERR_NO_MEMORY;
    // As stored, not as displayed. A working image has no palette of its own: refused, rather
    // than every block matched against the zero-filled buffer.
    if (ReadPalette(job.image, palette.get(), PaletteForm::Stored) != TAV_OK) return TAV_ERR_BAD_IMAGE;
    int64_t* const plane0 = sums.get();
    PaletteBlocks blocks{grid,
                         {{plane0, plane0 + grid.columns, plane0 + 2 * size_t{grid.columns}}},
                         colours.get(),
                         palette.get()};
    return RunRowPass(job.image, events, grid, blocks);
}

int32_t PixelizeRgb24(const PixelizeJob& job)
{
    Progress events(job.progress, StopRule::ExactlyOne);
    const BlockGrid grid = GridOf(job);
    const ImageLibraryBuffer<int64_t> plane0(TAV_ALLOC_ZERO, grid.columns);
    if (!plane0) return TAV_ERR_NO_MEMORY;
    const ImageLibraryBuffer<int64_t> plane1(TAV_ALLOC_ZERO, grid.columns);
    if (!plane1) return TAV_ERR_NO_MEMORY;
    const ImageLibraryBuffer<int64_t> plane2(TAV_ALLOC_ZERO, grid.columns);
    if (!plane2) return TAV_ERR_NO_MEMORY;
    Rgb24Blocks blocks{grid,
                       {{plane0.get(), plane1.get(), plane2.get()}},
                       {job.useChannel[0], job.useChannel[1], job.useChannel[2]}};
    return RunRowPass(job.image, events, grid, blocks);
}

}  // namespace tav
