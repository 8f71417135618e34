// bench_regions.cpp - operations on small regions of a large picture, as a brush, a selection or
// a viewer's tile calls them: 32 x 32 and 256 x 256 regions in the middle of the picture, against
// OpenCV on a Mat ROI of the same pixels. The figure to read is the time a call takes: nothing in
// it should grow with the picture rather than with the region.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>
#include <string>

#include "bench_support.h"

namespace tavbench {
namespace {

constexpr int32_t kStrength = 5;
constexpr int32_t kBlock = 8;

// The region of `side` x `side` pixels in the middle of the picture, for both libraries: the
// image library's region of interest, and OpenCV's ROI of the same pixels.
struct Region {
    int32_t left, top, side;
    cv::Rect Rect() const { return cv::Rect(left, top, side, side); }
};

Region MiddleOf(int32_t pictureSide, int32_t side)
{
    const int32_t corner = (pictureSide - side) / 2;
    return Region{corner, corner, side};
}

// Each body runs its call on the same region over and over: a sharpened or despeckled region
// is filtered again, which costs what the first pass cost.
void InvertTav(TavImage image, const Region&)
{
    TavInvert(image, 1, 1, 1, nullptr);
}
void InvertOpenCv(cv::Mat& roi, const Region&)
{
    cv::bitwise_not(roi, roi);
}

// Two channels of three (a colour picture only): a pattern that repeats every three bytes.
void InvertChannelsTav(TavImage image, const Region&)
{
    TavInvert(image, 1, 0, 1, nullptr);
}
void InvertChannelsOpenCv(cv::Mat& roi, const Region&)
{
    cv::bitwise_xor(roi, cv::Scalar(255, 0, 255), roi);
}

void SharpenTav(TavImage image, const Region&)
{
    TavSharpen(image, kStrength, nullptr);
}
void SharpenOpenCv(cv::Mat& roi, const Region&)
{
    // ((19 - s) c - neighbours) / (11 - s); the ROI's neighbours outside it are read, as ours are.
    static const cv::Mat kernel = [] {
        cv::Mat k(3, 3, CV_32F, cv::Scalar(-1.0f / (11 - kStrength)));
        k.at<float>(1, 1) = static_cast<float>(19 - kStrength) / (11 - kStrength);
        return k;
    }();
    cv::filter2D(roi, roi, -1, kernel);
}

void DespeckleTav(TavImage image, const Region&)
{
    TavDespeckle(image, 3, 0, nullptr);
}
void DespeckleOpenCv(cv::Mat& roi, const Region&)
{
    cv::medianBlur(roi, roi, 3);
}

void PixelizeTav(TavImage image, const Region&)
{
    TavPixelize(image, 1, 1, 1, kBlock, kBlock, nullptr);
}
void PixelizeOpenCv(cv::Mat& roi, const Region& region)
{
    cv::Mat blocks(region.side / kBlock, region.side / kBlock, roi.type());
    cv::resize(roi, blocks, blocks.size(), 0, 0, cv::INTER_AREA);
    cv::resize(blocks, roi, roi.size(), 0, 0, cv::INTER_NEAREST);
}

using TavBody = void (*)(TavImage, const Region&);
using OpenCvBody = void (*)(cv::Mat&, const Region&);

struct Operation {
    const char* name;
    TavBody tav;
    OpenCvBody opencv;
    bool colourOnly;
};

constexpr Operation kOperations[] = {
    {"Invert", InvertTav, InvertOpenCv, false},
    {"InvertChannels", InvertChannelsTav, InvertChannelsOpenCv, true},
    {"Sharpen", SharpenTav, SharpenOpenCv, false},
    {"Despeckle3", DespeckleTav, DespeckleOpenCv, false},
    {"Pixelize8", PixelizeTav, PixelizeOpenCv, false},
};

// One shared picture a type, as the other families' (making one takes long); its region of
// interest is set for the benchmark and put back to the whole picture after it.
Picture& PictureOf(int32_t type)
{
    static std::unique_ptr<Picture> pictures[8];
    auto& picture = pictures[type & 7];
    if (!picture) picture = std::make_unique<Picture>(type, PictureSide(), PictureSide(), 3);
    return *picture;
}

void RegisterRow(const Operation& operation, int32_t type, int32_t side)
{
    const std::string name = std::string("Region") + std::to_string(side) + " (" + operation.name + ")";
    const auto count = [side](benchmark::State& state) { CountPixels(state, int64_t{side} * side); };
    benchmark::RegisterBenchmark(Name(name, type, "tav").c_str(),
                                 [=](benchmark::State& state) {
                                     Picture& picture = PictureOf(type);
                                     const Region region = MiddleOf(PictureSide(), side);
                                     TavImgSetRoi(picture.image(), region.left, region.top,
                                                  region.left + side - 1, region.top + side - 1);
                                     for (auto _ : state) operation.tav(picture.image(), region);
                                     TavImgSetRoi(picture.image(), 0, 0, PictureSide() - 1,
                                                  PictureSide() - 1);
                                     count(state);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(Name(name, type, "opencv").c_str(),
                                 [=](benchmark::State& state) {
                                     Picture& picture = PictureOf(type);
                                     const Region region = MiddleOf(PictureSide(), side);
                                     cv::Mat roi = picture.Mat()(region.Rect());
                                     for (auto _ : state) operation.opencv(roi, region);
                                     count(state);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

const bool registered = [] {
    for (int32_t side : {32, 256}) {
        if (side > PictureSide()) continue;
        for (const Operation& operation : kOperations)
            for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24})
                if (type == TAV_PIX_RGB24 || !operation.colourOnly) RegisterRow(operation, type, side);
    }
    return true;
}();

}  // namespace
}  // namespace tavbench
