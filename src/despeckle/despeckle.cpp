// despeckle.cpp - TavDespeckle: a thresholded median filter of the region over 3 x 3, 5 x 5 or
// 7 x 7 windows, on 8-bit working rows kept in a ring
#include <algorithm>
#include <cstring>

#include "frame.h"
#include "heap.h"
#include "image_library.h"
#include "median_select.h"
#include "progress.h"
#include "row_conversions.h"
#include "simd.h"
#include "tavcnv32.h"
#include "tavenh32.h"

namespace tav {
namespace {

// --- Image rows to 8-bit working rows and back (count pixels) ------------------------------

void LoadBilevel(uint8_t* work, const void* row, uint16_t count, int32_t bitOffset)
{
    TavCnvUnpackBits(work, static_cast<const uint8_t*>(row), count, bitOffset);
}
void StoreBilevel(void* row, const uint8_t* work, uint16_t count, int32_t bitOffset)
{
    // Working samples are 0 or 255, and so is every median: 127 gives back every pixel.
    TavCnvPackBits(static_cast<uint8_t*>(row), work, count, 127, bitOffset);
}

void LoadGray8(uint8_t* work, const void* row, uint16_t count, int32_t)
{
    std::memcpy(work, row, count);
}

void LoadRgb24(uint8_t* work, const void* row, uint16_t count, int32_t)
{
    TavCnvSplitRgb(work, static_cast<const uint8_t*>(row), count);
}
void StoreRgb24(void* row, const uint8_t* work, uint16_t count, int32_t)
{
    TavCnvJoinRgb(static_cast<uint8_t*>(row), work, count);
}

// With SIMD, colour rows stay as the image holds them: a sample's window is made of the same
// samples whether its component's neighbours lie 1 byte apart in a plane or 3 in the pixels.
void LoadRgb24Interleaved(uint8_t* work, const void* row, uint16_t count, int32_t)
{
    std::memcpy(work, row, 3 * size_t{count});
}

// 12-bit, 16-bit and float rows through the kernels of row_conversions.h.
template <auto kKernel, typename Sample>
void LoadSamples(uint8_t* work, const void* row, uint16_t count, int32_t)
{
    kKernel(work, static_cast<const Sample*>(row), count);
}
template <auto kKernel, typename Sample>
void StoreSamples(void* row, const uint8_t* work, uint16_t count, int32_t)
{
    kKernel(static_cast<Sample*>(row), work, count);
}

using LoadRow = void (*)(uint8_t* work, const void* row, uint16_t count, int32_t bitOffset);
using StoreRow = void (*)(void* row, const uint8_t* work, uint16_t count, int32_t bitOffset);

// The conversions of one pixel type. A row without a store is a copy of the image row (8-bit
// grey, and colour kept interleaved), so the medians can go straight into the image row.
struct RowConversion {
    LoadRow load;
    StoreRow store;
    bool interleaved = false;  // colour pixels as they are, filtered by MedianSelectInterleavedSimd
};

struct Conversion {
    RowConversion scalar, simd;  // the definitions and their SIMD twins
    int32_t planes;              // planes of W samples in a working row
};

template <auto kLoad, auto kStore, typename Sample>
constexpr RowConversion kWide{LoadSamples<kLoad, Sample>, StoreSamples<kStore, Sample>};

constexpr RowConversion kBilevel{LoadBilevel, StoreBilevel};
constexpr RowConversion kGray8{LoadGray8, nullptr};
constexpr RowConversion kRgb24{LoadRgb24, StoreRgb24};
constexpr RowConversion kRgb24Interleaved{LoadRgb24Interleaved, nullptr, true};
constexpr auto kGray12 = kWide<LoadGray12, StoreGray12, uint16_t>;
constexpr auto kGray12Simd = kWide<LoadGray12Simd, StoreGray12Simd, uint16_t>;
constexpr auto kFloat = kWide<LoadFloat, StoreFloat, float>;
constexpr auto kFloatSimd = kWide<LoadFloatSimd, StoreFloatSimd, float>;
constexpr auto kGray16 = kWide<LoadGray16, StoreGray16, uint16_t>;
constexpr auto kGray16Simd = kWide<LoadGray16Simd, StoreGray16Simd, uint16_t>;
constexpr RowConversion kRefused{nullptr, nullptr};

// How each accepted pixel type reaches the working rows, indexed by pixel type; the palette
// type and TAV_PIX_TYPE7 are refused before a pass starts.
constexpr Conversion kConversionOfType[] = {
    /* TAV_PIX_BILEVEL */ {kBilevel, kBilevel, 1},
    /* TAV_PIX_GRAY8   */ {kGray8, kGray8, 1},
    /* TAV_PIX_PAL8    */ {kRefused, kRefused, 0},
    /* TAV_PIX_RGB24   */ {kRgb24, kRgb24Interleaved, 3},
    /* TAV_PIX_GRAY12  */ {kGray12, kGray12Simd, 1},
    /* TAV_PIX_FLOAT   */ {kFloat, kFloatSimd, 1},
    /* TAV_PIX_GRAY16  */ {kGray16, kGray16Simd, 1},
    /* TAV_PIX_TYPE7   */ {kRefused, kRefused, 0},
};

constexpr bool Despeckles(int32_t type)
{
    return type == TAV_PIX_BILEVEL || IsFilterPixelType(type);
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

// One pass over the region. Every image row is read into the ring before it is written back,
// so each median is taken over unfiltered samples.
int32_t DespeckleRows(TavImage image, int32_t pixelType, const DespeckleParams& params,
                      const TavProgress* progress)
{
    Progress events(progress, StopRule::ExactlyOne);
    const Conversion& conversion = kConversionOfType[pixelType];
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
    // histogram's last slide reads after the last plane.
    const uint32_t samples = static_cast<uint32_t>(conversion.planes) * width;
    WorkingRows working;
    if (!working.Obtain(size + 1, samples + 1)) return TAV_ERR_NO_MEMORY;
    for (int32_t i = 0; i <= size; ++i) window.rows[i] = working[i];

    const RowConversion& layout = SimdEnabled() ? conversion.simd : conversion.scalar;
    const LoadRow load = layout.load;
    const StoreRow store = layout.store;

    // The first window - 1 rows; a region lower than that has no step to run.
    const int32_t primed = std::min(size - 1, int32_t{height});
    for (int32_t r = 0; r < primed; ++r) {
        const void* row = TavImgRow(image, static_cast<uint16_t>(r));
        if (row == nullptr) return TAV_ERR_ROW_ACCESS;
        load(window.rows[r], row, width, bitOffset);
    }

    const auto select = size == 3 ? Pick(&MedianSelect3x3, &MedianSelect3x3Simd)
                                  : Pick(&MedianSelectHistogram, &MedianSelectHistogramSimd);
    // The 3 x 3 selectors and the interleaved ones read no byte outside the plane or row, so a
    // row entering the window that needs no conversion is filtered past where it is, and copied
    // into the ring afterwards, from the cache: its copy is needed only from the next step on.
    const bool readInPlace = store == nullptr && (size == 3 || layout.interleaved);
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
            load(ringRow, entering, width, bitOffset);
        void* centre = TavImgRow(image, static_cast<uint16_t>(half + step));
        if (centre == nullptr) {
            status = TAV_ERR_ROW_ACCESS;
            break;
        }
        // Without a store the image row still holds the unfiltered centre samples, and is
        // itself the output row.
        if (store == nullptr)
            window.rows[size] = static_cast<uint8_t*>(centre);
        else
            std::memcpy(window.rows[size], window.rows[half], samples);
        if (layout.interleaved)
            MedianSelectInterleavedSimd(window, params);
        else
            for (int32_t plane = 0; plane < conversion.planes; ++plane) select(window, params, plane);
        if (store != nullptr) store(centre, window.rows[size], width, bitOffset);
        if (readInPlace) {
            load(ringRow, entering, width, bitOffset);
            window.rows[size - 1] = ringRow;
        }
        RotateWindow(window);
    }
    working.Release();
    events.End();
    return status;
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t) TavDespeckle(TavImage image, int32_t window, int32_t threshold, const TavProgress* progress)
{
    if (CheckHandle(image, HandleCheck::Null) < 0) return TAV_ERR_BAD_IMAGE;
    const RegionHold hold(image);
    const int32_t type = ReadPixelType(image);
    if (type < 0) return TAV_ERR_BAD_IMAGE;
    if (!Despeckles(type)) return TAV_ERR_BAD_TYPE;
    const uint16_t size = Low16(static_cast<uint32_t>(window));
    if (size != 3 && size != 5 && size != 7) return TAV_ERR_BAD_PARAM;

    HeapBuffer<DespeckleParams> params(1, false);
    if (!params) return TAV_ERR_NO_MEMORY;
    params->threshold = Low16(static_cast<uint32_t>(threshold));
    params->window = size;
    return DespeckleRows(image, type, *params.get(), progress);
}
