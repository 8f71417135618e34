// test_image.h - images for tests: guarded pixel memory wrapped by the image library
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "tavimg32.h"

namespace tavtest {

// Bytes of one stored pixel (bilevel: 0) and of one row of `width` pixels.
int32_t BytesPerPixel(int32_t pixelType);
size_t RowBytes(int32_t pixelType, int32_t width);
const char* PixelTypeName(int32_t pixelType);

// An image over memory the test owns. Each row is followed by padding, and the whole block by
// guard bytes, all filled with a pattern the library must never write; the destructor checks it
// (a row kernel that runs past its row, or a wrong stride, shows up there).
class TestImage {
public:
    TestImage(int32_t pixelType, int32_t width, int32_t height);
    ~TestImage();
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    TavImage handle() const { return handle_; }
    operator TavImage() const { return handle_; }
    int32_t type() const { return type_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t rowBytes() const { return rowBytes_; }

    TestImage& SetRoi(int32_t left, int32_t top, int32_t right, int32_t bottom);

    uint8_t* Row(int32_t y) { return base() + static_cast<size_t>(y) * stride_; }
    const uint8_t* Row(int32_t y) const { return base() + static_cast<size_t>(y) * stride_; }

    // Samples: grey 8, palette, type 7 (uint8_t), grey 12 and 16 (uint16_t), float, and one
    // component of an RGB24 pixel.
    template <typename T>
    T Get(int32_t x, int32_t y, int32_t component = 0) const
    {
        T v;
        std::memcpy(&v, Row(y) + Offset(x, component), sizeof v);
        return v;
    }
    template <typename T>
    void Set(int32_t x, int32_t y, T v, int32_t component = 0)
    {
        std::memcpy(Row(y) + Offset(x, component), &v, sizeof v);
    }
    bool Bit(int32_t x, int32_t y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
    void SetBit(int32_t x, int32_t y, bool on);
    // Any sample as a number, whatever the pixel type (bilevel: 0 or 1).
    double Value(int32_t x, int32_t y, int32_t component = 0) const;

    // Random bytes in every pixel row (float images get values from -300 to 300 with fractions,
    // 12-bit images values 0..4095).
    TestImage& FillRandom(uint32_t seed);
    // Every sample from a function of (x, y, component); bilevel: nonzero sets the bit.
    TestImage& Fill(const std::function<double(int32_t x, int32_t y, int32_t c)>& value);
    // Something like a photograph instead of noise: smooth shading, a bright disc with a soft rim,
    // a dark bar with hard edges and a little grain, on the 8-bit scale (wider grey types scaled
    // to their range, colour channels shaded apart; bilevel: the disc).
    TestImage& FillScene(uint32_t seed);

    // All pixel rows, for before/after comparisons.
    std::vector<uint8_t> Snapshot() const;
    // Whether every padding and guard byte still holds its pattern.
    ::testing::AssertionResult GuardsIntact() const;

    // Fault plans of the image library.
    void FailRow(int32_t imageRow) { TavImgSetFault(handle_, TAV_FAULT_ROW, imageRow); }
    void FailRowFetch(int32_t n) { TavImgSetFault(handle_, TAV_FAULT_ROW_FETCH, n); }
    void FailWorkingImage() { TavImgSetFault(handle_, TAV_FAULT_WORKING_IMAGE, 1); }

private:
    size_t Offset(int32_t x, int32_t component) const;
    uint8_t* base() { return memory_.data() + kGuard; }
    const uint8_t* base() const { return memory_.data() + kGuard; }

    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kPattern = 0xA5;
    int32_t type_, width_, height_;
    size_t rowBytes_, stride_;
    std::vector<uint8_t> memory_;
    TavImage handle_ = nullptr;
};

// Every byte of every pixel row the same in two images of one type and size: the first that
// differs, by row and byte, is named.
::testing::AssertionResult SamePixels(const TestImage& actual, const TestImage& expected);

// Pixels (as bytes of a snapshot) that differ between two snapshots of the same image, outside
// the inclusive rectangle; for bilevel images bit by bit.
::testing::AssertionResult SameOutside(const TestImage& image, const std::vector<uint8_t>& before,
                                       int32_t left, int32_t top, int32_t right, int32_t bottom);

}  // namespace tavtest
