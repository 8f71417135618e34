// bench_despeckle.cpp - TavDespeckle and TavDespeckleFull over 3 x 3, 5 x 5 and 7 x 7 windows
// against cv::medianBlur of the same size on the same pixels
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "bench_support.h"

namespace tavbench {
namespace {

// Threshold 0 replaces every pixel that differs from its median: a plain median filter inside
// the filtered band, the job cv::medianBlur does. A threshold of 20 (replacing only specks)
// shows the cost of the replacement rule itself.
constexpr int32_t kPlainMedian = 0;
constexpr int32_t kSpecksOnly = 20;

// A median filter changes what the next pass sees (and how often it replaces a pixel), so
// every pass starts from the original pixels.
template <int32_t kWindow, int32_t kThreshold = kPlainMedian>
void DespeckleTav(benchmark::State& state, Picture& picture)
{
    for (auto _ : state) {
        TavDespeckle(picture.image(), kWindow, kThreshold, nullptr);
        state.PauseTiming();
        picture.Restore();
        state.ResumeTiming();
    }
}

// The full-width form: medians of the 16-bit and float samples themselves (on the 8-bit types
// the same pass as TavDespeckle).
template <int32_t kWindow>
void DespeckleFullTav(benchmark::State& state, Picture& picture)
{
    for (auto _ : state) {
        TavDespeckleFull(picture.image(), kWindow, kPlainMedian, nullptr);
        state.PauseTiming();
        picture.Restore();
        state.ResumeTiming();
    }
}

// OpenCV writes into a second picture (in place it would copy the source first).
template <int32_t kWindow>
void DespeckleOpenCv(benchmark::State& state, Picture& picture)
{
    const cv::Mat mat = picture.Mat();
    cv::Mat filtered(mat.size(), mat.type());
    for (auto _ : state) cv::medianBlur(mat, filtered, kWindow);
}

// cv::medianBlur has no 16-bit or float median above 5 x 5; what it has for 7 x 7 is the
// histogram path of 8-bit pictures, run here on the picture's samples scaled to 8 bits.
void DespeckleOpenCvEightBit7(benchmark::State& state, Picture& picture)
{
    const cv::Mat mat = picture.Mat();
    cv::Mat bytes;
    mat.convertTo(bytes, CV_8U, mat.depth() == CV_16U ? 1.0 / 256 : 1.0);
    cv::Mat filtered(bytes.size(), bytes.type());
    for (auto _ : state) cv::medianBlur(bytes, filtered, 7);
}

// The cost per pixel at a quarter, half and the whole side of the pictures (1, 4 and 16
// megapixels at the default 4096), each picture made once for the run.
Picture& ScalingPicture(int32_t pixelType, int32_t side)
{
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Picture>> pictures;
    auto& picture = pictures[{pixelType, side}];
    if (!picture) picture = std::make_unique<Picture>(pixelType, side, side);
    return *picture;
}

void RegisterScaling(int32_t pixelType)
{
    for (int32_t divisor : {4, 2, 1}) {
        const int32_t side = std::max(PictureSide() / divisor, 7);
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        benchmark::RegisterBenchmark(Name("Scaling", pixelType, ("despeckle7-" + size).c_str()).c_str(),
                                     [pixelType, side](benchmark::State& state) {
                                         Picture& picture = ScalingPicture(pixelType, side);
                                         picture.Restore();
                                         DespeckleTav<7>(state, picture);
                                         CountPixels(state, picture.pixels());
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

template <int32_t kWindow>
void RegisterWindow()
{
    const std::string operation = "Despeckle" + std::to_string(kWindow);
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16, TAV_PIX_FLOAT, TAV_PIX_BILEVEL})
        Register(operation, type, "tav", DespeckleTav<kWindow>);
    Register(operation, TAV_PIX_GRAY8, "tav-threshold20", DespeckleTav<kWindow, kSpecksOnly>);
    for (int32_t type : {TAV_PIX_GRAY16, TAV_PIX_FLOAT})
        Register(operation, type, "tav-full", DespeckleFullTav<kWindow>);
    // cv::medianBlur takes 16-bit and float pictures only up to 5 x 5; at 7 x 7 their row
    // compares with its 8-bit path.
    Register(operation, TAV_PIX_GRAY8, "opencv", DespeckleOpenCv<kWindow>);
    Register(operation, TAV_PIX_RGB24, "opencv", DespeckleOpenCv<kWindow>);
    for (int32_t type : {TAV_PIX_GRAY16, TAV_PIX_FLOAT})
        Register(operation, type, "opencv",
                 kWindow <= 5 ? DespeckleOpenCv<kWindow> : DespeckleOpenCvEightBit7);
}

const bool registered = [] {
    RegisterWindow<3>();
    RegisterWindow<5>();
    RegisterWindow<7>();
    RegisterScaling(TAV_PIX_GRAY8);
    return true;
}();

}  // namespace
}  // namespace tavbench
