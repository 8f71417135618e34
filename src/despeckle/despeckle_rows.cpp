// despeckle_rows.cpp - the despeckle pass: image rows through a ring of working rows, 8-bit levels
// or samples at their own width, filtered by the selectors and written back
#include "despeckle_rows.h"

#include <algorithm>
#include <cstring>

#include "frame.h"
#include "image_library.h"
#include "progress.h"
#include "row_conversions.h"
#include "simd.h"
#include "tavcnv32.h"

namespace tav {
namespace {

// --- Image rows to working rows and back (count pixels) -------------------------------------

void LoadBilevel(uint8_t* work, const void* row, uint16_t count, int32_t bitOffset)
{
    TavCnvUnpackBits(work, static_cast<const uint8_t*>(row), count, bitOffset);
}
void StoreBilevel(void* row, const uint8_t* work, uint16_t count, int32_t bitOffset)
{
    // Working samples are 0 or 255, and so is every median: 127 gives back every pixel.
    TavCnvPackBits(static_cast<uint8_t*>(row), work, count, 127, bitOffset);
}

// Rows whose working samples are the samples themselves: grey 8 bytes, colour kept interleaved
// (a sample's window is made of the same samples whether its component's neighbours lie 1 byte
// apart in a plane or 3 in the pixels), 16-bit words.
template <uint32_t kBytesPerPixel>
void LoadCopy(uint8_t* work, const void* row, uint16_t count, int32_t)
{
    std::memcpy(work, row, kBytesPerPixel * size_t{count});
}

void LoadRgb24(uint8_t* work, const void* row, uint16_t count, int32_t)
{
    TavCnvSplitRgb(work, static_cast<const uint8_t*>(row), count);
}
void StoreRgb24(void* row, const uint8_t* work, uint16_t count, int32_t)
{
    TavCnvJoinRgb(static_cast<uint8_t*>(row), work, count);
}

// 12-bit, 16-bit and float rows through the kernels of row_conversions.h.
template <auto kKernel, typename Work, typename Sample>
void LoadSamples(uint8_t* work, const void* row, uint16_t count, int32_t)
{
    kKernel(reinterpret_cast<Work*>(work), static_cast<const Sample*>(row), count);
}
template <auto kKernel, typename Sample>
void StoreSamples(void* row, const uint8_t* work, uint16_t count, int32_t)
{
    kKernel(static_cast<Sample*>(row), work, count);
}

using LoadRow = void (*)(uint8_t* work, const void* row, uint16_t count, int32_t bitOffset);
using StoreRow = void (*)(void* row, const uint8_t* work, uint16_t count, int32_t bitOffset);
using Selector = void (*)(const DespeckleWindow&, const DespeckleParams&, int32_t plane);

// The interleaved colour selector, run once per row for all three components.
void SelectInterleaved(const DespeckleWindow& window, const DespeckleParams& params, int32_t)
{
    MedianSelectInterleavedSimd(window, params);
}

// How the rows of one pixel type pass through the working rows, and what filters them.
struct RowForm {
    LoadRow load;
    // The working row back into the image row. None: the image row is the output row, which
    // still holds the unfiltered centre samples when the selectors run.
    StoreRow store;
    bool loadCopies;        // load copies the row's samples, so the image row may stand in for the copy
    Selector small, large;  // 3 x 3; 5 x 5 and 7 x 7
    bool smallWithinRow, largeWithinRow;  // the selector reads nothing outside the rows' samples
    uint32_t samplesPerPixel;             // of a working row: 3 W for colour
    int32_t runs;                         // selector calls per row: the planes of a colour row, or 1
    uint32_t sampleBytes;                 // of a working sample
};

struct TypeForms {
    RowForm scalar, simd;  // the definitions and their SIMD twins
};

// The 8-bit selectors: merge of sorted columns and histogram, and their twins; the histogram
// reads the byte after the plane.
constexpr Selector kEightBitSmall = MedianSelect3x3, kEightBitLarge = MedianSelectHistogram;
constexpr Selector kEightBitSmallSimd = MedianSelect3x3Simd, kEightBitLargeSimd = MedianSelectHistogramSimd;

template <LoadRow kLoad, StoreRow kStore, bool kCopies>
constexpr RowForm kBytes{kLoad, kStore, kCopies, kEightBitSmall, kEightBitLarge, true, false, 1, 1, 1};
template <LoadRow kLoad, StoreRow kStore, bool kCopies>
constexpr RowForm kBytesSimd{kLoad, kStore, kCopies, kEightBitSmallSimd, kEightBitLargeSimd, true, false,
                             1,     1,      1};

constexpr RowForm kBilevel = kBytes<LoadBilevel, StoreBilevel, false>;
constexpr RowForm kGray8 = kBytes<LoadCopy<1>, nullptr, true>;
constexpr RowForm kGray8Simd = kBytesSimd<LoadCopy<1>, nullptr, true>;
constexpr RowForm kRgb24{LoadRgb24, StoreRgb24, false, kEightBitSmall, kEightBitLarge, true, false, 3, 3, 1};
constexpr RowForm kRgb24Simd{LoadCopy<3>, nullptr, true, SelectInterleaved, SelectInterleaved, true, true,
                             3,           1,       1};
template <auto kLoad, auto kStore, typename Sample>
constexpr RowForm kEightBitOfWide =
    kBytes<LoadSamples<kLoad, uint8_t, Sample>, StoreSamples<kStore, Sample>, false>;
template <auto kLoad, auto kStore, typename Sample>
constexpr RowForm kEightBitOfWideSimd =
    kBytesSimd<LoadSamples<kLoad, uint8_t, Sample>, StoreSamples<kStore, Sample>, false>;

// Full width: 16-bit words as they are, floats as their order keys; the image row is the output
// row. No selector of these reads outside the rows.
constexpr RowForm kWords{LoadCopy<2>, nullptr, true, MedianSelectWords, MedianSelectWords, true, true,
                         1,           1,       2};
constexpr RowForm kWordsSimd{
    LoadCopy<2>, nullptr, true, MedianSelectWordsSimd, MedianSelectWordsSimd, true, true, 1, 1, 2};
constexpr RowForm kFloatKeys{LoadSamples<LoadFloatKeys, int32_t, float>,
                             nullptr,
                             false,
                             MedianSelectFloatKeys,
                             MedianSelectFloatKeys,
                             true,
                             true,
                             1,
                             1,
                             4};
constexpr RowForm kFloatKeysSimd{LoadSamples<LoadFloatKeysSimd, int32_t, float>,
                                 nullptr,
                                 false,
                                 MedianSelectFloatKeysSimd,
                                 MedianSelectFloatKeysSimd,
                                 true,
                                 true,
                                 1,
                                 1,
                                 4};

// Indexed by pixel type: bilevel, grey 8, palette (refused), RGB24, grey 12, float, grey 16.
constexpr TypeForms kEightBitForms[] = {
    {kBilevel, kBilevel},
    {kGray8, kGray8Simd},
    {},
    {kRgb24, kRgb24Simd},
    {kEightBitOfWide<LoadGray12, StoreGray12, uint16_t>,
     kEightBitOfWideSimd<LoadGray12Simd, StoreGray12Simd, uint16_t>},
    {kEightBitOfWide<LoadFloat, StoreFloat, float>,
     kEightBitOfWideSimd<LoadFloatSimd, StoreFloatSimd, float>},
    {kEightBitOfWide<LoadGray16, StoreGray16, uint16_t>,
     kEightBitOfWideSimd<LoadGray16Simd, StoreGray16Simd, uint16_t>},
};
constexpr TypeForms kFullWidthForms[] = {
    {kBilevel, kBilevel},         {kGray8, kGray8Simd}, {}, {kRgb24, kRgb24Simd}, {kWords, kWordsSimd},
    {kFloatKeys, kFloatKeysSimd}, {kWords, kWordsSimd},
};

const RowForm& FormOf(int32_t pixelType, DespeckleForm form)
{
    const TypeForms& forms = (form == DespeckleForm::EightBit ? kEightBitForms : kFullWidthForms)[pixelType];
    return SimdEnabled() ? forms.simd : forms.scalar;
}

// The working rows of a pass, from the image library's allocator: window + 1 of them, released
// in the order they were obtained, or the most recent first when one could not be obtained.
class WorkingRows {
public:
    WorkingRows() = default;
    WorkingRows(const WorkingRows&) = delete;
    WorkingRows& operator=(const WorkingRows&) = delete;
    ~WorkingRows() { Release(); }

