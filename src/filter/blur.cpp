// blur.cpp - TavBlur: the region blurred with a strength from 0 to 10
#include "filter_engine.h"
#include "frame.h"

using namespace tav;

TAV_API(int32_t) TavBlur(TavImage image, int32_t strength, const TavProgress* progress)
{
    const int32_t status = CheckFilterImage(image);
    if (status != TAV_OK) return status;
    const uint16_t s = Low16(static_cast<uint32_t>(strength));
    if (s > 10) return TAV_ERR_BAD_PARAM;
    return RunFilterKind(image, FilterKind::Blur, s, true, progress);
}
