// images.cpp - the independent image library: the image-object library's interface as its tables
// and the public header describe it, made unlike ours inside wherever the interface leaves room:
// handles that are numbers of its own and never addresses, a fresh check value from every check,
// every row in a block of its own that moves to a fresh address at every request, lookup-table
// records and allocator blocks between guard bytes, and a record of every call made to it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "guarded_block.h"
#include "independent_image.h"
#include "tavimg32.h"

namespace indep {
namespace {

struct Rect {
    int32_t left, top, right, bottom;  // inclusive
};

int32_t BytesPerPixel(int32_t type)
{
    switch (type) {
    case TAV_PIX_RGB24: return 3;
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return 2;
    case TAV_PIX_FLOAT: return 4;
    default: return 1;  // bilevel rows are counted in bits where it matters
    }
}

size_t RowBytesOf(int32_t type, int32_t width)
{
    if (type == TAV_PIX_BILEVEL) return (static_cast<size_t>(width) + 7) / 8;
    return static_cast<size_t>(width) * static_cast<size_t>(BytesPerPixel(type));
}

// Byte of column x within its row (bilevel: the byte holding it).
size_t ColumnOffset(int32_t type, int32_t x)
{
    if (type == TAV_PIX_BILEVEL) return static_cast<size_t>(x) / 8;
    return static_cast<size_t>(x) * static_cast<size_t>(BytesPerPixel(type));
}

// Rows are aligned to their samples and to nothing wider: a row of 16-bit samples starts at an
// even address that is not a multiple of 4, a float row at a multiple of 4 that is not one of 8,
// a row of bytes at an odd address.
uint32_t SampleAlignment(int32_t type)
{
    switch (type) {
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return 2;
    case TAV_PIX_FLOAT: return 4;
    default: return 1;
    }
}

uint32_t PackSize(int32_t width, int32_t height)
{
    return (static_cast<uint32_t>(width) & 0xFFFFu) | (static_cast<uint32_t>(height) & 0xFFFFu) << 16;
}

// A row's block as it was when the row moved to a fresh one. The caller may still hold its
// address, so the block stays until the image goes; a write to it would be lost.
struct RetiredRow {
    int32_t y;
    GuardedBlock block;
    std::vector<uint8_t> contents;
};

constexpr size_t kLibraryBytesOffset = offsetof(TavLutRecord, reserved);
constexpr size_t kLibraryBytes = sizeof(TavLutRecord{}.reserved);

uint8_t LibraryByte(size_t i)
{
    return static_cast<uint8_t>(0x3Cu + 11u * i);
}

struct Image {
    int32_t type = 0;
    int32_t width = 0;
    int32_t height = 0;
    Rect roi{};
    std::vector<GuardedBlock> rows;  // the current block of each row
    std::vector<RetiredRow> retired;
    uint8_t palette[768] = {};
    std::vector<GuardedBlock> tables;  // one TavLutRecord each; the bytes between contrast and
                                       // the differences hold a pattern of this library's
    uint16_t current = 0;
};

struct Working {
    uintptr_t parent = 0;
    Rect rect{};  // in the parent's coordinates
    int32_t type = 0;
};

struct Object {
    bool working = false;
    Image image;   // when not working
    Working work;  // when working
};

struct Library {
    std::mutex lock;
    std::map<uintptr_t, std::unique_ptr<Object>> objects;
    std::set<uintptr_t> issued;           // every handle value ever given, so none is given twice
    std::map<int32_t, uintptr_t> checks;  // check value -> the image it was given for
    uint64_t handlesMade = 0;
    int32_t checksMade = 0;
    uint32_t placements = 0;                     // turns the offsets of new blocks
    std::map<const void*, GuardedBlock> blocks;  // TavImgAlloc's
    std::vector<IndepCall> calls;
    int64_t callCount = 0;
    std::vector<std::string> faults;
};

Library& TheLibrary()
{
    static Library library;
    return library;
}

constexpr size_t kMaxRecordedCalls = size_t{1} << 20;

void Record(Library& lib, int32_t function, TavImage image, int32_t id, int32_t a, int32_t reserved,
            bool hasData, bool working, int32_t result)
{
    ++lib.callCount;
    if (lib.calls.size() >= kMaxRecordedCalls) return;
    lib.calls.push_back(IndepCall{function, id, a, reserved, hasData ? 1 : 0, working ? 1 : 0, result, 0,
                                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(image))});
}

template <typename... Args>
void Fault(Library& lib, const char* format, Args... args)
{
    char text[200];
    std::snprintf(text, sizeof text, format, args...);
    lib.faults.emplace_back(text);
}

// A handle is a number with its top bits set and its low bits odd: on 64-bit systems it is not
// a canonical address and on 32-bit ones it lies in the system's half, so a caller that
// dereferenced one would fault at once; its bits above the low 32 are never all zero on 64-bit
// systems, so one cut to 32 bits no longer names its image.
TavImage MakeHandle(Library& lib)
{
    for (;;) {
        const uint64_t n = ++lib.handlesMade;
        uint64_t mixed = n * 0x9E3779B97F4A7C15ull;
        mixed ^= mixed >> 31;
        uintptr_t value;
        if constexpr (sizeof(uintptr_t) >= 8)
            value = static_cast<uintptr_t>((mixed & 0x0FFFFFFFFFFFFFF0ull) | 0xB000000000000000ull | 0x5u);
        else
            value = static_cast<uintptr_t>(((mixed >> 32) & 0x0FFFFFF0u) | 0xB0000000u | 0x5u);
        if (lib.issued.insert(value).second) return reinterpret_cast<TavImage>(value);
    }
}

Object* Find(Library& lib, TavImage handle)
{
    auto it = lib.objects.find(reinterpret_cast<uintptr_t>(handle));
    return it == lib.objects.end() ? nullptr : it->second.get();
}

Image* FindImage(Library& lib, uintptr_t handle)
{
    auto it = lib.objects.find(handle);
    return it == lib.objects.end() || it->second->working ? nullptr : &it->second->image;
}

uint32_t RowOffset(Library& lib, int32_t type)
{
    const uint32_t a = SampleAlignment(type);
    return (a + 2 * a * lib.placements++) % 64;
}

// Gives row y a fresh block with the same bytes and keeps the block it leaves, with a copy of its
// bytes, until the image goes. Returns the fresh block's data, or null when memory is short.
uint8_t* MoveRow(Library& lib, Image& image, int32_t y)
{
    GuardedBlock& row = image.rows[static_cast<size_t>(y)];
    if (!GuardsIntact(row))
        Fault(lib, "a byte beside row %d of an image of pixel type %d was written", y, image.type);
    GuardedBlock fresh = NewBlock(row.size, RowOffset(lib, image.type), true, 0);
    if (fresh.data == nullptr) return nullptr;
    std::memcpy(fresh.data, row.data, row.size);
    image.retired.push_back(RetiredRow{y, row, std::vector<uint8_t>(row.data, row.data + row.size)});
    row = fresh;
    return row.data;
}

TavLutRecord* RecordOf(const GuardedBlock& table)
{
    return reinterpret_cast<TavLutRecord*>(table.data);
}

void ResetTable(TavLutRecord* record)
{
    record->brightness = 50;
    record->contrast = 45;
    std::fill(std::begin(record->differences), std::end(record->differences), int16_t{0});
}

bool AddTable(Library& lib, Image& image)
{
    // A record holds 16-bit fields: 2-byte alignment is all it gets.
    GuardedBlock table = NewBlock(sizeof(TavLutRecord), 2 + 4 * (lib.placements++ % 16), true, 0);
    if (table.data == nullptr) return false;
    for (size_t i = 0; i < kLibraryBytes; ++i) table.data[kLibraryBytesOffset + i] = LibraryByte(i);
    ResetTable(RecordOf(table));
    image.tables.push_back(table);
    return true;
}

// The transfer line through (128, 128) at `contrast` degrees, moved perpendicular to itself by
// (brightness - 50) x 2.56 levels, applied to each level after its difference; a step at 90.
void MappingOf(const TavLutRecord& record, uint8_t mapping[256])
{
    const int32_t degrees = std::clamp<int32_t>(record.contrast, 0, 90);
    const double distance = (record.brightness - 50) * 2.56;
    const double radians = degrees * (3.14159265358979323846 / 180.0);
    for (int32_t j = 0; j < 256; ++j) {
        const int32_t x = std::clamp<int32_t>(j + record.differences[j], 0, 255);
        double y;
        if (degrees == 90)
            y = x - 128 + distance >= 0 ? 255 : 0;
        else
            y = std::round(128.0 + std::tan(radians) * (x - 128) + distance / std::cos(radians));
        mapping[j] = static_cast<uint8_t>(std::clamp(y, 0.0, 255.0));
    }
}

float FloatAt(const Image& image, int32_t x, int32_t y)
{
    float v;
    std::memcpy(&v, image.rows[static_cast<size_t>(y)].data + 4 * static_cast<size_t>(x), sizeof v);
    return v;
}

// Minimum and maximum of the pixels, NaN left out; {0, 0} when there is no other value.
void FloatRangeOf(const Image& image, double range[2])
{
    bool any = false;
    double low = 0, high = 0;
    if (image.type == TAV_PIX_FLOAT) {
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                const double v = FloatAt(image, x, y);
                if (std::isnan(v)) continue;
                low = any ? std::min(low, v) : v;
                high = any ? std::max(high, v) : v;
                any = true;
            }
        }
    }
    range[0] = low;
    range[1] = high;
}

