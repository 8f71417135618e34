// bench_merge.cpp - TavMerge AND and OR against OpenCV's bitwise operations, in place, on the
// same pixels
#include <opencv2/core.hpp>

#include <memory>

#include "bench_support.h"

namespace tavbench {
namespace {

// The source: a second picture of the destination's type and size, with other noise.
Picture& SourcePicture(const Picture& dest)
{
    static std::unique_ptr<Picture> sources[8];
    auto& source = sources[dest.type() & 7];
    if (!source) source = std::make_unique<Picture>(dest.type(), PictureSide(), PictureSide(), 2);
    return *source;
}

template <int32_t kMode>
void MergeTav(benchmark::State& state, Picture& dest)
{
    const Picture& source = SourcePicture(dest);
    for (auto _ : state) TavMerge(dest.image(), source.image(), kMode, nullptr);
}

template <int32_t kMode>
void MergeOpenCv(benchmark::State& state, Picture& dest)
{
    const cv::Mat source = SourcePicture(dest).Mat();
    cv::Mat mat = dest.Mat();
    for (auto _ : state) {
        if (kMode == TAV_MERGE_AND)
            cv::bitwise_and(mat, source, mat);
        else
            cv::bitwise_or(mat, source, mat);
    }
}

const bool registered = [] {
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16, TAV_PIX_BILEVEL}) {
        Register("MergeAnd", type, "tav", MergeTav<TAV_MERGE_AND>);
        Register("MergeOr", type, "tav", MergeTav<TAV_MERGE_OR>);
    }
    for (int32_t type : {TAV_PIX_GRAY8, TAV_PIX_RGB24, TAV_PIX_GRAY16}) {
        Register("MergeAnd", type, "opencv", MergeOpenCv<TAV_MERGE_AND>);
        Register("MergeOr", type, "opencv", MergeOpenCv<TAV_MERGE_OR>);
    }
    return true;
}();

}  // namespace
}  // namespace tavbench
