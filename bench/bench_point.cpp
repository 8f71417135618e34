// bench_point.cpp - the point operations against OpenCV on the same pixels
#include <opencv2/core.hpp>

#include "bench_support.h"

namespace tavbench {
namespace {

void InvertTav(benchmark::State& state, Picture& picture)
{
    for (auto _ : state) TavInvert(picture.image(), 1, 1, 1, nullptr);
}

void InvertOpenCv(benchmark::State& state, Picture& picture)
{
    cv::Mat mat = picture.Mat();
    for (auto _ : state) cv::bitwise_not(mat, mat);
}

const bool registered = [] {
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16, TAV_PIX_FLOAT, TAV_PIX_BILEVEL})
        Register("Invert", type, "tav", InvertTav);
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16})
        Register("Invert", type, "opencv", InvertOpenCv);
    return true;
}();

}  // namespace
}  // namespace tavbench