uint32_t Intensity(const uint8_t* colour)
{
    return (uint32_t{colour[0]} + colour[1] + colour[2]) / 3;
}

uint16_t WordAt(const uint8_t* row, int32_t x)
{
    uint16_t v;
    std::memcpy(&v, row + 2 * static_cast<size_t>(x), sizeof v);
    return v;
}

// Every pixel of the whole image at 8-bit precision.
void HistogramOf(const Image& image, uint32_t histogram[256])
{
    std::fill_n(histogram, 256, 0u);
    double range[2];
    FloatRangeOf(image, range);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.rows[static_cast<size_t>(y)].data;
        for (int32_t x = 0; x < image.width; ++x) {
            uint32_t level = 0;
            switch (image.type) {
            case TAV_PIX_BILEVEL: level = (row[x / 8] >> (7 - x % 8) & 1) != 0 ? 255 : 0; break;
            case TAV_PIX_PAL8: level = Intensity(image.palette + 3 * size_t{row[x]}); break;
            case TAV_PIX_RGB24: level = Intensity(row + 3 * static_cast<size_t>(x)); break;
            case TAV_PIX_GRAY12: level = (WordAt(row, x) >> 4) & 0xFFu; break;
            case TAV_PIX_GRAY16: level = WordAt(row, x) >> 8; break;
            case TAV_PIX_FLOAT: {
                const double v = FloatAt(image, x, y);
                if (std::isnan(v)) continue;
                const double place =
                    range[1] > range[0] ? std::round((v - range[0]) / (range[1] - range[0]) * 255.0) : 0.0;
                level = static_cast<uint32_t>(std::clamp(place, 0.0, 255.0));
                break;
            }
            default: level = row[x]; break;  // grey 8 and TAV_PIX_TYPE7: the byte
            }
            ++histogram[level];
        }
    }
}

