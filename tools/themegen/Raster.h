// Small software rasteriser for the theme pictures: shapes are signed distance
// functions painted back to front onto a supersampled canvas, so that edges
// inside a sprite are smooth while its outer edge stays hard (the 8-bit sheets
// have no partial transparency).
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace themegen {

struct Vec {
    double x = 0, y = 0;
};
inline Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
inline Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
inline Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
inline double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }
inline double Length(Vec a) { return std::sqrt(a.x * a.x + a.y * a.y); }
inline Vec Rotate(Vec a, double angle) {
    double c = std::cos(angle), s = std::sin(angle);
    return {a.x * c - a.y * s, a.x * s + a.y * c};
}
inline Vec Lerp(Vec a, Vec b, double t) { return a + (b - a) * t; }

struct Rgb {
    double r = 0, g = 0, b = 0;
};
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator*(Rgb a, double s) { return {a.r * s, a.g * s, a.b * s}; }
inline Rgb Mix(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }
inline double Clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
inline double Smooth(double e0, double e1, double v) {
    double t = Clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
// Colour from hue (degrees), saturation and value, all channels 0..255.
Rgb Hsv(double hue, double sat, double val);

// A shape: approximate signed distance in pixels (negative inside) and a
// bounding box outside which the distance is known to be positive.
struct Shape {
    std::function<double(Vec)> distance;
    double x0, y0, x1, y1;
};
Shape Ellipse(Vec centre, double a, double b, double angle);
Shape Circle(Vec centre, double r);
// A segment whose radius runs from r0 at p0 to r1 at p1.
Shape Capsule(Vec p0, Vec p1, double r0, double r1);
// A pointed leaf (the lens between two circles) from tip to tip.
Shape Leaf(Vec p0, Vec p1, double halfWidth);
// A rounded petal: an egg shape from its base p0 to its tip p1.
Shape Petal(Vec p0, Vec p1, double halfWidth);
Shape Union(const std::vector<Shape>& parts);

// Colour of a shape at a point (pixel coordinates, y down).
using Fill = std::function<Rgb(Vec)>;
Fill Flat(Rgb c);
// Lit like a low dome: light from the upper left of the screen, whatever the
// sprite's rotation, so that every heading is lit the same way.
Fill Dome(Vec centre, double a, double b, double angle, Rgb base, double gloss = 0.25);

struct Picture {
    int width = 0, height = 0;
    std::vector<Rgb> rgb;       // colour of the covered part
    std::vector<float> cover;   // 0..1
};

class Canvas {
public:
    Canvas(int width, int height, int supersample);
    // Paints the shape: inside with fill, within `outline` pixels outside it
    // with the outline colour (an outline of 0 paints no border).
    void Paint(const Shape& shape, const Fill& fill, double outline = 0, Rgb outlineColour = {});
    // Paints only where something is already drawn (markings on a body).
    void PaintOver(const Shape& shape, const Fill& fill);
    Picture Resolve() const;
    int width, height, ss;

private:
    void PaintImpl(const Shape& shape, const Fill& fill, double outline, Rgb outlineColour, bool overOnly);
    std::vector<Rgb> colour_;
    std::vector<uint8_t> covered_;
};

}  // namespace themegen
