// wrapped_image.cpp - checking an array's layout against the pixel type and wrapping it
#include "wrapped_image.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace tavpy {
namespace {

// Turns a numpy array into an image the library can work on in place. The constructor takes hold
// of the array, has CheckLayout compare its element type, shape and strides with what LayoutOf
// expects for the pixel type, and only then passes the raw address to TavImgWrap. The other
// methods work on the resulting handle through TavImgSetRoi or TavImgAttribute, and a refused
// request becomes std::invalid_argument. Lookup table access goes through CurrentTable, which
// yields a pointer to the library's record rather than a copy.
struct Layout {
    py::ssize_t sampleBytes;  // of one array element
    char kind;                // numpy kind of the element: 'u' or 'f'
    int dimensions;
    int64_t rowBytes;
};

// `rowBytes` counts the samples alone, without padding between rows. The width comes in as 64
// bits, so the products cannot overflow.
Layout LayoutOf(int32_t pixelType, int64_t width)
{
    switch (pixelType) {
    // Eight pixels share a byte and a partly used last byte counts whole: width 10 gives (10 + 7)
    // / 8 = 2 bytes.
    case TAV_PIX_BILEVEL: return {1, 'u', 2, (width + 7) / 8};
    case TAV_PIX_GRAY8:
    case TAV_PIX_PAL8: return {1, 'u', 2, width};
    case TAV_PIX_RGB24: return {1, 'u', 3, 3 * width};
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return {2, 'u', 2, 2 * width};
    case TAV_PIX_FLOAT: return {4, 'f', 2, 4 * width};
    default: throw std::invalid_argument("unknown pixel type " + std::to_string(pixelType));
    }
}

// Every way the array could lead the library past its memory is refused here, whatever the
// Python side has checked already.
void CheckLayout(const py::array& pixels, int32_t pixelType, int32_t width, bool writable)
{
    if (width < 1 || width > 65535) throw std::invalid_argument("width outside 1..65535");
    const Layout layout = LayoutOf(pixelType, width);
    // Byte order '=' is native and '|' is what numpy reports where order has no meaning, as for
    // single bytes. Byte-swapped elements are refused because the library reads the memory
    // directly.
    const py::dtype dtype = pixels.dtype();
    if (dtype.kind() != layout.kind || dtype.itemsize() != layout.sampleBytes ||
        (dtype.byteorder() != '=' && dtype.byteorder() != '|'))
        throw std::invalid_argument("array elements do not fit the pixel type");
    // This has to come before the shape and stride tests below, which index axes 1 and 2.
    if (pixels.ndim() != layout.dimensions) throw std::invalid_argument("array dimensions do not fit");
    if (pixels.shape(0) < 1 || pixels.shape(0) > 65535)
        throw std::invalid_argument("height outside 1..65535");
    // Array elements per row, which differs from the width only for bilevel images: 10 pixels are
    // 2 elements there, while 10 GRAY16 pixels are 20 / 2 = 10.
    const int64_t elements = layout.rowBytes / layout.sampleBytes;
    // The strides matter as much as the shape: a view with reversed channels or with every second
    // column has a plausible shape, but its bytes are not adjacent.
    if (layout.dimensions == 3) {
        if (pixels.shape(1) != width || pixels.shape(2) != 3 || pixels.strides(2) != 1 ||
            pixels.strides(1) != 3)
            throw std::invalid_argument("colour rows must hold contiguous three-byte pixels");
    } else if (pixels.shape(1) != elements || pixels.strides(1) != layout.sampleBytes) {
        throw std::invalid_argument("rows must hold contiguous samples");
    }
    // Padding after a row is accepted, such as a stride of 16 for 10 GRAY8 pixels. A vertically
    // flipped view has a negative stride and fails here. With a single row the stride is never
    // used to reach another one, so it is not compared.
    if (pixels.shape(0) > 1 && pixels.strides(0) < layout.rowBytes)
        throw std::invalid_argument("rows must not overlap or run backwards");
    // Both the start and the row distance must be multiples of the sample size; together they
    // align each row, since samples within a row are contiguous.
    const auto address = reinterpret_cast<uintptr_t>(pixels.data());
    if (address % layout.sampleBytes != 0 || pixels.strides(0) % layout.sampleBytes != 0)
        throw std::invalid_argument("samples must be aligned");
    if (writable && !pixels.writeable()) throw std::invalid_argument("array is read-only");
}

}  // namespace

WrappedImage::WrappedImage(py::array pixels, int32_t pixelType, int32_t width, bool writable)
    : pixels_(std::move(pixels))
{
    // Runs before the wrap, so a refused array never reaches the library. If this or the wrap
    // throws, the destructor does not run, but `pixels_` is still released as a completed member.
    CheckLayout(pixels_, pixelType, width, writable);
    const int64_t rowBytes = LayoutOf(pixelType, width).rowBytes;
    // A one-row array may carry any row stride; the image library only needs it to cover a row.
    const intptr_t stride = pixels_.shape(0) == 1 ? std::max<intptr_t>(pixels_.strides(0), rowBytes)
                                                  : static_cast<intptr_t>(pixels_.strides(0));
    // The library writes only through images whose array is writable; a source's rows are read.
    void* memory = const_cast<void*>(pixels_.data());
    handle_ = TavImgWrap(pixelType, width, static_cast<int32_t>(pixels_.shape(0)), memory, stride);
    if (handle_ == nullptr) throw std::bad_alloc();
}