int32_t Out(void* data, const void* value, size_t bytes)
{
    std::memcpy(data, value, bytes);
    return TAV_OK;
}

int32_t OutRect(void* data, const Rect& r)
{
    const int32_t values[4] = {r.left, r.top, r.right, r.bottom};
    return Out(data, values, sizeof values);
}

// The attributes whose data pointer must not be null.
bool CarriesData(int32_t id)
{
    switch (id) {
    case TAV_ATTR_PIXEL_TYPE:
    case TAV_ATTR_IMAGE_SIZE:
    case TAV_ATTR_IMAGE_RECT:
    case TAV_ATTR_ROI_SIZE:
    case TAV_ATTR_ROI_RECT:
    case TAV_ATTR_GET_PALETTE:
    case TAV_ATTR_SET_PALETTE:
    case TAV_ATTR_LUT_COUNT:
    case TAV_ATTR_LUT_RECORD:
    case TAV_ATTR_LUT_TABLES:
    case TAV_ATTR_LUT_INDEX:
    case TAV_ATTR_HISTOGRAM:
    case TAV_ATTR_FLOAT_RANGE:
    case TAV_ATTR_WORK_ROW_BYTES:
    case TAV_ATTR_ROW_BYTES: return true;
    default: return false;
    }
}

int32_t ImageAttribute(Image& image, int32_t id, uint16_t a, void* data)
{
    const Rect& roi = image.roi;
    switch (id) {
    case TAV_ATTR_PIXEL_TYPE: return Out(data, &image.type, 4);
    case TAV_ATTR_IMAGE_SIZE: {
        const uint32_t size = PackSize(image.width, image.height);
        return Out(data, &size, 4);
    }
    case TAV_ATTR_IMAGE_RECT: return OutRect(data, Rect{0, 0, image.width - 1, image.height - 1});
    case TAV_ATTR_ROI_SIZE: {
        const uint32_t size = PackSize(roi.right - roi.left + 1, roi.bottom - roi.top + 1);
        return Out(data, &size, 4);
    }
    case TAV_ATTR_ROI_RECT: return OutRect(data, roi);
    case TAV_ATTR_MODIFIED: return a <= 1 ? TAV_OK : TAV_ERR_BAD_PARAM;
    case TAV_ATTR_GET_PALETTE: {
        if (a == 0) return Out(data, image.palette, 768);
        if (a != 1) return TAV_ERR_BAD_PARAM;
        uint8_t mapping[256];
        MappingOf(*RecordOf(image.tables[image.current]), mapping);
        auto* out = static_cast<uint8_t*>(data);
        for (size_t i = 0; i < 768; ++i) out[i] = mapping[image.palette[i]];
        return TAV_OK;
    }
    case TAV_ATTR_SET_PALETTE: std::memmove(image.palette, data, 768); return TAV_OK;
    case TAV_ATTR_LUT_COUNT: {
        const auto count = static_cast<uint16_t>(image.tables.size());
        return Out(data, &count, 2);
    }
    case TAV_ATTR_LUT_RECORD: {
        if (a >= image.tables.size()) return TAV_ERR_BAD_PARAM;
        TavLutRecord* record = RecordOf(image.tables[a]);
        return Out(data, &record, sizeof record);
    }
    case TAV_ATTR_LUT_RESET:
        if (a >= image.tables.size()) return TAV_ERR_BAD_PARAM;
        ResetTable(RecordOf(image.tables[a]));
        return TAV_OK;
    case TAV_ATTR_MAPPING_CHANGED: return TAV_OK;
    case TAV_ATTR_LUT_TABLES: {
        auto* out = static_cast<uint8_t*>(data);
        MappingOf(*RecordOf(image.tables[image.current]), out);
        std::memcpy(out + 256, out, 256);
        std::memcpy(out + 512, out, 256);
        return TAV_OK;
    }
    case TAV_ATTR_PIXELS_CHANGED: return a == 1 ? TAV_OK : TAV_ERR_BAD_PARAM;
    case TAV_ATTR_LUT_INDEX: return Out(data, &image.current, 2);
    case TAV_ATTR_HISTOGRAM: {
        uint32_t histogram[256];
        HistogramOf(image, histogram);
        return Out(data, histogram, sizeof histogram);
    }
    case TAV_ATTR_DATA_STATE: return a == 2 ? TAV_OK : TAV_ERR_BAD_PARAM;
    case TAV_ATTR_FLOAT_RANGE: {
        double range[2];
        FloatRangeOf(image, range);
        return Out(data, range, sizeof range);
    }
    case TAV_ATTR_WORK_ROW_BYTES: {
        // At least one byte per sample of an 8-bit working row of the region; a little more is
        // allowed, and given.
        const uint32_t samples =
            static_cast<uint32_t>(roi.right - roi.left + 1) * (image.type == TAV_PIX_RGB24 ? 3u : 1u);
        const uint32_t bytes = samples + 13;
        return Out(data, &bytes, 4);
    }
    case TAV_ATTR_ROW_BYTES: {
        const auto bytes = static_cast<uint32_t>(RowBytesOf(image.type, image.width));
        return Out(data, &bytes, 4);
    }
    // Two of our image library's own, for applications making their images; an operation has no
    // business with them.
    case TAV_ATTR_SET_LUT_COUNT: {
        if (a < 1 || a > 255) return TAV_ERR_BAD_PARAM;
        Library& lib = TheLibrary();
        while (image.tables.size() < a)
            if (!AddTable(lib, image)) return TAV_ERR_NO_MEMORY;
        while (image.tables.size() > a) {
            FreeBlock(image.tables.back());
            image.tables.pop_back();
        }
        if (image.current >= a) image.current = 0;
        return TAV_OK;
    }
    case TAV_ATTR_SET_LUT_INDEX:
        if (a >= image.tables.size()) return TAV_ERR_BAD_PARAM;
        image.current = a;
        return TAV_OK;
    // Among the others: TAV_ATTR_HOLD_REGION, which the interface's tables do not name, and
    // which this library therefore does not know.
    default: return TAV_ERR_BAD_PARAM;
    }
}