    bool Obtain(int32_t count, uint32_t bytes)
    {
        for (count_ = 0; count_ < count; ++count_) {
            rows_[count_] = ImageLibraryBuffer<uint8_t>(TAV_ALLOC_ZERO | TAV_ALLOC_MOVABLE, bytes);
            if (!rows_[count_]) {
                while (count_ > 0) rows_[--count_] = {};
                return false;
            }
        }
        return true;
    }
    uint8_t* operator[](int32_t i) const { return rows_[i].get(); }
    void Release()
    {
        for (int32_t i = 0; i < count_; ++i) rows_[i] = {};
        count_ = 0;
    }

private:
    ImageLibraryBuffer<uint8_t> rows_[8];
    int32_t count_ = 0;
};

// The oldest window row leaves the top, and its buffer takes the next entering row; the output
// row keeps its place. Only pointers move.
void RotateWindow(DespeckleWindow& window)
{
    uint8_t* oldest = window.rows[0];
    for (int32_t i = 0; i + 1 < window.kernelRows; ++i) window.rows[i] = window.rows[i + 1];
    window.rows[window.kernelRows - 1] = oldest;
}

}  // namespace

bool Despeckles(int32_t pixelType)
{
    return pixelType == TAV_PIX_BILEVEL || IsFilterPixelType(pixelType);
}

int32_t DespeckleRows(TavImage image, int32_t pixelType, DespeckleForm form, const DespeckleParams& params,
                      const TavProgress* progress)
{
    Progress events(progress, StopRule::ExactlyOne);
    const RowForm& rows = FormOf(pixelType, form);
    const Region region = ReadRegion(image);
    const uint16_t width = region.width, height = region.height;
    const int32_t bitOffset = pixelType == TAV_PIX_BILEVEL ? region.rect.left & 7 : 0;
    const int32_t size = params.window;
    const int32_t half = size / 2;
    const int32_t lastStep = int32_t{height} - size;  // negative when the region is lower than the window

    DespeckleWindow window{};
    window.kernelCols = window.kernelRows = size;
    window.firstCol = half;
    window.lastCol = int32_t{width} - 1 - half;
    window.planeStride = width;

    // Sized from the region itself, wide (3 x 65,535 does not fit 16 bits), with the byte the
    // 8-bit histogram's last slide reads after the last plane.
    const uint32_t rowBytes = rows.samplesPerPixel * width * rows.sampleBytes;
    WorkingRows working;
    if (!working.Obtain(size + 1, rowBytes + 1)) return TAV_ERR_NO_MEMORY;
    for (int32_t i = 0; i <= size; ++i) window.rows[i] = working[i];

    // The first window - 1 rows; a region lower than that has no step to run.
    const int32_t primed = std::min(size - 1, int32_t{height});
    for (int32_t r = 0; r < primed; ++r) {
        const void* row = TavImgRow(image, static_cast<uint16_t>(r));
        if (row == nullptr) return TAV_ERR_ROW_ACCESS;
        rows.load(window.rows[r], row, width, bitOffset);
    }

    const Selector select = size == 3 ? rows.small : rows.large;
    // A row entering the window whose working row is a copy of it, under a selector that reads
    // nothing outside the rows, is filtered where it is, and copied into the ring afterwards,
    // from the cache: its copy is needed only from the next step on.
    const bool readInPlace = rows.loadCopies && (size == 3 ? rows.smallWithinRow : rows.largeWithinRow);
    events.Start(0, lastStep);
    int32_t status = TAV_OK;
    for (int32_t step = 0; step <= lastStep; ++step) {
        if (events.Step(step)) {
            status = TAV_ERR_CANCELLED;
            break;
        }
        void* entering = TavImgRow(image, static_cast<uint16_t>(size - 1 + step));
        if (entering == nullptr) {
            status = TAV_ERR_ROW_ACCESS;
            break;
        }
        uint8_t* const ringRow = window.rows[size - 1];
        if (readInPlace)
            window.rows[size - 1] = static_cast<uint8_t*>(entering);
        else
            rows.load(ringRow, entering, width, bitOffset);
        void* centre = TavImgRow(image, static_cast<uint16_t>(half + step));
        if (centre == nullptr) {
            status = TAV_ERR_ROW_ACCESS;
            break;
        }
        // Without a store the image row still holds the unfiltered centre samples, and is
        // itself the output row.
        if (rows.store == nullptr)
            window.rows[size] = static_cast<uint8_t*>(centre);
        else
            std::memcpy(window.rows[size], window.rows[half], rowBytes);
        for (int32_t run = 0; run < rows.runs; ++run) select(window, params, run);
        if (rows.store != nullptr) rows.store(centre, window.rows[size], width, bitOffset);
        if (readInPlace) {
            rows.load(ringRow, entering, width, bitOffset);
            window.rows[size - 1] = ringRow;
        }
        RotateWindow(window);
    }
    working.Release();
    events.End();
    return status;
}

}  // namespace tav
