// operations_fuzzer.cpp - libFuzzer target: one operation on one image, everything about the call
// decoded from the input (operation, arguments, pixel type, size, region, palette, lookup table,
// float range, pixels, a fault plan and the progress procedure's answers), then the call's
// invariants checked: a status the operation may return, START ... END once, nothing outside the
// region changed, no write past a row, nothing leaked.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "heap.h"
#include "operation_calls.h"
#include "tavenh32.h"

namespace {

using tavtest::Operation;

[[noreturn]] void Fail(const char* what, Operation op, int32_t status)
{
    std::fprintf(stderr, "operations_fuzzer: %s (Tav%s, status %d)\n", what, tavtest::OperationName(op),
                 status);
    std::abort();
}

uint32_t Bit(int32_t status)
{
    return 1u << (status == TAV_OK ? 0 : -status - 980);  // -1000 .. -985 fit in bits 5 .. 20
}

// Every status an operation may return, by operation.
uint32_t AllowedStatuses(Operation op)
{
    const uint32_t common = Bit(TAV_OK) | Bit(TAV_ERR_BAD_IMAGE) | Bit(TAV_ERR_BAD_TYPE);
    const uint32_t rows = Bit(TAV_ERR_ROW_ACCESS) | Bit(TAV_ERR_CANCELLED);
    switch (op) {
    case Operation::Invert:
    case Operation::InvertFull: return common | rows | Bit(TAV_ERR_NO_MEMORY);
    case Operation::Posterize:
    case Operation::PosterizeFull: return common | rows | Bit(TAV_ERR_BAD_PARAM);
    case Operation::LutApply: return common | rows;
    case Operation::HistEq: return common | Bit(TAV_ERR_BAD_PARAM);
    case Operation::Sharpen:
    case Operation::Blur:
    case Operation::Filter:
    case Operation::FilterFull:
        return common | rows | Bit(TAV_ERR_BAD_PARAM) | Bit(TAV_ERR_NO_MEMORY) | Bit(TAV_ERR_TOO_SMALL);
    case Operation::Despeckle:
    case Operation::DespeckleFull:
    case Operation::Pixelize:
    case Operation::PixelizeFull: return common | rows | Bit(TAV_ERR_BAD_PARAM) | Bit(TAV_ERR_NO_MEMORY);
    case Operation::Merge: return common | rows;
    }
    return 0;
}

size_t RowBytes(int32_t type, int32_t width)
{
    const auto w = static_cast<size_t>(width);
    switch (type) {
    case TAV_PIX_BILEVEL: return (w + 7) / 8;
    case TAV_PIX_RGB24: return 3 * w;
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return 2 * w;
    case TAV_PIX_FLOAT: return 4 * w;
    default: return w;
    }
}

// Pixel memory the fuzzer owns: rows with padding after each one, filled with a pattern the
// library must never write; the block ends right after the last row so AddressSanitizer sees a
// write past it.
struct GuardedImage {
    static constexpr uint8_t kPattern = 0xA5;
    static constexpr size_t kPadding = 12;
    int32_t type, width, height;
    size_t rowBytes, stride;
    std::vector<uint8_t> memory;
    TavImage handle = nullptr;

    GuardedImage(int32_t t, int32_t w, int32_t h)
        : type(t), width(w), height(h), rowBytes(RowBytes(t, w)), stride((rowBytes + kPadding + 3) / 4 * 4)
    {
        memory.assign(stride * static_cast<size_t>(h - 1) + rowBytes, kPattern);
        for (int32_t y = 0; y < h; ++y) std::memset(Row(y), 0, rowBytes);
        handle = TavImgWrap(t, w, h, memory.data(), static_cast<intptr_t>(stride));
    }
    // The pixels: bytes from the input, repeated when it runs short.
    GuardedImage(int32_t t, int32_t w, int32_t h, FuzzedDataProvider& data) : GuardedImage(t, w, h)
    {
        const std::vector<uint8_t> bytes =
            data.ConsumeBytes<uint8_t>(data.ConsumeIntegralInRange<size_t>(0, 4096));
        if (bytes.empty()) return;
        size_t k = 0;
        for (int32_t y = 0; y < h; ++y)
            for (size_t i = 0; i < rowBytes; ++i, ++k) Row(y)[i] = bytes[k % bytes.size()];
    }
    ~GuardedImage() { TavImgDestroy(handle); }