// A working image is its rectangle: its row 0 and column 0 are the rectangle's top-left pixel
// (bilevel: columns counted from that pixel's bit in its byte). Palette, tables and histogram
// are the parent's, not asked of it.
int32_t WorkingAttribute(const Working& work, int32_t id, uint16_t a, void* data)
{
    const int32_t width = work.rect.right - work.rect.left + 1;
    const int32_t height = work.rect.bottom - work.rect.top + 1;
    const int32_t left = work.type == TAV_PIX_BILEVEL ? work.rect.left % 8 : 0;
    switch (id) {
    case TAV_ATTR_PIXEL_TYPE: return Out(data, &work.type, 4);
    case TAV_ATTR_IMAGE_SIZE:
    case TAV_ATTR_ROI_SIZE: {
        const uint32_t size = PackSize(width, height);
        return Out(data, &size, 4);
    }
    case TAV_ATTR_IMAGE_RECT:
    case TAV_ATTR_ROI_RECT: return OutRect(data, Rect{left, 0, left + width - 1, height - 1});
    case TAV_ATTR_ROW_BYTES: {
        const auto bytes =
            static_cast<uint32_t>(work.type == TAV_PIX_BILEVEL ? (static_cast<size_t>(width) + left + 7) / 8
                                                               : RowBytesOf(work.type, width));
        return Out(data, &bytes, 4);
    }
    case TAV_ATTR_MODIFIED: return a <= 1 ? TAV_OK : TAV_ERR_BAD_PARAM;
    default: return TAV_ERR_BAD_PARAM;
    }
}

