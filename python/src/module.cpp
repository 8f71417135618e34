// module.cpp - _tavenh, the compiled half of the tavenh package: wrapped images and one call per
// operation of the library, each run with the GIL released
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "progress_bridge.h"
#include "tavenh32.h"
#include "wrapped_image.h"

namespace py = pybind11;
using tavpy::RunReleased;
using tavpy::StepCounting;
using tavpy::WrappedImage;

namespace {

// How each operation counts its steps (tavenh32.h): the point operations and pixelize report
// after each row with a range of 0..H; the table application after each row with 0..H - 1;
// merge before each row with 0..H - 1 in 16 bits; despeckle before each filtered row with
// 0..H - window; the neighbourhood filters before each row with the widened region's top and
// bottom row, the rows between them being filtered.
constexpr StepCounting kRowsAfter{0, true, false};
constexpr StepCounting kTableRows{1, true, false};
constexpr StepCounting kMergeRows{1, true, true};
constexpr StepCounting kDespeckleRows{1, false, true};
constexpr StepCounting kFilterRows{-1, false, true};

}  // namespace

PYBIND11_MODULE(_tavenh, m)
{
    m.doc() = "The compiled half of tavenh: images over numpy arrays and the library's operations.";

    py::class_<WrappedImage>(m, "Image")
        .def(py::init<py::array, int32_t, int32_t, bool>(), py::arg("pixels"), py::arg("pixel_type"),
             py::arg("width"), py::arg("writable") = true)
        .def("set_roi", &WrappedImage::SetRoi, py::arg("left"), py::arg("top"), py::arg("width"),
             py::arg("height"))
        .def("set_palette", &WrappedImage::SetPalette, py::arg("palette"))
        .def("palette", &WrappedImage::Palette)
        .def("set_float_range", &WrappedImage::SetFloatRange, py::arg("minimum"), py::arg("maximum"))
        .def("float_range", &WrappedImage::FloatRange)
        .def("histogram", &WrappedImage::Histogram)
        .def("lookup_table", &WrappedImage::LookupTable)
        .def("set_lookup_table", &WrappedImage::SetLookupTable, py::arg("brightness"), py::arg("contrast"),
             py::arg("differences"));

    m.def("status_text", [](int32_t status) { return TavStatusText(status); });
    m.def("status_name", [](int32_t status) { return TavStatusName(status); });
    // For the tests: images, working images and allocator blocks live in the image library.
    m.def("live_counts", [] {
        return py::make_tuple(TavImgLiveCount(TAV_LIVE_IMAGES), TavImgLiveCount(TAV_LIVE_WORKING),
                              TavImgLiveCount(TAV_LIVE_BLOCKS));
    });

    m.def("invert", [](WrappedImage& image, int32_t c0, int32_t c1, int32_t c2, const py::object& progress) {
        return RunReleased(progress, kRowsAfter,
                           [&](const TavProgress* p) { return TavInvert(image.Handle(), c0, c1, c2, p); });
    });
    m.def("posterize", [](WrappedImage& image, int32_t c0, int32_t c1, int32_t c2, int32_t bits,
                          const py::object& progress) {
        return RunReleased(progress, kRowsAfter, [&](const TavProgress* p) {
            return TavPosterize(image.Handle(), c0, c1, c2, bits, p);
        });
    });
    m.def("invert_full",
          [](WrappedImage& image, int32_t c0, int32_t c1, int32_t c2, const py::object& progress) {
              return RunReleased(progress, kRowsAfter, [&](const TavProgress* p) {
                  return TavInvertFull(image.Handle(), c0, c1, c2, p);
              });
          });
    m.def("posterize_full", [](WrappedImage& image, int32_t c0, int32_t c1, int32_t c2, int32_t bits,
                               const py::object& progress) {
        return RunReleased(progress, kRowsAfter, [&](const TavProgress* p) {
            return TavPosterizeFull(image.Handle(), c0, c1, c2, bits, p);
        });
    });
    // The table that TavHistEq writes is made permanent at once: an array has no display table.
    m.def("equalize", [](WrappedImage& image, int32_t mode, const py::object& progress) {
        return RunReleased(progress, kTableRows, [&](const TavProgress* p) {
            const int32_t status = TavHistEq(image.Handle(), mode);
            return status != TAV_OK ? status : TavLutApply(image.Handle(), p);
        });
    });
    // The two halves of equalize apart, for a table made from one image's histogram and applied
    // to another (tavenh.dask: the histogram of a whole array, the table applied chunk by chunk).
    m.def("hist_eq", [](WrappedImage& image, int32_t mode) {
        py::gil_scoped_release release;
        return TavHistEq(image.Handle(), mode);
    });
    m.def("lut_apply", [](WrappedImage& image, const py::object& progress) {
        return RunReleased(progress, kTableRows,
                           [&](const TavProgress* p) { return TavLutApply(image.Handle(), p); });
    });
    m.def("sharpen", [](WrappedImage& image, int32_t strength, const py::object& progress) {
        return RunReleased(progress, kFilterRows,
                           [&](const TavProgress* p) { return TavSharpen(image.Handle(), strength, p); });
    });
    m.def("blur", [](WrappedImage& image, int32_t strength, const py::object& progress) {
        return RunReleased(progress, kFilterRows,
                           [&](const TavProgress* p) { return TavBlur(image.Handle(), strength, p); });
    });
    m.def("filter", [](WrappedImage& image, int32_t filterId, const py::object& progress) {
        return RunReleased(progress, kFilterRows,
                           [&](const TavProgress* p) { return TavFilter(image.Handle(), filterId, p); });
    });
    m.def("filter_full", [](WrappedImage& image, int32_t filterId, const py::object& progress) {
        return RunReleased(progress, kFilterRows,
                           [&](const TavProgress* p) { return TavFilterFull(image.Handle(), filterId, p); });
    });
    m.def("despeckle",
          [](WrappedImage& image, int32_t window, int32_t threshold, const py::object& progress) {
              return RunReleased(progress, kDespeckleRows, [&](const TavProgress* p) {
                  return TavDespeckle(image.Handle(), window, threshold, p);
              });
          });
    m.def("despeckle_full",
          [](WrappedImage& image, int32_t window, double threshold, const py::object& progress) {
              return RunReleased(progress, kDespeckleRows, [&](const TavProgress* p) {
                  return TavDespeckleFull(image.Handle(), window, threshold, p);
              });
          });
    m.def("pixelize", [](WrappedImage& image, int32_t c0, int32_t c1, int32_t c2, int32_t blockWidth,
                         int32_t blockHeight, const py::object& progress) {
        return RunReleased(progress, kRowsAfter, [&](const TavProgress* p) {
            return TavPixelize(image.Handle(), c0, c1, c2, blockWidth, blockHeight, p);
        });
    });
    m.def("pixelize_full", [](WrappedImage& image, int32_t c0, int32_t c1, int32_t c2, int32_t blockWidth,
                              int32_t blockHeight, const py::object& progress) {
        return RunReleased(progress, kRowsAfter, [&](const TavProgress* p) {
            return TavPixelizeFull(image.Handle(), c0, c1, c2, blockWidth, blockHeight, p);
        });
    });
    m.def("merge", [](WrappedImage& dest, WrappedImage& source, int32_t mode, const py::object& progress) {
        return RunReleased(progress, kMergeRows, [&](const TavProgress* p) {
            return TavMerge(dest.Handle(), source.Handle(), mode, p);
        });
    });
}