    uint8_t* Row(int32_t y) { return memory.data() + static_cast<size_t>(y) * stride; }
    bool PaddingIntact() const
    {
        for (int32_t y = 0; y + 1 < height; ++y)
            for (size_t i = rowBytes; i < stride; ++i)
                if (memory[static_cast<size_t>(y) * stride + i] != kPattern) return false;
        return true;
    }
    // Whether pixel (x, y) is the same in `before`.
    bool SamePixel(const std::vector<uint8_t>& before, int32_t x, int32_t y) const
    {
        const size_t at = static_cast<size_t>(y) * stride;
        if (type == TAV_PIX_BILEVEL) {
            const uint8_t mask = static_cast<uint8_t>(0x80u >> (x % 8));
            return ((memory[at + x / 8] ^ before[at + x / 8]) & mask) == 0;
        }
        const size_t bytes = rowBytes / static_cast<size_t>(width);
        return std::memcmp(&memory[at + x * bytes], &before[at + x * bytes], bytes) == 0;
    }
};

struct Rect {
    int32_t left, top, right, bottom;
};

Rect ReadRoi(TavImage image)
{
    int32_t r[4] = {0, 0, -1, -1};
    TavImgAttribute(image, TAV_ATTR_ROI_RECT, 0, 0, r);
    return Rect{r[0], r[1], r[2], r[3]};
}

// A region from the input: mostly inside the image, sometimes anywhere (the image library then
// refuses it and the region stays the whole image).
void SetRegion(GuardedImage& image, FuzzedDataProvider& data)
{
    if (data.ConsumeBool()) return;
    int32_t left, top, right, bottom;
    if (data.ConsumeIntegralInRange<int>(0, 7) != 0) {
        left = data.ConsumeIntegralInRange<int32_t>(0, image.width - 1);
        top = data.ConsumeIntegralInRange<int32_t>(0, image.height - 1);
        right = data.ConsumeIntegralInRange<int32_t>(left - 1, image.width - 1);
        bottom = data.ConsumeIntegralInRange<int32_t>(top - 1, image.height - 1);
    } else {
        left = data.ConsumeIntegral<int32_t>();
        top = data.ConsumeIntegral<int32_t>();
        right = data.ConsumeIntegral<int32_t>();
        bottom = data.ConsumeIntegral<int32_t>();
    }
    TavImgSetRoi(image.handle, left, top, right, bottom);
}

// Palette, lookup tables and float range: whatever the image library accepts.
void SetMapping(TavImage image, FuzzedDataProvider& data)
{
    if (data.ConsumeBool()) {
        std::vector<uint8_t> palette = data.ConsumeBytes<uint8_t>(768);
        palette.resize(768);
        TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, palette.data());
    }
    if (data.ConsumeBool()) {
        TavImgAttribute(image, TAV_ATTR_SET_LUT_COUNT, data.ConsumeIntegralInRange<uint16_t>(0, 4), 0,
                        nullptr);
        TavImgAttribute(image, TAV_ATTR_SET_LUT_INDEX, data.ConsumeIntegralInRange<uint16_t>(0, 4), 0,
                        nullptr);
        uint16_t index = 0;
        TavImgAttribute(image, TAV_ATTR_LUT_INDEX, 0, 0, &index);
        TavLutRecord* record = nullptr;
        if (TavImgAttribute(image, TAV_ATTR_LUT_RECORD, index, 0, &record) == TAV_OK && record != nullptr) {
            record->brightness = data.ConsumeIntegral<int16_t>();
            record->contrast = data.ConsumeIntegral<int16_t>();
            for (int16_t& d : record->differences)
                d = data.ConsumeBool() ? 0 : data.ConsumeIntegral<int16_t>();
        }
    }
    if (data.ConsumeBool()) {
        double range[2] = {data.ConsumeFloatingPoint<double>(), data.ConsumeFloatingPoint<double>()};
        TavImgAttribute(image, TAV_ATTR_SET_FLOAT_RANGE, 0, 0, range);
    }
}