void FreeImageMemory(Image& image)
{
    for (GuardedBlock& row : image.rows) FreeBlock(row);
    for (RetiredRow& old : image.retired) FreeBlock(old.block);
    for (GuardedBlock& table : image.tables) FreeBlock(table);
    image.rows.clear();
    image.retired.clear();
    image.tables.clear();
}

// Everything that can have been overwritten since the last look.
void Examine(Library& lib)
{
    for (auto& [handle, object] : lib.objects) {
        if (object->working) continue;
        Image& image = object->image;
        for (size_t y = 0; y < image.rows.size(); ++y)
            if (!GuardsIntact(image.rows[y]))
                Fault(lib, "a byte beside row %d of image %#llx was written", static_cast<int>(y),
                      static_cast<unsigned long long>(handle));
        for (RetiredRow& old : image.retired) {
            if (!GuardsIntact(old.block))
                Fault(lib, "a byte beside an earlier block of row %d of image %#llx was written", old.y,
                      static_cast<unsigned long long>(handle));
            if (std::memcmp(old.block.data, old.contents.data(), old.contents.size()) != 0) {
                Fault(lib,
                      "row %d of image %#llx was written through a pointer given before the row was "
                      "asked for again: the write is lost",
                      old.y, static_cast<unsigned long long>(handle));
                std::memcpy(old.contents.data(), old.block.data, old.contents.size());
            }
        }
        for (size_t t = 0; t < image.tables.size(); ++t) {
            GuardedBlock& table = image.tables[t];
            if (!GuardsIntact(table))
                Fault(lib, "a byte beside lookup-table record %d of image %#llx was written",
                      static_cast<int>(t), static_cast<unsigned long long>(handle));
            for (size_t i = 0; i < kLibraryBytes; ++i) {
                if (table.data[kLibraryBytesOffset + i] != LibraryByte(i)) {
                    Fault(lib,
                          "byte %d of lookup-table record %d of image %#llx, which is the library's, was "
                          "written",
                          static_cast<int>(kLibraryBytesOffset + i), static_cast<int>(t),
                          static_cast<unsigned long long>(handle));
                    table.data[kLibraryBytesOffset + i] = LibraryByte(i);
                }
            }
        }
    }
    for (auto& [address, block] : lib.blocks)
        if (!GuardsIntact(block))
            Fault(lib, "a byte beside a TavImgAlloc block of %d bytes was written",
                  static_cast<int>(block.size));
}

}  // namespace
}  // namespace indep

