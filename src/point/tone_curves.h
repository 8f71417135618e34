// tone_curves.h - the fixed target curves of histogram matching
#pragma once

#include <cstdint>

namespace tav {

enum class ToneCurve { SCurve, Logarithmic, Exponential };

// 256 output levels, indexed by level x, rising from 0 to 255 (floor = round down, t = x / 255):
//   S-curve      floor(255 (t - sin(2 pi t) / (2 pi)))
//   logarithmic  floor(255 ln(1 + x) / ln 256)
//   exponential  floor(255 (e^(5t) - 1) / (e^5 - 1)), and 255 at x = 255
// Built once, on first use; constant afterwards.
const uint8_t* ToneCurveLevels(ToneCurve curve);

}  // namespace tav