// What an operation may read besides the pixels: palette, lookup tables, float range.
struct MappingState {
    uint8_t palette[768] = {};
    uint16_t lutCount = 0, lutIndex = 0;
    std::vector<TavLutRecord> records;
    double range[2] = {0, 0};

    explicit MappingState(TavImage image)
    {
        TavImgAttribute(image, TAV_ATTR_GET_PALETTE, 0, 0, palette);
        TavImgAttribute(image, TAV_ATTR_LUT_COUNT, 0, 0, &lutCount);
        TavImgAttribute(image, TAV_ATTR_LUT_INDEX, 0, 0, &lutIndex);
        TavImgAttribute(image, TAV_ATTR_FLOAT_RANGE, 0, 0, range);
        for (uint16_t i = 0; i < lutCount; ++i) {
            TavLutRecord* record = nullptr;
            TavImgAttribute(image, TAV_ATTR_LUT_RECORD, i, 0, &record);
            records.push_back(*record);
        }
    }
    void ApplyTo(TavImage image) const
    {
        uint8_t copy[768];
        std::memcpy(copy, palette, sizeof copy);
        TavImgAttribute(image, TAV_ATTR_SET_PALETTE, 0, 0, copy);
        TavImgAttribute(image, TAV_ATTR_SET_LUT_COUNT, lutCount, 0, nullptr);
        TavImgAttribute(image, TAV_ATTR_SET_LUT_INDEX, lutIndex, 0, nullptr);
        double r[2] = {range[0], range[1]};
        TavImgAttribute(image, TAV_ATTR_SET_FLOAT_RANGE, 0, 0, r);
        for (uint16_t i = 0; i < lutCount; ++i) {
            TavLutRecord* record = nullptr;
            TavImgAttribute(image, TAV_ATTR_LUT_RECORD, i, 0, &record);
            record->brightness = records[i].brightness;
            record->contrast = records[i].contrast;
            std::memcpy(record->differences, records[i].differences, sizeof record->differences);
        }
    }
};

// Copies pixel (x, y) of `from` (rows laid out as in `image`) to (toX, toY) of `to`.
void CopyPixel(const GuardedImage& image, const uint8_t* from, int32_t x, int32_t y, GuardedImage& to,
               int32_t toX, int32_t toY)
{
    const uint8_t* row = from + static_cast<size_t>(y) * image.stride;
    if (image.type == TAV_PIX_BILEVEL) {
        const bool on = (row[x / 8] >> (7 - x % 8)) & 1;
        const auto mask = static_cast<uint8_t>(0x80u >> (toX % 8));
        to.Row(toY)[toX / 8] =
            static_cast<uint8_t>(on ? to.Row(toY)[toX / 8] | mask : to.Row(toY)[toX / 8] & ~mask);
        return;
    }
    const size_t bytes = image.rowBytes / static_cast<size_t>(image.width);
    std::memcpy(to.Row(toY) + toX * bytes, row + x * bytes, bytes);
}

// Pixel (x, y) of rows laid out as in `image`, as a number (bilevel: its bit).
uint32_t PixelOf(const GuardedImage& image, const uint8_t* pixels, int32_t x, int32_t y)
{
    const uint8_t* row = pixels + static_cast<size_t>(y) * image.stride;
    if (image.type == TAV_PIX_BILEVEL) return (row[x / 8] >> (7 - x % 8)) & 1;
    const size_t bytes = image.rowBytes / static_cast<size_t>(image.width);
    uint32_t value = 0;
    std::memcpy(&value, row + x * bytes, bytes);
    return value;
}

