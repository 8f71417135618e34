// bench_point.cpp - the point operations against OpenCV on the same pixels: invert, posterize,
// lookup-table application, histogram equalisation, and the family's scaling row
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>
#include <string>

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

// Two channels of three: a pattern that repeats every three bytes.
void InvertChannelsTav(benchmark::State& state, Picture& picture)
{
    for (auto _ : state) TavInvert(picture.image(), 1, 0, 1, nullptr);
}
void InvertChannelsOpenCv(benchmark::State& state, Picture& picture)
{
    cv::Mat mat = picture.Mat();
    for (auto _ : state) cv::bitwise_xor(mat, cv::Scalar(255, 0, 255), mat);
}

// The full-width complement: 65535 - v, which cv::bitwise_not and cv::subtract both compute on
// 16-bit samples, and (minimum + maximum) - v on floats, which cv::subtract computes.
// A float image whose range the application has not set has it computed from its pixels at
// every query, a pass over the image of its own: the rows set it once, as an application that
// knows its range does, so the operation and its peer do the same work.
void FixFloatRange(Picture& picture)
{
    if (picture.type() != TAV_PIX_FLOAT) return;
    double range[2] = {0, 0};
    TavImgAttribute(picture.image(), TAV_ATTR_FLOAT_RANGE, 0, 0, range);
    TavImgAttribute(picture.image(), TAV_ATTR_SET_FLOAT_RANGE, 0, 0, range);
}

void InvertFullTav(benchmark::State& state, Picture& picture)
{
    FixFloatRange(picture);
    for (auto _ : state) TavInvertFull(picture.image(), 1, 1, 1, nullptr);
}

void InvertSubtractOpenCv(benchmark::State& state, Picture& picture)
{
    double range[2] = {0, 65535};
    if (picture.type() == TAV_PIX_FLOAT) TavImgAttribute(picture.image(), TAV_ATTR_FLOAT_RANGE, 0, 0, range);
    cv::Mat mat = picture.Mat();
    const cv::Scalar sum(range[0] + range[1]);
    for (auto _ : state) cv::subtract(sum, mat, mat);
}

// Posterize to 3 bits: the table cv::LUT gets is the posterised level of every byte, the kept
// bits repeated down the byte.
constexpr int32_t kPosterizeBits = 3;

cv::Mat PosterizeTable()
{
    cv::Mat table(1, 256, CV_8UC1);
    const unsigned mask = 0xFFu << (8 - kPosterizeBits) & 0xFFu;
    for (unsigned s = 0; s < 256; ++s) {
        unsigned level = 0;
        for (unsigned shift = 0; shift < 8; shift += kPosterizeBits) level |= (s & mask) >> shift;
        table.at<uint8_t>(0, static_cast<int>(s)) = static_cast<uint8_t>(level);
    }
    return table;
}

void PosterizeTav(benchmark::State& state, Picture& picture)
{
    for (auto _ : state) TavPosterize(picture.image(), 1, 1, 1, kPosterizeBits, nullptr);
}

void PosterizeFullTav(benchmark::State& state, Picture& picture)
{
    FixFloatRange(picture);
    for (auto _ : state) TavPosterizeFull(picture.image(), 1, 1, 1, kPosterizeBits, nullptr);
}

void PosterizeOpenCv(benchmark::State& state, Picture& picture)
{
    cv::Mat mat = picture.Mat();
    const cv::Mat table = PosterizeTable();
    for (auto _ : state) cv::LUT(mat, table, mat);
}

// A display table that brightens and stretches the levels, as an application sets one.
void SetDisplayTable(TavImage image)
{
    TavLutRecord* record = nullptr;
    TavImgAttribute(image, TAV_ATTR_LUT_RECORD, 0, 0, &record);
    record->brightness = 56;
    record->contrast = 52;
}

void LutApplyTav(benchmark::State& state, Picture& picture)
{
    for (auto _ : state) {
        // TavLutApply resets the table it applied; setting it again is two stores.
        SetDisplayTable(picture.image());
        TavLutApply(picture.image(), nullptr);
    }
}

