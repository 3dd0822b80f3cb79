// Scene composition: the sprite size metrics. World::Render (sim/World.h) is
// implemented in Scene.cpp.
#pragma once

#include <cstdint>

// Sprite sizes in output pixels, computed once at start by ComputeSizeMetrics
// and read by every Render. A plant is drawn from 1.5 % to 4 % of the output
// per unit of the theme's plant scale, a bug from 1.5 % to 3 %.
extern double plantMinWidth;
extern double plantWidthRange;
extern double plantMinHeight;
extern double plantHeightRange;
extern double bugMinWidth;
extern double bugWidthRange;
extern double bugMinHeight;
extern double bugHeightRange;

void ComputeSizeMetrics(int32_t width, int32_t height, float plantScale, float bugScale);

// The value of pi the size and slot formulas use (slightly above the true pi).
inline constexpr double kScenePi = 3.141596;
