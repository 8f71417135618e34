// bench_filter.cpp - the neighbourhood filters against OpenCV on the same pixels: sharpen and
// blur against cv::filter2D with the same kernel and divisor, Sobel against OpenCV's four passes,
// the kernel filters against cv::filter2D with the same kernel (negated, or with the offset as
// its delta, so that OpenCV computes the same mapping), and sharpen at three sizes
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench_support.h"

namespace tavbench {
namespace {

// Repeated filtering drifts the picture (blur flattens it, sharpen saturates it), so every
// iteration starts from the original pixels, for both implementations alike.
template <typename Call>
void EachFromTheOriginal(benchmark::State& state, Picture& picture, Call call)
{
    for (auto _ : state) {
        state.PauseTiming();
        picture.Restore();
        state.ResumeTiming();
        call();
    }
}

constexpr int32_t kStrength = 5;

// The top of the pixel range and its middle, as the filters map into it. The picture's float
// range is that of its pixels, 0..255.
double TopOf(int32_t type)
{
    return type == TAV_PIX_GRAY16 ? 65535.0 : 255.0;
}
double MiddleOf(int32_t type)
{
    return type == TAV_PIX_GRAY16 ? 32768.0 : type == TAV_PIX_FLOAT ? 127.5 : 128.0;
}

cv::Mat KernelOf(std::initializer_list<float> weights, float scale = 1.0f)
{
    cv::Mat kernel(3, 3, CV_32F);
    auto* k = kernel.ptr<float>();
    for (float w : weights) *k++ = w * scale;
    return kernel;
}

// The kernels at strength 5: sharpen ((19 - s) c - neighbours) / (11 - s), blur ((10 - s) c +
// neighbours) / (18 - s), Laplace, compass north and horizontal lines.
const cv::Mat& SharpenKernel()
{
    static const cv::Mat k =
        KernelOf({-1, -1, -1, -1, 19 - kStrength, -1, -1, -1, -1}, 1.0f / (11 - kStrength));
    return k;
}
const cv::Mat& BlurKernel()
{
    static const cv::Mat k = KernelOf({1, 1, 1, 1, 10 - kStrength, 1, 1, 1, 1}, 1.0f / (18 - kStrength));
    return k;
}
// Inverted kinds (top - response): the negated kernel with the top as delta.
const cv::Mat& NegatedLaplaceKernel()
{
    static const cv::Mat k = KernelOf({1, 1, 1, 1, -8, 1, 1, 1, 1});
    return k;
}
const cv::Mat& NegatedLinesHorzKernel()
{
    static const cv::Mat k = KernelOf({-1, -1, -1, 2, 2, 2, -1, -1, -1});
    return k;
}
// Offset kinds (response + middle): the kernel with the middle as delta.
const cv::Mat& CompassNKernel()
{
    static const cv::Mat k = KernelOf({5, 5, 5, -3, 0, -3, -3, -3, -3});
    return k;
}

void FilterWith(Picture& picture, const cv::Mat& kernel, double delta)
{
    cv::Mat mat = picture.Mat();
    cv::filter2D(mat, mat, -1, kernel, cv::Point(-1, -1), delta);
}

void SharpenTav(benchmark::State& state, Picture& picture)
{
    EachFromTheOriginal(state, picture, [&] { TavSharpen(picture.image(), kStrength, nullptr); });
}
void SharpenOpenCv(benchmark::State& state, Picture& picture)
{
    EachFromTheOriginal(state, picture, [&] { FilterWith(picture, SharpenKernel(), 0); });
}
void BlurTav(benchmark::State& state, Picture& picture)
{
    EachFromTheOriginal(state, picture, [&] { TavBlur(picture.image(), kStrength, nullptr); });
}
void BlurOpenCv(benchmark::State& state, Picture& picture)
{
    EachFromTheOriginal(state, picture, [&] { FilterWith(picture, BlurKernel(), 0); });
}

template <int32_t kFilterId>
void FilterTav(benchmark::State& state, Picture& picture)
{
    EachFromTheOriginal(state, picture, [&] { TavFilter(picture.image(), kFilterId, nullptr); });
}
// The same call on a float picture whose application keeps its float range (0..255, the
// pixels' own) and sets it on the image: the call then reads it rather than having the image
// library compute it from every pixel.
template <void (*kBody)(benchmark::State&, Picture&)>
void WithRangeSet(benchmark::State& state, Picture& picture)
{
    double range[2] = {0.0, 255.0};
    TavImgAttribute(picture.image(), TAV_ATTR_SET_FLOAT_RANGE, 0, 0, range);
    kBody(state, picture);
    TavImgAttribute(picture.image(), TAV_ATTR_SET_FLOAT_RANGE, 0, 0, nullptr);  // computed again
}

void LaplaceOpenCv(benchmark::State& state, Picture& picture)
{
    const double top = TopOf(picture.type());
    EachFromTheOriginal(state, picture, [&] { FilterWith(picture, NegatedLaplaceKernel(), top); });
}
void CompassNOpenCv(benchmark::State& state, Picture& picture)
{
    const double middle = MiddleOf(picture.type());
    EachFromTheOriginal(state, picture, [&] { FilterWith(picture, CompassNKernel(), middle); });
}
void LinesHorzOpenCv(benchmark::State& state, Picture& picture)
{
    const double top = TopOf(picture.type());
    EachFromTheOriginal(state, picture, [&] { FilterWith(picture, NegatedLinesHorzKernel(), top); });
}

// OpenCV's Sobel magnitude: both derivatives, their absolute values, their sum. 8-bit pictures
// go through 16-bit derivatives and convertScaleAbs; wider samples through float derivatives.
void SobelOpenCv(benchmark::State& state, Picture& picture)
{
    cv::Mat mat = picture.Mat();
    cv::Mat dx, dy, ax, ay;
    if (mat.depth() == CV_8U) {
        EachFromTheOriginal(state, picture, [&] {
            cv::Sobel(mat, dx, CV_16S, 1, 0);
            cv::Sobel(mat, dy, CV_16S, 0, 1);
            cv::convertScaleAbs(dx, ax);
            cv::convertScaleAbs(dy, ay);
            cv::add(ax, ay, mat);
        });
    } else {
        EachFromTheOriginal(state, picture, [&] {
            cv::Sobel(mat, dx, CV_32F, 1, 0);
            cv::Sobel(mat, dy, CV_32F, 0, 1);
            cv::absdiff(dx, cv::Scalar::all(0), ax);
            cv::absdiff(dy, cv::Scalar::all(0), ay);
            cv::add(ax, ay, mat, cv::noArray(), mat.depth());
        });
    }
}

// Sharpen on 8-bit pictures of a quarter, half and the full side (1, 4 and 16 megapixels at
// the default 4096): the cost per pixel should not grow with the picture.
void RegisterScaling()
{
    for (int32_t divisor : {4, 2, 1}) {
        const int32_t side = PictureSide() / divisor;
        const std::string implementation = "sharpen-" + std::to_string(side);
        benchmark::RegisterBenchmark(
            Name("Scaling", TAV_PIX_GRAY8, implementation.c_str()).c_str(),
            [side](benchmark::State& state) {
                static std::unique_ptr<Picture> pictures[3];
                auto& picture = pictures[side == PictureSide() ? 0 : side == PictureSide() / 2 ? 1 : 2];
                if (!picture) picture = std::make_unique<Picture>(TAV_PIX_GRAY8, side, side);
                SharpenTav(state, *picture);
                CountPixels(state, picture->pixels());
            })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

const bool registered = [] {
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16, TAV_PIX_FLOAT}) {
        Register("Sharpen", type, "tav", SharpenTav);
        Register("Sharpen", type, "opencv", SharpenOpenCv);
        Register("Blur", type, "tav", BlurTav);
        Register("Blur", type, "opencv", BlurOpenCv);
        Register("Sobel", type, "tav", FilterTav<TAV_FILTER_SOBEL>);
        Register("Sobel", type, "opencv", SobelOpenCv);
        Register("Laplace", type, "tav", FilterTav<TAV_FILTER_LAPLACE>);
        Register("Laplace", type, "opencv", LaplaceOpenCv);
        Register("CompassN", type, "tav", FilterTav<TAV_FILTER_COMPASS_N>);
        Register("CompassN", type, "opencv", CompassNOpenCv);
        Register("LinesHorz", type, "tav", FilterTav<TAV_FILTER_LINES_HORZ>);
        Register("LinesHorz", type, "opencv", LinesHorzOpenCv);
        Register("Lines", type, "tav", FilterTav<TAV_FILTER_LINES>);
    }
    Register("Sharpen", TAV_PIX_FLOAT, "tav-range", WithRangeSet<SharpenTav>);
    Register("Laplace", TAV_PIX_FLOAT, "tav-range", WithRangeSet<FilterTav<TAV_FILTER_LAPLACE>>);
    RegisterScaling();
    return true;
}();

}  // namespace
}  // namespace tavbench