void LutApplyOpenCv(benchmark::State& state, Picture& picture)
{
    SetDisplayTable(picture.image());
    uint8_t mapping[768];
    TavImgAttribute(picture.image(), TAV_ATTR_LUT_TABLES, 0, 0, mapping);
    TavImgAttribute(picture.image(), TAV_ATTR_LUT_RESET, 0, 0, nullptr);
    // The image library gives one table for all three components: cv::LUT's faster form, one
    // table for every channel, does the same job.
    const bool one =
        std::memcmp(mapping, mapping + 256, 256) == 0 && std::memcmp(mapping, mapping + 512, 256) == 0;
    cv::Mat mat = picture.Mat();
    const int channels = one ? 1 : mat.channels();
    cv::Mat table(1, 256, CV_8UC(channels));
    for (int i = 0; i < 256; ++i)
        for (int k = 0; k < channels; ++k) table.ptr<uint8_t>()[channels * i + k] = mapping[256 * k + i];
    for (auto _ : state) cv::LUT(mat, table, mat);
}

// Equalisation changes the histogram the next one starts from: every iteration starts from the
// original pixels.
void HistEqTav(benchmark::State& state, Picture& picture)
{
    for (auto _ : state) {
        state.PauseTiming();
        picture.Restore();
        state.ResumeTiming();
        TavHistEq(picture.image(), TAV_HISTEQ_UNIFORM);
        TavLutApply(picture.image(), nullptr);
    }
}

void HistEqOpenCv(benchmark::State& state, Picture& picture)
{
    cv::Mat mat = picture.Mat();
    for (auto _ : state) {
        state.PauseTiming();
        picture.Restore();
        state.ResumeTiming();
        cv::equalizeHist(mat, mat);
    }
}

// The cost per pixel across sizes: posterize on grey pictures of a quarter, half and the whole
// side (1, 4 and 16 megapixels at the default 4096), named apart from the other families'
// scaling rows.
void RegisterScaling()
{
    static std::unique_ptr<Picture> pictures[3];
    for (int i = 0; i < 3; ++i) {
        const int32_t side = PictureSide() >> (2 - i);
        const std::string implementation = "tav-" + std::to_string(side);
        benchmark::RegisterBenchmark(Name("ScalingPosterize", TAV_PIX_GRAY8, implementation.c_str()).c_str(),
                                     [i, side](benchmark::State& state) {
                                         auto& picture = pictures[i];
                                         if (!picture)
                                             picture = std::make_unique<Picture>(TAV_PIX_GRAY8, side, side);
                                         PosterizeTav(state, *picture);
                                         CountPixels(state, picture->pixels());
                                     })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
}

const bool registered = [] {
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16, TAV_PIX_FLOAT, TAV_PIX_BILEVEL})
        Register("Invert", type, "tav", InvertTav);
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16})
        Register("Invert", type, "opencv", InvertOpenCv);
    Register("InvertChannels", TAV_PIX_RGB24, "tav", InvertChannelsTav);
    Register("InvertChannels", TAV_PIX_RGB24, "opencv", InvertChannelsOpenCv);

    // The full-width forms: against cv::bitwise_not, and against cv::subtract from the range's
    // sum (a row of its own, so the report pairs it).
    for (int32_t type : {TAV_PIX_GRAY12, TAV_PIX_GRAY16, TAV_PIX_FLOAT})
        Register("InvertFull", type, "tav", InvertFullTav);
    Register("InvertFull", TAV_PIX_GRAY16, "opencv", InvertOpenCv);
    for (int32_t type : {TAV_PIX_GRAY16, TAV_PIX_FLOAT}) {
        Register("InvertFullVsSubtract", type, "tav", InvertFullTav);
        Register("InvertFullVsSubtract", type, "opencv", InvertSubtractOpenCv);
    }

    // cv::LUT takes 8-bit samples only.
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_GRAY16, TAV_PIX_FLOAT})
        Register("Posterize", type, "tav", PosterizeTav);
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24})
        Register("Posterize", type, "opencv", PosterizeOpenCv);
    for (int32_t type : {TAV_PIX_GRAY12, TAV_PIX_GRAY16, TAV_PIX_FLOAT})
        Register("PosterizeFull", type, "tav", PosterizeFullTav);

    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY12, TAV_PIX_GRAY16, TAV_PIX_FLOAT})
        Register("LutApply", type, "tav", LutApplyTav);
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24}) Register("LutApply", type, "opencv", LutApplyOpenCv);

    // cv::equalizeHist takes 8-bit grey only.
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16})
        Register("HistEq+LutApply", type, "tav", HistEqTav);
    Register("HistEq+LutApply", TAV_PIX_GRAY8, "opencv", HistEqOpenCv);

    RegisterScaling();
    return true;
}();

}  // namespace
}  // namespace tavbench