using namespace indep;

TAV_API(int32_t) TavImgCheck(TavImage image)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    const Object* object = Find(lib, image);
    int32_t result = TAV_ERR_BAD_IMAGE;
    if (object != nullptr) {
        // A new value every time: a caller hands TavImgCopyRect the value of its own check.
        result = 0x01000000 + 7 * ++lib.checksMade;
        lib.checks[result] = reinterpret_cast<uintptr_t>(image);
    }
    Record(lib, INDEP_CALL_CHECK, image, 0, 0, 0, false, object != nullptr && object->working, result);
    return result;
}

TAV_API(int32_t) TavImgAttribute(TavImage image, int32_t id, uint16_t a, int32_t reserved, void* data)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    Object* object = Find(lib, image);
    int32_t result = TAV_ERR_BAD_IMAGE;
    if (object != nullptr) {
        if (reserved != 0 || (data == nullptr && CarriesData(id)))
            result = TAV_ERR_BAD_PARAM;
        else if (object->working)
            result = WorkingAttribute(object->work, id, a, data);
        else
            result = ImageAttribute(object->image, id, a, data);
    }
    Record(lib, INDEP_CALL_ATTRIBUTE, image, id, a, reserved, data != nullptr,
           object != nullptr && object->working, result);
    return result;
}

TAV_API(void*) TavImgRow(TavImage image, uint16_t row)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    Object* object = Find(lib, image);
    uint8_t* result = nullptr;
    if (object != nullptr) {
        Image* owner = object->working ? FindImage(lib, object->work.parent) : &object->image;
        const Rect region = object->working ? object->work.rect : object->image.roi;
        if (owner != nullptr && row < region.bottom - region.top + 1) {
            uint8_t* data = MoveRow(lib, *owner, region.top + row);
            if (data != nullptr) result = data + ColumnOffset(owner->type, region.left);
        }
    }
    Record(lib, INDEP_CALL_ROW, image, 0, row, 0, false, object != nullptr && object->working,
           result != nullptr);
    return result;
}