// The body runs before the members are destroyed, so the image is gone before `pixels_` gives up
// its reference to the memory.
WrappedImage::~WrappedImage()
{
    TavImgDestroy(handle_);
}

void WrappedImage::SetRoi(int32_t left, int32_t top, int32_t width, int32_t height)
{
    // The library takes inclusive corners: left 10 with width 5 gives right 14. The sums are made
    // in 64 bits so that a large left plus width is caught by the INT32_MAX test instead of
    // overflowing.
    const int64_t right = int64_t{left} + width - 1;
    const int64_t bottom = int64_t{top} + height - 1;
    if (width < 0 || height < 0 || right > INT32_MAX || bottom > INT32_MAX ||
        TavImgSetRoi(handle_, left, top, static_cast<int32_t>(right), static_cast<int32_t>(bottom)) != TAV_OK)
        throw std::invalid_argument("region of interest leaves the image");
}

void WrappedImage::SetPalette(const py::array_t<uint8_t, py::array::c_style>& palette)
{
    // Only the element count is tested, so both a (256, 3) array and a flat one of 768 pass. The
    // c_style parameter type makes the elements contiguous, which the memcpy relies on.
    if (palette.size() != 768) throw std::invalid_argument("a palette has 256 entries of 3 bytes");
    uint8_t entries[768];
    std::memcpy(entries, palette.data(), sizeof entries);
    if (TavImgAttribute(handle_, TAV_ATTR_SET_PALETTE, 0, 0, entries) != TAV_OK)
        throw std::invalid_argument("palette not taken");
}

py::array_t<uint8_t> WrappedImage::Palette() const
{
    // The new array is uninitialised until the library fills it, and it is returned only when the
    // call succeeds.
    py::array_t<uint8_t> palette({256, 3});
    if (TavImgAttribute(handle_, TAV_ATTR_GET_PALETTE, 0, 0, palette.mutable_data()) != TAV_OK)
        throw std::invalid_argument("palette not given");
    return palette;
}

void WrappedImage::SetFloatRange(double minimum, double maximum)
{
    double range[2] = {minimum, maximum};
    if (TavImgAttribute(handle_, TAV_ATTR_SET_FLOAT_RANGE, 0, 0, range) != TAV_OK)
        throw std::invalid_argument("float range not taken");
}

py::tuple WrappedImage::FloatRange() const
{
    double range[2] = {0, 0};
    if (TavImgAttribute(handle_, TAV_ATTR_FLOAT_RANGE, 0, 0, range) != TAV_OK)
        throw std::invalid_argument("float range not given");
    return py::make_tuple(range[0], range[1]);
}

py::array_t<uint32_t> WrappedImage::Histogram() const
{
    py::array_t<uint32_t> histogram(256);
    if (TavImgAttribute(handle_, TAV_ATTR_HISTOGRAM, 0, 0, histogram.mutable_data()) != TAV_OK)
        throw std::invalid_argument("histogram not given");
    return histogram;
}

namespace {

// Finds the index of the table in use, then the record at that index. The || chain keeps this
// order, as the second call needs the index written by the first. The result points at the record
// itself, so writing through it changes the table.
TavLutRecord* CurrentTable(TavImage image)
{
    uint16_t index = 0;
    TavLutRecord* record = nullptr;
    if (TavImgAttribute(image, TAV_ATTR_LUT_INDEX, 0, 0, &index) != TAV_OK ||
        TavImgAttribute(image, TAV_ATTR_LUT_RECORD, index, 0, &record) != TAV_OK || record == nullptr)
        throw std::invalid_argument("lookup table not given");
    return record;
}

}  // namespace

py::tuple WrappedImage::LookupTable() const
{
    const TavLutRecord* record = CurrentTable(handle_);
    // The differences are copied out, so later changes to the record do not show in the returned
    // tuple.
    py::array_t<int16_t> differences(256);
    std::memcpy(differences.mutable_data(), record->differences, sizeof record->differences);
    return py::make_tuple(record->brightness, record->contrast, differences);
}

void WrappedImage::SetLookupTable(int16_t brightness, int16_t contrast,
                                  const py::array_t<int16_t, py::array::c_style>& differences)
{
    // Tested before the record is touched, so an array of the wrong size leaves the table
    // unchanged.
    if (differences.size() != 256) throw std::invalid_argument("a lookup table has 256 differences");
    TavLutRecord* record = CurrentTable(handle_);
    record->brightness = brightness;
    record->contrast = contrast;
    std::memcpy(record->differences, differences.data(), sizeof record->differences);
    // As TavHistEq does after writing the record: the library's view of the table follows it.
    TavImgAttribute(handle_, TAV_ATTR_MAPPING_CHANGED, 0, 0, nullptr);
}

}  // namespace tavpy