// The region of an image (its pixels as in `pixels`) as an image of its own, with the mapping.
std::unique_ptr<GuardedImage> Crop(const GuardedImage& image, const std::vector<uint8_t>& pixels,
                                   const Rect& r, const MappingState& mapping)
{
    auto crop = std::make_unique<GuardedImage>(image.type, r.right - r.left + 1, r.bottom - r.top + 1);
    for (int32_t y = r.top; y <= r.bottom; ++y)
        for (int32_t x = r.left; x <= r.right; ++x)
            CopyPixel(image, pixels.data(), x, y, *crop, x - r.left, y - r.top);
    mapping.ApplyTo(crop->handle);
    return crop;
}

// The progress procedure: answers STEP events from a script and checks the protocol.
struct ProgressScript {
    std::vector<int32_t> answers;  // answer of the n-th STEP; 0 past the end
    int starts = 0, ends = 0, steps = 0, others = 0;
    bool outOfOrder = false;
    bool askedToStop = false;
};
thread_local ProgressScript* script = nullptr;

int32_t TAVAPI Procedure(int32_t event, int32_t, int32_t, intptr_t)
{
    ProgressScript& s = *script;
    if (event == TAV_PROGRESS_START) {
        if (s.starts++ != 0) s.outOfOrder = true;
        return 0;
    }
    if (s.starts != 1 || s.ends != 0) s.outOfOrder = true;
    switch (event) {
    case TAV_PROGRESS_END: ++s.ends; return 0;
    case TAV_PROGRESS_RANGE: return 0;
    case TAV_PROGRESS_STEP: {
        const size_t n = static_cast<size_t>(s.steps++);
        const int32_t answer = n < s.answers.size() ? s.answers[n] : 0;
        s.askedToStop |= answer != 0;
        return answer;
    }
    default: ++s.others; return 0;
    }
}

// TavDespeckleFull's threshold: mostly quarters of a unit up to 63.75, now and then any double, an
// infinity or a NaN.
double RealArgument(FuzzedDataProvider& data)
{
    switch (data.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return data.ConsumeBool() ? HUGE_VAL : -HUGE_VAL;
    case 1: return std::nan("");
    case 2: return data.ConsumeFloatingPoint<double>();
    default: return data.ConsumeIntegralInRange<int32_t>(0, 255) / 4.0;
    }
}

