// filter.cpp - TavFilter and its full-width form TavFilterFull: one of the fourteen fixed 3 x 3
// filters applied to the region
#include "filter_engine.h"

namespace tav {
namespace {

int32_t Filter(TavImage image, int32_t filterId, const TavProgress* progress, FloatSamples floats)
{
    const int32_t status = CheckFilterImage(image);
    if (status != TAV_OK) return status;
    if (filterId < TAV_FILTER_LAPLACE || filterId > TAV_FILTER_LINES) return TAV_ERR_BAD_PARAM;
    // Not cleared: the engine sets every field of the plan before it is read.
    return RunFilterKind(image, static_cast<FilterKind>(filterId), 0, false, progress, floats);
}

}  // namespace
}  // namespace tav

using namespace tav;

TAV_API(int32_t) TavFilter(TavImage image, int32_t filterId, const TavProgress* progress)
{
    return Filter(image, filterId, progress, FloatSamples::Truncated);
}

TAV_API(int32_t) TavFilterFull(TavImage image, int32_t filterId, const TavProgress* progress)
{
    return Filter(image, filterId, progress, FloatSamples::AsTheyAre);
}
