// tone_curves.cpp - the S-curve, logarithmic and exponential target curves, built from their rules
#include "tone_curves.h"

#include <array>
#include <cmath>

namespace tav {
namespace {

using Levels = std::array<uint8_t, 256>;

template <typename Rule>
Levels Build(Rule rule)
{
    Levels levels{};
    for (int x = 0; x < 256; ++x) levels[x] = static_cast<uint8_t>(std::floor(rule(x)));
    return levels;
}

struct Curves {
    Levels sCurve, logarithmic, exponential;
};

Curves BuildCurves()
{
    constexpr double kTwoPi = 6.283185307179586476925;
    Curves curves{
        Build([](int x) {
            const double t = x / 255.0;
            return 255.0 * (t - std::sin(kTwoPi * t) / kTwoPi);
        }),
        Build([](int x) { return 255.0 * std::log(1.0 + x) / std::log(256.0); }),
        Build([](int x) { return 255.0 * (std::exp(5.0 * x / 255.0) - 1.0) / (std::exp(5.0) - 1.0); }),
    };
    // The rule is exactly 255 at the top; a double evaluation lands just below it.
    curves.exponential[255] = 255;
    return curves;
}

}  // namespace

const uint8_t* ToneCurveLevels(ToneCurve curve)
{
    static const Curves curves = BuildCurves();
    switch (curve) {
    case ToneCurve::SCurve: return curves.sCurve.data();
    case ToneCurve::Logarithmic: return curves.logarithmic.data();
    case ToneCurve::Exponential: return curves.exponential.data();
    }
    return curves.sCurve.data();
}

}  // namespace tav
