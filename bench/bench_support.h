// bench_support.h - what every benchmark shares: realistic test pictures held by the image
// library, OpenCV views of the same pixels, and the size and naming conventions the report reads
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tavenh32.h"

namespace tavbench {

// The side of the square pictures: 4096, or TAV_BENCH_SIZE (CI runs a tiny one).
int32_t PictureSide();

// A picture of smooth gradients plus noise (fixed seed), created with TavImgCreate, with a copy
// of its pixels to put them back between iterations of operations that change them.
class Picture {
public:
    Picture(int32_t pixelType, int32_t width, int32_t height, uint32_t seed = 1);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    TavImage image() const { return image_; }
    int32_t type() const { return type_; }
    int64_t pixels() const { return int64_t{width_} * height_; }
    size_t bytes() const { return rowBytes_ * static_cast<size_t>(height_); }

    // OpenCV's view of the same pixels (8UC1, 8UC3, 16UC1 or 32FC1; bilevel and palette have none).
    cv::Mat Mat() const;
    // Puts the original pixels back (outside the timed part: call between PauseTiming and
    // ResumeTiming).
    void Restore();

private:
    int32_t type_, width_, height_;
    size_t rowBytes_;
    TavImage image_;
    std::vector<uint8_t> original_;
};

// Names are OPERATION/TYPE/IMPLEMENTATION ("Invert/Gray8/tav", ".../opencv"); the report pairs
// the implementations of one operation and type, and divides by "Memcpy/TYPE/memcpy".
std::string Name(const std::string& operation, int32_t pixelType, const char* implementation);
const char* TypeName(int32_t pixelType);

// Counts megapixels: the report reads items_per_second.
void CountPixels(benchmark::State& state, int64_t pixels);

// Registers OPERATION/TYPE/IMPLEMENTATION running `body(state, picture)` on a fresh picture of the
// type, with real time measured and the pixels counted.
void Register(const std::string& operation, int32_t pixelType, const char* implementation,
              void (*body)(benchmark::State&, Picture&));

}  // namespace tavbench