int32_t PixelType(FuzzedDataProvider& data)
{
    return data.ConsumeIntegralInRange<int32_t>(TAV_PIX_BILEVEL, TAV_PIX_TYPE7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    const auto op =
        tavtest::kOperations[data.ConsumeIntegralInRange<size_t>(0, std::size(tavtest::kOperations) - 1)];
    tavtest::Arguments args{};
    for (int32_t& v : args.v) {
        // Mostly small values, the ones the ranges are about; now and then any value.
        v = data.ConsumeBool() ? data.ConsumeIntegralInRange<int32_t>(-2, 24)
                               : data.ConsumeIntegral<int32_t>();
    }
    if (op == Operation::DespeckleFull) args.real = RealArgument(data);
    const int32_t type = PixelType(data);
    const int32_t width = data.ConsumeIntegralInRange<int32_t>(1, 300);
    const int32_t height = data.ConsumeIntegralInRange<int32_t>(1, 300 * 40 / width + 1);

    const int32_t before[3] = {tav::HeapLiveBlocks(), TavImgLiveCount(TAV_LIVE_WORKING),
                               TavImgLiveCount(TAV_LIVE_BLOCKS)};
    {
        GuardedImage image(type, width, height, data);
        if (image.handle == nullptr) Fail("TavImgWrap refused a valid image", op, 0);
        SetRegion(image, data);
        SetMapping(image.handle, data);

        // TavMerge's source: the destination itself, or another image of any type and size.
        GuardedImage* source = &image;
        std::vector<uint8_t> sourceBefore;
        std::unique_ptr<GuardedImage> other;
        if (op == Operation::Merge && data.ConsumeBool()) {
            const int32_t sourceType = data.ConsumeBool() ? type : PixelType(data);
            other = std::make_unique<GuardedImage>(sourceType, data.ConsumeIntegralInRange<int32_t>(1, 300),
                                                   data.ConsumeIntegralInRange<int32_t>(1, 130), data);
            SetRegion(*other, data);
            source = other.get();
            sourceBefore = other->memory;
        }

        // The operand: the image, or now and then a working image over a rectangle of it, which
        // the call then treats as its region.
        TavImage operand = image.handle;
        Rect changeable = ReadRoi(image.handle);
        TavImage working = nullptr;
        if (data.ConsumeIntegralInRange<int>(0, 5) == 0) {
            const int32_t left = data.ConsumeIntegralInRange<int32_t>(0, width - 1);
            const int32_t top = data.ConsumeIntegralInRange<int32_t>(0, height - 1);
            const int32_t rect[4] = {left, top, data.ConsumeIntegralInRange<int32_t>(left, width - 1),
                                     data.ConsumeIntegralInRange<int32_t>(top, height - 1)};
            working = TavImgCopyRect(TavImgCheck(image.handle), 2, rect);
            if (working == nullptr) Fail("no working image over a rectangle inside the image", op, 0);
            operand = working;
            changeable = Rect{rect[0], rect[1], rect[2], rect[3]};
        }

        // Half the calls meet no fault; the others one at most of each kind.
        const bool faults = data.ConsumeBool();
        const uint32_t heapFault =
            faults && data.ConsumeBool() ? data.ConsumeIntegralInRange<uint32_t>(1, 4) : 0;
        const int32_t allocFault =
            faults && data.ConsumeBool() ? data.ConsumeIntegralInRange<int32_t>(1, 4) : 0;
        const int32_t rowFault =
            faults && data.ConsumeBool() ? data.ConsumeIntegralInRange<int32_t>(0, height - 1) : -1;
        const int32_t fetchFault =
            faults && data.ConsumeBool() ? data.ConsumeIntegralInRange<int32_t>(1, 400) : 0;
        const bool workingFault = faults && data.ConsumeBool();
        if (rowFault >= 0) TavImgSetFault(image.handle, TAV_FAULT_ROW, rowFault);
        if (fetchFault > 0) TavImgSetFault(source->handle, TAV_FAULT_ROW_FETCH, fetchFault);
        if (workingFault) TavImgSetFault(image.handle, TAV_FAULT_WORKING_IMAGE, 1);
        const bool anyFault = heapFault || allocFault || rowFault >= 0 || fetchFault || workingFault;

        ProgressScript progressScript;
        const bool withProgress = data.ConsumeBool();
        while (data.remaining_bytes() > 0 && progressScript.answers.size() < 64) {
            const int choice = data.ConsumeIntegralInRange<int>(0, 7);
            progressScript.answers.push_back(choice < 5 ? 0 : choice == 5 ? 1 : choice == 6 ? 2 : -1);
        }
        script = &progressScript;
        const TavProgress record{&Procedure, 0x5EED};

        const Rect roi = changeable;
        const std::vector<uint8_t> pixelsBefore = image.memory;
        const MappingState mappingBefore(image.handle);
        std::unique_ptr<MappingState> sourceMapping;
        if (other) sourceMapping = std::make_unique<MappingState>(other->handle);
        const Rect sourceRoi = ReadRoi(source->handle);

        tav::HeapFailNth(heapFault);
        TavImgFailAlloc(allocFault);
        const int32_t status =
            tavtest::CallOperation(op, operand, source->handle, args, withProgress ? &record : nullptr);
        tav::HeapFailNth(0);
        TavImgFailAlloc(0);
        script = nullptr;
        if (working != nullptr && TavImgRelease(working) != TAV_OK)
            Fail("the working image was gone", op, status);
        TavImgSetFault(image.handle, TAV_FAULT_NONE, 0);
        TavImgSetFault(source->handle, TAV_FAULT_NONE, 0);

        if (status > 0 || status < TAV_ERR_CANCELLED || (AllowedStatuses(op) & Bit(status)) == 0)
            Fail("a status the operation does not return", op, status);
        // (The filters take a working copy of their image, which a working image cannot give.)
        const bool filter = op == Operation::Sharpen || op == Operation::Blur || op == Operation::Filter ||
                            op == Operation::FilterFull;
        if (!anyFault &&
            (status == TAV_ERR_NO_MEMORY || (status == TAV_ERR_ROW_ACCESS && !(working && filter))))
            Fail("a resource failure with no fault armed", op, status);
        if (status == TAV_ERR_CANCELLED && !progressScript.askedToStop)
            Fail("cancelled with no step answered to stop", op, status);
        if (progressScript.outOfOrder || progressScript.others != 0 ||
            progressScript.ends != progressScript.starts)
            Fail("progress events out of order", op, status);
        const bool refused =
            status == TAV_ERR_BAD_IMAGE || status == TAV_ERR_BAD_PARAM || status == TAV_ERR_BAD_TYPE;
        if (refused && progressScript.starts != 0) Fail("a refused call sent progress events", op, status);
        if (refused && image.memory != pixelsBefore) Fail("a refused call changed pixels", op, status);
        if (!image.PaddingIntact()) Fail("a write past the end of a row", op, status);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if ((x < roi.left || x > roi.right || y < roi.top || y > roi.bottom) &&
                    !image.SamePixel(pixelsBefore, x, y))
                    Fail("a pixel outside the region changed", op, status);
        if (other && (other->memory != sourceBefore || !other->PaddingIntact()))
            Fail("the source image changed", op, status);

        // The result depends on the region alone: the same call on an image made of the region
        // (and for TavMerge of the source's region) gives the same pixels and palette. Not for
        // the filters, which read a pixel around the region, nor for TavHistEq, which reads the
        // whole image's histogram.
        if (status == TAV_OK && !anyFault && working == nullptr && !filter && op != Operation::HistEq &&
            roi.right >= roi.left && roi.bottom >= roi.top) {
            const auto crop = Crop(image, pixelsBefore, roi, mappingBefore);
            std::unique_ptr<GuardedImage> sourceCrop;
            if (other && sourceRoi.right >= sourceRoi.left && sourceRoi.bottom >= sourceRoi.top)
                sourceCrop = Crop(*other, sourceBefore, sourceRoi, *sourceMapping);
            const TavImage cropSource = !other ? crop->handle : sourceCrop ? sourceCrop->handle : nullptr;
            if (!other || sourceCrop) {
                if (tavtest::CallOperation(op, crop->handle, cropSource, args, nullptr) != TAV_OK)
                    Fail("the region alone is refused", op, status);
                for (int32_t y = roi.top; y <= roi.bottom; ++y)
                    for (int32_t x = roi.left; x <= roi.right; ++x)
                        if (PixelOf(image, image.memory.data(), x, y) !=
                            PixelOf(*crop, crop->memory.data(), x - roi.left, y - roi.top))
                            Fail("the result depends on pixels outside the region", op, status);
                const MappingState after(image.handle), cropAfter(crop->handle);
                if (std::memcmp(after.palette, cropAfter.palette, sizeof after.palette) != 0)
                    Fail("the palette depends on pixels outside the region", op, status);
            }
        }
    }
    const int32_t after[3] = {tav::HeapLiveBlocks(), TavImgLiveCount(TAV_LIVE_WORKING),
                              TavImgLiveCount(TAV_LIVE_BLOCKS)};
    if (std::memcmp(before, after, sizeof before) != 0) Fail("a block or working image leaked", op, 0);
    return 0;
}
