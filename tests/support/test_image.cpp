// test_image.cpp - guarded test images
#include "test_image.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tavtest {

// Test images live in memory the test owns, laid out as guard bytes, rows with padding, and guard
// bytes again. The constructor fills all of it with a pattern, clears the pixel bytes and wraps
// them as a library image; the fill functions write pixel bytes only, so the destructor can tell a
// stray write by a broken pattern. Bilevel pixels have no whole byte of their own, so the code
// handles them bit by bit. Snapshots leave out the padding, and SameOutside relies on that packed
// layout.
int32_t BytesPerPixel(int32_t pixelType)
{
    switch (pixelType) {
    case TAV_PIX_BILEVEL: return 0;
    case TAV_PIX_RGB24: return 3;
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return 2;
    case TAV_PIX_FLOAT: return 4;
    default: return 1;
    }
}

size_t RowBytes(int32_t pixelType, int32_t width)
{
    // Rounded up to whole bytes: 9 pixels take (9 + 7) / 8 = 2.
    if (pixelType == TAV_PIX_BILEVEL) return (static_cast<size_t>(width) + 7) / 8;
    return static_cast<size_t>(width) * BytesPerPixel(pixelType);
}

const char* PixelTypeName(int32_t pixelType)
{
    static const char* const names[] = {"Bilevel", "Gray8", "Pal8",   "Rgb24",
                                        "Gray12",  "Float", "Gray16", "Type7"};
    // The table is indexed by the type's value; the bounds test keeps other values from reading
    // past it.
    return pixelType >= 0 && pixelType < 8 ? names[pixelType] : "Unknown";
}

TestImage::TestImage(int32_t pixelType, int32_t width, int32_t height)
    : type_(pixelType), width_(width), height_(height), rowBytes_(RowBytes(pixelType, width))
{
    // 13 bytes of padding after each row, rounded so rows stay aligned for their samples.
    stride_ = (rowBytes_ + 13 + 3) / 4 * 4;
    // Padding comes to 13 to 16 bytes. An RGB24 row of 7 pixels has 21 bytes and stride 37 / 4 * 4
    // = 36, so 15 of padding; five such rows need 128 + 180 = 308 bytes.
    memory_.assign(2 * kGuard + stride_ * static_cast<size_t>(height), kPattern);
    for (int32_t y = 0; y < height; ++y) std::memset(Row(y), 0, rowBytes_);
    // The image points into memory_, which must not be resized while the handle lives.
    handle_ = TavImgWrap(pixelType, width, height, base(), static_cast<intptr_t>(stride_));
    // EXPECT rather than ASSERT, since ASSERT returns from the function and a constructor does not
    // allow that.
    EXPECT_NE(handle_, nullptr) << "TavImgWrap refused " << PixelTypeName(pixelType) << " " << width << "x"
                                << height;
}

TestImage::~TestImage()
{
    EXPECT_TRUE(GuardsIntact()) << PixelTypeName(type_) << " " << width_ << "x" << height_;
    TavImgDestroy(handle_);
}

TestImage& TestImage::SetRoi(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    EXPECT_EQ(TavImgSetRoi(handle_, left, top, right, bottom), TAV_OK);
    return *this;
}

size_t TestImage::Offset(int32_t x, int32_t component) const
{
    // Component 2 of RGB24 pixel 4 is at 4 x 3 + 2 = 14. For bilevel the x part vanishes, so use
    // Bit and SetBit there.
    return static_cast<size_t>(x) * BytesPerPixel(type_) + component;
}

void TestImage::SetBit(int32_t x, int32_t y, bool on)
{
    // The leftmost pixel is the high bit: x = 10 is byte 1, mask 0x20.
    uint8_t mask = static_cast<uint8_t>(0x80u >> (x % 8));
    if (on)
        Row(y)[x / 8] |= mask;
    else
        Row(y)[x / 8] &= static_cast<uint8_t>(~mask);
}

TestImage& TestImage::FillRandom(uint32_t seed)
{
    std::mt19937 random(seed);
    for (int32_t y = 0; y < height_; ++y) {
        uint8_t* row = Row(y);
        if (type_ == TAV_PIX_FLOAT) {
            // Reaches beyond 0..255 on both sides, so limiting at either end gets exercised.
            std::uniform_real_distribution<float> value(-300.0f, 300.0f);
            for (int32_t x = 0; x < width_; ++x) Set<float>(x, y, value(random));
        } else if (type_ == TAV_PIX_GRAY12) {
            // Masked to 12 bits; plain random bytes would also set the upper four bits of the
            // sample.
            for (int32_t x = 0; x < width_; ++x)
                Set<uint16_t>(x, y, static_cast<uint16_t>(random() & 0x0FFF));
        } else {
            for (size_t i = 0; i < rowBytes_; ++i) row[i] = static_cast<uint8_t>(random());
        }
    }
    return *this;
}

TestImage& TestImage::Fill(const std::function<double(int32_t, int32_t, int32_t)>& value)
{
    const int32_t components = type_ == TAV_PIX_RGB24 ? 3 : 1;
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            for (int32_t c = 0; c < components; ++c) {
                // Called row by row, left to right, components innermost. FillScene draws random
                // numbers in its callback, so changing this order changes its images.
                const double v = value(x, y, c);
                switch (type_) {
                case TAV_PIX_BILEVEL: SetBit(x, y, v != 0); break;
                case TAV_PIX_GRAY12:
                // The cast drops fractions, and a value outside the sample type's range is
                // undefined behaviour, so the callback must stay within it.
                case TAV_PIX_GRAY16: Set<uint16_t>(x, y, static_cast<uint16_t>(v)); break;
                case TAV_PIX_FLOAT: Set<float>(x, y, static_cast<float>(v)); break;
                default: Set<uint8_t>(x, y, static_cast<uint8_t>(v), c); break;
                }
            }
        }
    }
    return *this;
}