TAV_API(void*) TavImgAlloc(uint32_t flags, uint32_t bytes)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    // Blocks are aligned to 8 bytes and not to 16; those asked for without zero-fill hold a
    // pattern instead.
    GuardedBlock block =
        NewBlock(bytes, 8 + 16 * (lib.placements++ % 4), (flags & TAV_ALLOC_ZERO) != 0, 0xCB);
    if (block.data != nullptr) lib.blocks[block.data] = block;
    Record(lib, INDEP_CALL_ALLOC, nullptr, static_cast<int32_t>(bytes), static_cast<int32_t>(flags), 0, false,
           false, block.data != nullptr);
    return block.data;
}

TAV_API(void) TavImgFree(void* block)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    int32_t result = 0;
    if (block != nullptr) {
        auto it = lib.blocks.find(block);
        if (it == lib.blocks.end()) {
            Fault(lib, "TavImgFree was given %p, which is no block of TavImgAlloc (or one freed already)",
                  block);
        } else {
            if (!GuardsIntact(it->second))
                Fault(lib, "a byte beside a TavImgAlloc block of %d bytes was written",
                      static_cast<int>(it->second.size));
            FreeBlock(it->second);
            lib.blocks.erase(it);
            result = 1;
        }
    }
    Record(lib, INDEP_CALL_FREE, nullptr, 0, 0, 0, false, false, result);
}

TAV_API(TavImage) TavImgCopyRect(int32_t check, int32_t mode, const int32_t* rect)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    TavImage result = nullptr;
    auto it = lib.checks.find(check);
    Image* parent = it == lib.checks.end() ? nullptr : FindImage(lib, it->second);
    if (parent != nullptr && mode == 2 && rect != nullptr) {
        const Rect r{rect[0], rect[1], rect[2], rect[3]};
        if (r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right < parent->width &&
            r.bottom < parent->height) {
            auto object = std::make_unique<Object>();
            object->working = true;
            object->work = Working{it->second, r, parent->type};
            result = MakeHandle(lib);
            lib.objects[reinterpret_cast<uintptr_t>(result)] = std::move(object);
        }
    }
    Record(lib, INDEP_CALL_COPY_RECT, result, check, mode, 0, rect != nullptr, true, result != nullptr);
    return result;
}

TAV_API(int32_t) TavImgRelease(TavImage working)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    auto it = lib.objects.find(reinterpret_cast<uintptr_t>(working));
    int32_t result = TAV_ERR_BAD_IMAGE;
    if (it != lib.objects.end() && it->second->working) {
        lib.objects.erase(it);
        result = TAV_OK;
    }
    Record(lib, INDEP_CALL_RELEASE, working, 0, 0, 0, false, true, result);
    return result;
}

TAV_API(TavImage) TavImgCreate(int32_t pixelType, int32_t width, int32_t height)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    TavImage result = nullptr;
    // Images of this library are for tests: up to 64 MiB of pixels.
    const bool valid = pixelType >= TAV_PIX_BILEVEL && pixelType <= TAV_PIX_TYPE7 && width >= 1 &&
                       width <= 65535 && height >= 1 && height <= 65535 &&
                       RowBytesOf(pixelType, width) * static_cast<size_t>(height) <= (size_t{64} << 20);
    if (valid) {
        auto object = std::make_unique<Object>();
        Image& image = object->image;
        image.type = pixelType;
        image.width = width;
        image.height = height;
        image.roi = Rect{0, 0, width - 1, height - 1};
        for (int i = 0; i < 256; ++i)
            image.palette[3 * i] = image.palette[3 * i + 1] = image.palette[3 * i + 2] =
                static_cast<uint8_t>(i);
        bool made = AddTable(lib, image);
        for (int32_t y = 0; made && y < height; ++y) {
            image.rows.push_back(NewBlock(RowBytesOf(pixelType, width), RowOffset(lib, pixelType), true, 0));
            made = image.rows.back().data != nullptr;
        }
        if (made) {
            result = MakeHandle(lib);
            lib.objects[reinterpret_cast<uintptr_t>(result)] = std::move(object);
        } else {
            FreeImageMemory(image);
        }
    }
    Record(lib, INDEP_CALL_CREATE, result, pixelType, width, height, false, false, result != nullptr);
    return result;
}

