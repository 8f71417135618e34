// bench_pixelize.cpp - TavPixelize with 8 x 8 blocks against OpenCV's block means on the same
// pixels: cv::resize to an eighth with INTER_AREA, and back with INTER_NEAREST
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"

namespace tavbench {
namespace {

constexpr int32_t kBlock = 8;

void PixelizeTav(benchmark::State& state, Picture& picture)
{
    for (auto _ : state) TavPixelize(picture.image(), 1, 1, 1, kBlock, kBlock, nullptr);
}

// A palette block's search ends early on an exact match, which every block of an already
// pixelised picture is: each pass starts from the original pixels.
void PixelizeTavRestored(benchmark::State& state, Picture& picture)
{
    for (auto _ : state) {
        TavPixelize(picture.image(), 1, 1, 1, kBlock, kBlock, nullptr);
        state.PauseTiming();
        picture.Restore();
        state.ResumeTiming();
    }
}

void PixelizeOpenCv(benchmark::State& state, Picture& picture)
{
    cv::Mat mat = picture.Mat();
    cv::Mat blocks(mat.rows / kBlock, mat.cols / kBlock, mat.type());
    for (auto _ : state) {
        cv::resize(mat, blocks, blocks.size(), 0, 0, cv::INTER_AREA);
        cv::resize(blocks, mat, mat.size(), 0, 0, cv::INTER_NEAREST);
    }
}

// The cost per pixel at a quarter, half and the whole side of the pictures (1, 4 and 16
// megapixels at the default 4096), beside memcpy of the same bytes; each picture is made once
// for the run.
Picture& ScalingPicture(int32_t pixelType, int32_t side)
{
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Picture>> pictures;
    auto& picture = pictures[{pixelType, side}];
    if (!picture) picture = std::make_unique<Picture>(pixelType, side, side);
    return *picture;
}

// Copying the picture's bytes, the roofline at the same size.
void CopyPicture(benchmark::State& state, Picture& picture)
{
    std::vector<uint8_t> source(picture.bytes(), 1), target(picture.bytes());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
}

void RegisterScaling(int32_t pixelType)
{
    for (int32_t divisor : {4, 2, 1}) {
        const int32_t side = std::max(PictureSide() / divisor, kBlock);
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        for (auto [what, body] : {std::pair{"pixelize-", &PixelizeTav}, std::pair{"memcpy-", &CopyPicture}}) {
            benchmark::RegisterBenchmark(Name("Scaling", pixelType, (what + size).c_str()).c_str(),
                                         [pixelType, side, body = body](benchmark::State& state) {
                                             Picture& picture = ScalingPicture(pixelType, side);
                                             body(state, picture);
                                             CountPixels(state, picture.pixels());
                                         })
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

const bool registered = [] {
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16, TAV_PIX_FLOAT, TAV_PIX_BILEVEL})
        Register("Pixelize", type, "tav", PixelizeTav);
    Register("Pixelize", TAV_PIX_PAL8, "tav", PixelizeTavRestored);
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16, TAV_PIX_FLOAT})
        Register("Pixelize", type, "opencv", PixelizeOpenCv);
    RegisterScaling(TAV_PIX_GRAY8);
    return true;
}();

}  // namespace
}  // namespace tavbench
