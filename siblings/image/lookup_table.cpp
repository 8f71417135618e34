// lookup_table.cpp - the mapping a lookup-table record stands for
#include <algorithm>
#include <cmath>
#include <cstring>

#include "image_object.h"

namespace tavimg {

void ResetLut(TavLutRecord& record)
{
    std::memset(&record, 0, sizeof record);
    record.brightness = 50;
    record.contrast = 45;
}

// The transfer line passes through (128, 128) at `contrast` degrees; brightness moves it
// perpendicular to itself by (brightness - 50) x 2.56 levels, which raises it by that distance
// over the cosine of the angle. At 90 degrees the line is a step.
void LutMapping(const TavLutRecord& record, uint8_t mapping[256])
{
    const int contrast = std::clamp<int>(record.contrast, 0, 90);
    const double shift = (record.brightness - 50) * 2.56;
    const double angle = contrast * (3.14159265358979323846 / 180.0);
    const double slope = std::tan(angle);
    const double lift = contrast == 90 ? 0.0 : shift / std::cos(angle);
    for (int j = 0; j < 256; ++j) {
        const int x = std::clamp(j + record.differences[j], 0, 255);
        double y;
        if (contrast == 90)
            y = x - 128 + shift >= 0 ? 255.0 : 0.0;
        else
            y = std::round(128.0 + slope * (x - 128) + lift);
        mapping[j] = static_cast<uint8_t>(std::clamp(y, 0.0, 255.0));
    }
}

}  // namespace tavimg
