// wrapped_image.h - an image of the image-object library over the memory of a numpy array
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "tavimg32.h"

namespace tavpy {

// Wraps the pixels of an array with TavImgWrap, so that the operations change the array itself.
// The array is kept alive as long as the image; its rows may lie any positive distance apart but
// the samples of a row must be contiguous and aligned. Bilevel images take rows of packed bits
// (width / 8 bytes, rounded up) with the width in pixels given apart.
class WrappedImage {
public:
    // `writable`: the operation may change the pixels (false only for a merge's source).
    WrappedImage(pybind11::array pixels, int32_t pixelType, int32_t width, bool writable);
    ~WrappedImage();
    WrappedImage(const WrappedImage&) = delete;
    WrappedImage& operator=(const WrappedImage&) = delete;

    TavImage Handle() const { return handle_; }

    // The region of interest, in pixels from the top-left corner.
    void SetRoi(int32_t left, int32_t top, int32_t width, int32_t height);
    // The palette of a palette image: 256 entries of 3 bytes, in and out.
    void SetPalette(const pybind11::array_t<uint8_t, pybind11::array::c_style>& palette);
    pybind11::array_t<uint8_t> Palette() const;
    // The float range the operations work within, instead of the one computed from the pixels.
    void SetFloatRange(double minimum, double maximum);
    // (minimum, maximum): the float range set, or the one the image library computes.
    pybind11::tuple FloatRange() const;
    // The image library's histogram of the whole image: 256 counts of its 8-bit levels.
    pybind11::array_t<uint32_t> Histogram() const;
    // The current lookup table: (brightness, contrast, 256 differences), as TavHistEq writes it,
    // and back (the table is then the one TavLutApply makes permanent).
    pybind11::tuple LookupTable() const;
    void SetLookupTable(int16_t brightness, int16_t contrast,
                        const pybind11::array_t<int16_t, pybind11::array::c_style>& differences);

private:
    pybind11::array pixels_;
    TavImage handle_ = nullptr;
};

}  // namespace tavpy