double TestImage::Value(int32_t x, int32_t y, int32_t component) const
{
    switch (type_) {
    case TAV_PIX_BILEVEL: return Bit(x, y);
    case TAV_PIX_GRAY12:
    case TAV_PIX_GRAY16: return Get<uint16_t>(x, y);
    case TAV_PIX_FLOAT: return Get<float>(x, y);
    default: return Get<uint8_t>(x, y, component);
    }
}

TestImage& TestImage::FillScene(uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> grain(-6.0, 6.0);
    // Stretches 0..255 over the type's range: 100 becomes 1606 in 12 bits and 25700 in 16.
    const double scale = type_ == TAV_PIX_GRAY12   ? 4095.0 / 255
                         : type_ == TAV_PIX_GRAY16 ? 65535.0 / 255
                                                   : 1.0;
    const double cx = width_ * 0.6, cy = height_ * 0.4, radius = std::min(width_, height_) * 0.3;
    // Both ends are included, so the bar is four columns wide: 8 to 11 at width 40.
    const int32_t barLeft = width_ / 5, barRight = barLeft + 3;
    return Fill([&](int32_t x, int32_t y, int32_t c) {
        double v = 90 + 50 * std::sin(x / 7.0 + c) * std::cos(y / 11.0 - c);
        const double outside = std::hypot(x - cx, y - cy) - radius;  // soft rim two pixels wide
        // Adds the full 80 from one pixel inside the rim, 40 on it and nothing from one pixel
        // outside.
        v += 80 * std::clamp(0.5 - outside / 2, 0.0, 1.0);
        if (x >= barLeft && x <= barRight) v -= 60;
        v += grain(random);
        if (type_ == TAV_PIX_BILEVEL) return outside < 0 ? 1.0 : 0.0;
        // Shading, bar and grain together can fall to 90 - 50 - 60 - 6 = -26, so without the clamp
        // an unsigned sample could get a negative value.
        return std::round(std::clamp(v, 0.0, 255.0) * scale);
    });
}

std::vector<uint8_t> TestImage::Snapshot() const
{
    std::vector<uint8_t> pixels;
    pixels.reserve(rowBytes_ * height_);
    // Rows are joined without padding, so row y starts at y * rowBytes_.
    for (int32_t y = 0; y < height_; ++y) pixels.insert(pixels.end(), Row(y), Row(y) + rowBytes_);
    return pixels;
}

::testing::AssertionResult TestImage::GuardsIntact() const
{
    // Offsets count from the first pixel row, so a negative one lies in the leading guard.
    auto bad = [&](size_t at) {
        return ::testing::AssertionFailure()
               << "guard byte at offset " << static_cast<long>(at) - static_cast<long>(kGuard)
               << " from the first row was written";
    };
    for (size_t i = 0; i < kGuard; ++i)
        if (memory_[i] != kPattern) return bad(i);
    for (int32_t y = 0; y < height_; ++y) {
        size_t start = kGuard + static_cast<size_t>(y) * stride_;
        // Starts just past the row's pixels, where a kernel that overruns its row writes first.
        for (size_t i = start + rowBytes_; i < start + stride_; ++i)
            if (memory_[i] != kPattern) return bad(i);
    }
    for (size_t i = memory_.size() - kGuard; i < memory_.size(); ++i)
        if (memory_[i] != kPattern) return bad(i);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameOutside(const TestImage& image, const std::vector<uint8_t>& before,
                                       int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    const size_t rowBytes = image.rowBytes();
    const int32_t bpp = BytesPerPixel(image.type());
    for (int32_t y = 0; y < image.height(); ++y) {
        const uint8_t* now = image.Row(y);
        const uint8_t* was = before.data() + static_cast<size_t>(y) * rowBytes;
        for (int32_t x = 0; x < image.width(); ++x) {
            if (x >= left && x <= right && y >= top && y <= bottom) continue;
            bool same;
            if (image.type() == TAV_PIX_BILEVEL) {
                // Compared by bit because one byte can hold pixels on both sides of the region's
                // edge; a byte compare would blame the outer ones for permitted changes.
                const int shift = 7 - x % 8;
                same = ((now[x / 8] >> shift) & 1) == ((was[x / 8] >> shift) & 1);
            } else {
                same = std::memcmp(now + x * bpp, was + x * bpp, bpp) == 0;
            }
            if (!same)
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") outside the region changed";
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SamePixels(const TestImage& actual, const TestImage& expected)
{
    for (int32_t y = 0; y < actual.height(); ++y) {
        // Padding is left out. In a bilevel row the unused bits of the last byte do count, so they
        // must match too.
        for (size_t i = 0; i < actual.rowBytes(); ++i) {
            if (actual.Row(y)[i] != expected.Row(y)[i])
                return ::testing::AssertionFailure()
                       << "row " << y << " byte " << i << ": " << int{actual.Row(y)[i]} << ", expected "
                       << int{expected.Row(y)[i]};
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tavtest
