// hist_eq.h - the level arithmetic of TavHistEq, for the operation and its tests
#pragma once

#include <cstdint>

namespace tav {

// The occupied range of levels with `clip` pixels cut off at each end: low is the first level
// with more than `clip` pixels at or below it (0 when there is none), high the last level with
// more than `clip` pixels at or above it (255 when there is none); when they cross, high is
// raised to low.
struct LevelRange {
    int32_t low, high;
};
LevelRange ClippedLevels(const uint32_t histogram[256], uint64_t clip);

// Brightness (percent) and contrast (degrees) of the lookup table that stretches [low, high]
// over the display range: the transfer line at angle atan(256 / (high - low)), moved so that
// the middle of [low, high] lands on the middle of the range. A single level is a step there.
struct BrightnessContrast {
    int16_t brightness, contrast;
};
BrightnessContrast AutoLevels(LevelRange levels);

// Histogram matching: the output level of every input level so that the cumulative share
// of the pixels follows `target` (256 rising levels; the identity for plain equalisation).
// Occupied levels are placed in ascending order, each at the first output level L whose share
// target[L] x total / 256 reaches the pixels up to and including it; the first one placed fixes
// an offset of half its L, by which every placed level moves down. Empty levels between two
// occupied ones take the L at which the lower one was placed, without the offset; levels below
// the first placed one go to 0. The highest occupied level is never placed (its share is the
// whole), so it and every level above it keep 255; when nothing is placed, levels 0..254 go to
// 0 and 255 stays 255.
void MatchHistogram(const uint32_t histogram[256], const uint8_t target[256], uint8_t mapping[256]);

}  // namespace tav
