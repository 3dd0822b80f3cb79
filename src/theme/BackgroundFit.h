// Fitting the theme's background picture to the background surface.
//
// Both operations read "BackgroundFile" of the theme themselves, scale the
// picture so that it fills the whole created surface and write every surface
// pixel with ZOvo::Plot. Coordinates are stored rows on both sides; a picture
// whose rows or columns are stored the other way round (a top-down BMP, a TGA
// with a top or right origin; negative header sizes) is sampled as its upright
// twin, so every picture shows upright and unmirrored.
//
// Surface pixel (c, r) samples the picture at (c * xScale, r * yScale), the
// positions accumulated by repeated addition, with xScale = picture width /
// surface width and yScale = picture height / surface height.
#pragma once

#include "settings/Settings.h"

class ZOvo;

// Each surface pixel takes the picture pixel nearest to its sample point
// (black outside the picture). For reducing a wider picture.
bool FitBackgroundNearest(const Settings& record, ZOvo& surface);
// Each surface pixel blends the up to four picture pixels that the unit square
// centred on its sample point covers, weighted by the covered areas (bilinear
// interpolation; outside the picture counts as black).
bool FitBackgroundArea(const Settings& record, ZOvo& surface);

// Area of the intersection of two rectangles (left, top, right, bottom; top
// below bottom); 0.0 when they do not intersect.
struct OverlapRect {
    double left;
    double top;
    double right;
    double bottom;
};
double OverlapArea(const OverlapRect& a, const OverlapRect& b);
