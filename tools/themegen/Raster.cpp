/*
 * Turns shapes, held as distance functions with bounding boxes, into pictures by sampling them on
 * a finer grid. PaintImpl visits the samples in a shape's box, asks its distance function which
 * side of the edge each lies on, and calls the fill for those inside. Every hit overwrites what
 * was there, so the order of the paint calls is the stacking order. Resolve then averages each
 * block of ss by ss samples into one pixel. Shapes and fills work in final pixel units; just the
 * canvas deals in samples.
 */
#include "Raster.h"

#include <algorithm>

namespace themegen {

// Picks one of six 60-degree sectors and then lifts all channels by the same amount. Hue 120 with
// sat and val 1 gives c = 1, hp = 2 and x = 0, so the third case yields {0, 255, 0}. Sat and val
// must lie in 0..1 for the result to stay within 0..255.
Rgb Hsv(double hue, double sat, double val) {
    hue = std::fmod(hue, 360.0);
    // std::fmod keeps the sign of its first argument, so -60 arrives here as -60 and becomes 300.
    if (hue < 0) hue += 360.0;
    double c = val * sat;
    double hp = hue / 60.0;
    double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
    Rgb r;
    if (hp < 1) r = {c, x, 0};
    else if (hp < 2) r = {x, c, 0};
    else if (hp < 3) r = {0, c, x};
    else if (hp < 4) r = {0, x, c};
    else if (hp < 5) r = {x, 0, c};
    else r = {c, 0, x};
    double m = val - c;
    return Rgb{r.r + m, r.g + m, r.b + m} * 255.0;
}

Shape Ellipse(Vec centre, double a, double b, double angle) {
    Shape s;
    s.distance = [=](Vec p) {
        // The point is turned back by the angle instead of turning the ellipse, so the formula
        // below can assume axes along x and y.
        Vec q = Rotate(p - centre, -angle);
        double k0 = std::sqrt((q.x / a) * (q.x / a) + (q.y / b) * (q.y / b));
        // k0 is 1 on the edge, and dividing by k1 rescales it to pixels. With a = b = 10 and q =
        // (5, 0), k0 is 0.5 and k1 is 0.05, giving -5. For unequal axes the result is an
        // approximation.
        double k1 = std::sqrt((q.x / (a * a)) * (q.x / (a * a)) + (q.y / (b * b)) * (q.y / (b * b)));
        // At the centre k1 is zero as well, and the division below would give NaN.
        if (k0 < 1e-9) return -std::min(a, b);
        return k0 * (k0 - 1) / k1;
    };
    // A square on the longer half axis holds the ellipse at any angle.
    double r = std::max(a, b);
    s.x0 = centre.x - r;
    s.x1 = centre.x + r;
    s.y0 = centre.y - r;
    s.y1 = centre.y + r;
    return s;
}

Shape Circle(Vec centre, double r) { return Ellipse(centre, r, r, 0); }

Shape Capsule(Vec p0, Vec p1, double r0, double r1) {
    Shape s;
    s.distance = [=](Vec p) {
        Vec ba = p1 - p0;
        double len2 = Dot(ba, ba);
        // h is the nearest position along the segment, held to 0..1 so that the ends are round.
        // When both ends coincide it stays 0 and the shape is a circle of radius r0.
        double h = len2 > 0 ? Clamp01(Dot(p - p0, ba) / len2) : 0;
        return Length(p - p0 - ba * h) - (r0 + (r1 - r0) * h);
    };
    double r = std::max(r0, r1);
    s.x0 = std::min(p0.x, p1.x) - r;
    s.x1 = std::max(p0.x, p1.x) + r;
    s.y0 = std::min(p0.y, p1.y) - r;
    s.y1 = std::max(p0.y, p1.y) + r;
    return s;
}

Shape Leaf(Vec p0, Vec p1, double w) {
    Vec mid = Lerp(p0, p1, 0.5);
    Vec axis = p1 - p0;
    double len = Length(axis);
    Vec n = {-axis.y / len, axis.x / len};
    double half = len / 2;
    // Radius of the circle through both tips that bulges w from the middle of the axis. With half
    // = 4 and w = 2 it is 20 / 4 = 5, and the centres sit 3 off the axis. The tips must differ and
    // w must not be zero, as both lengths are divisors.
    double radius = (half * half + w * w) / (2 * w);
    Vec c1 = mid + n * (radius - w), c2 = mid - n * (radius - w);
    Shape s;
    // Taking the larger distance intersects the circles: a point is inside only if it is inside
    // both.
    s.distance = [=](Vec p) { return std::max(Length(p - c1) - radius, Length(p - c2) - radius); };
    double r = std::max(half, w);
    s.x0 = mid.x - r;
    s.x1 = mid.x + r;
    s.y0 = mid.y - r;
    s.y1 = mid.y + r;
    return s;
}

Shape Petal(Vec p0, Vec p1, double w) {
    // An ellipse whose far half is fuller than its near half.
    Vec axis = p1 - p0;
    double len = Length(axis);
    double angle = std::atan2(axis.y, axis.x);
    Shape s;
    s.distance = [=](Vec p) {
        Vec q = Rotate(p - p0, -angle);  // x along the petal
        double t = Clamp01(q.x / len);
        // The half width grows from 0.45 w at the base through 0.725 w at a quarter of the length
        // to w at the tip. Clamping t keeps the square root defined behind the base.
        double width = w * (0.45 + 0.55 * std::sqrt(t));
        double a = len / 2;
        double ex = (q.x - a) / a, ey = q.y / width;
        double k = std::sqrt(ex * ex + ey * ey);
        return (k - 1) * std::min(a, width);
    };
    Vec mid = Lerp(p0, p1, 0.5);
    double r = std::max(len / 2, w) + 1;
    s.x0 = mid.x - r;
    s.x1 = mid.x + r;
    s.y0 = mid.y - r;
    s.y1 = mid.y + r;
    return s;
}

Shape Union(const std::vector<Shape>& parts) {
    Shape s;
    // The parts are captured by value, so the union stays usable after the caller's vector is
    // gone.
    s.distance = [parts](Vec p) {
        double d = 1e9;
        for (const Shape& part : parts) d = std::min(d, part.distance(p));
        return d;
    };
    // Starting with an inside-out box lets the first part set all four sides.
    s.x0 = s.y0 = 1e9;
    s.x1 = s.y1 = -1e9;
    for (const Shape& part : parts) {
        s.x0 = std::min(s.x0, part.x0);
        s.y0 = std::min(s.y0, part.y0);
        s.x1 = std::max(s.x1, part.x1);
        s.y1 = std::max(s.y1, part.y1);
    }
    return s;
}

Fill Flat(Rgb c) {
    return [c](Vec) { return c; };
}

Fill Dome(Vec centre, double a, double b, double angle, Rgb base, double gloss) {
    // Light from the upper left and a little in front (picture y grows down).
    const double lx = -0.45, ly = -0.55, lz = 0.70;
    const double ll = std::sqrt(lx * lx + ly * ly + lz * lz);
    return [=](Vec p) {
        Vec q = Rotate(p - centre, -angle);
        Vec nq = {q.x / a, q.y / b};
        // Points on the rim or beyond it, such as an outer sample of a differently shaped fill
        // area, are held to 1 so that the square root below stays real.
        double k2 = std::min(1.0, Dot(nq, nq));
        // The normal is turned back to screen axes before lighting, which keeps the light fixed
        // while the dome rotates.
        Vec n = Rotate(nq, angle);
        double nz = std::sqrt(1 - k2);
        double len = std::sqrt(n.x * n.x + n.y * n.y + nz * nz);
        double nx = n.x / len, ny = n.y / len;
        nz /= len;
        double diffuse = std::max(0.0, (nx * lx + ny * ly + nz * lz) / ll);
        // Ranges from 0.62 in shadow to 1.12 facing the light, so a bright base can exceed 255;
        // nothing here clamps it.
        double light = 0.62 + 0.5 * diffuse;
        // Specular: half vector between the light and the viewer (0, 0, 1).
        double hx = lx / ll, hy = ly / ll, hz = lz / ll + 1;
        double hl = std::sqrt(hx * hx + hy * hy + hz * hz);
        double specular = std::pow(std::max(0.0, (nx * hx + ny * hy + nz * hz) / hl), 24.0);
        Rgb c = base * light;
        return c + Rgb{255, 250, 235} * (gloss * specular) * 0.8;
    };
}

Canvas::Canvas(int w, int h, int s)
    : width(w), height(h), ss(s), colour_(size_t(w) * h * s * s), covered_(size_t(w) * h * s * s, 0) {}

void Canvas::Paint(const Shape& shape, const Fill& fill, double outline, Rgb outlineColour) {
    PaintImpl(shape, fill, outline, outlineColour, false);
}

// With an outline of 0 the border branch in PaintImpl can't be taken, so the empty colour is never
// used.
void Canvas::PaintOver(const Shape& shape, const Fill& fill) { PaintImpl(shape, fill, 0, {}, true); }

void Canvas::PaintImpl(const Shape& shape, const Fill& fill, double outline, Rgb outlineColour, bool overOnly) {
    int sw = width * ss, sh = height * ss;
    // The box is widened by the outline and one pixel, scaled to samples and clipped to the
    // canvas, which keeps the index below in range.
    int x0 = std::max(0, int(std::floor((shape.x0 - outline - 1) * ss)));
    int y0 = std::max(0, int(std::floor((shape.y0 - outline - 1) * ss)));
    int x1 = std::min(sw - 1, int(std::ceil((shape.x1 + outline + 1) * ss)));
    int y1 = std::min(sh - 1, int(std::ceil((shape.y1 + outline + 1) * ss)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            size_t i = size_t(y) * sw + x;
            if (overOnly && !covered_[i]) continue;
            // Samples are taken at their centres: with ss = 4 the first lies at 0.125 pixels.
            Vec p = {(x + 0.5) / ss, (y + 0.5) / ss};
            double d = shape.distance(p);
            if (d < 0) {
                colour_[i] = fill(p);
                covered_[i] = 1;
            } else if (d < outline) {
                colour_[i] = outlineColour;
                covered_[i] = 1;
            }
        }
    }
}

Picture Canvas::Resolve() const {
    Picture pic;
    pic.width = width;
    pic.height = height;
    pic.rgb.resize(size_t(width) * height);
    pic.cover.resize(size_t(width) * height);
    int sw = width * ss;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Rgb sum;
            int n = 0;
            for (int j = 0; j < ss; ++j) {
                for (int i = 0; i < ss; ++i) {
                    size_t k = size_t(y * ss + j) * sw + (x * ss + i);
                    if (covered_[k]) {
                        sum = sum + colour_[k];
                        ++n;
                    }
                }
            }
            size_t o = size_t(y) * width + x;
            pic.cover[o] = float(n) / float(ss * ss);
            // Divides by the covered samples, not by ss * ss, so edge pixels keep their full
            // colour and only cover records the gap. With ss = 4 and 4 hits, cover is 0.25.
            pic.rgb[o] = n ? sum * (1.0 / n) : Rgb{};
        }
    }
    return pic;
}

}  // namespace themegen