TAV_API(void) TavImgDestroy(TavImage image)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    auto it = lib.objects.find(reinterpret_cast<uintptr_t>(image));
    if (it != lib.objects.end() && !it->second->working) {
        Examine(lib);  // what the image's memory shows is told before it goes
        FreeImageMemory(it->second->image);
        lib.objects.erase(it);
        for (auto check = lib.checks.begin(); check != lib.checks.end();)
            check = check->second == reinterpret_cast<uintptr_t>(image) ? lib.checks.erase(check)
                                                                        : std::next(check);
    }
    Record(lib, INDEP_CALL_DESTROY, image, 0, 0, 0, false, false, 0);
}

TAV_API(int32_t) TavImgSetRoi(TavImage image, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    Image* target = FindImage(lib, reinterpret_cast<uintptr_t>(image));
    int32_t result = TAV_ERR_BAD_IMAGE;
    if (target != nullptr) {
        const bool inside = left >= 0 && top >= 0 && right < target->width && bottom < target->height &&
                            right >= left - 1 && bottom >= top - 1;
        result = inside ? TAV_OK : TAV_ERR_BAD_PARAM;
        if (inside) target->roi = Rect{left, top, right, bottom};
    }
    Record(lib, INDEP_CALL_SET_ROI, image, 0, 0, 0, false, false, result);
    return result;
}

TAV_API(void*) TavImgPixelRow(TavImage image, int32_t y)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    Image* target = FindImage(lib, reinterpret_cast<uintptr_t>(image));
    uint8_t* result = nullptr;
    if (target != nullptr && y >= 0 && y < target->height) result = MoveRow(lib, *target, y);
    Record(lib, INDEP_CALL_PIXEL_ROW, image, 0, y, 0, false, false, result != nullptr);
    return result;
}

TAV_API(int32_t) IndepTakeCalls(IndepCall* calls, int32_t capacity)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    const size_t copied = std::min(lib.calls.size(), static_cast<size_t>(std::max(capacity, 0)));
    if (copied > 0) std::memcpy(calls, lib.calls.data(), copied * sizeof(IndepCall));
    const auto count = static_cast<int32_t>(std::min<int64_t>(lib.callCount, INT32_MAX));
    lib.calls.clear();
    lib.callCount = 0;
    return count;
}

TAV_API(int32_t) IndepTakeFaults(char* text, int32_t capacity)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    Examine(lib);
    std::string all;
    for (const std::string& fault : lib.faults) all += fault + "\n";
    if (text != nullptr && capacity > 0) {
        const size_t copied = std::min(all.size(), static_cast<size_t>(capacity) - 1);
        std::memcpy(text, all.data(), copied);
        text[copied] = '\0';
    }
    const auto count = static_cast<int32_t>(lib.faults.size());
    lib.faults.clear();
    return count;
}

TAV_API(int32_t) IndepLiveCount(int32_t what)
{
    Library& lib = TheLibrary();
    const std::lock_guard<std::mutex> guard(lib.lock);
    int32_t count = 0;
    switch (what) {
    case INDEP_LIVE_IMAGES:
    case INDEP_LIVE_WORKING:
        for (const auto& entry : lib.objects) count += entry.second->working == (what == INDEP_LIVE_WORKING);
        return count;
    case INDEP_LIVE_BLOCKS: return static_cast<int32_t>(lib.blocks.size());
    default: return -1;
    }
}
