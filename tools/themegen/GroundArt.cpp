// Ground textures: soft fractal noise for soil and moss, with scattered
// stones and fallen leaves, all low in contrast so that sprites stand out.
#include <algorithm>
#include <cmath>

#include "Art.h"
#include "Noise.h"

namespace themegen {

namespace {

const double kPi = 3.14159265358979323846;

// Blends a shape into the picture with one pixel of antialiasing.
void Blend(RgbImage& img, const Shape& shape, Rgb colour, double alpha, const Fill* fill = nullptr) {
    int x0 = std::max(0, int(std::floor(shape.x0 - 1))), x1 = std::min(img.width - 1, int(std::ceil(shape.x1 + 1)));
    int y0 = std::max(0, int(std::floor(shape.y0 - 1))), y1 = std::min(img.height - 1, int(std::ceil(shape.y1 + 1)));
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            Vec p = {x + 0.5, y + 0.5};
            double cover = Clamp01(0.5 - shape.distance(p));
            if (cover <= 0) continue;
            Rgb c = fill ? (*fill)(p) : colour;
            img.Set(x, y, Mix(img.Get(x, y), c, cover * alpha));
        }
    }
}

}  // namespace

RgbImage Ground(const GroundStyle& st, int width, int height) {
    RgbImage img;
    img.width = width;
    img.height = height;
    img.rgb.assign(size_t(width) * height * 3, 0);
    const uint32_t seed = st.seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double n1 = Fbm(x, y, 520, 5, seed);
            double n2 = Fbm(x + 3000, y, 260, 5, seed + 7);
            double n3 = Fbm(x, y + 5000, 36, 3, seed + 13);
            double n4 = Fbm(x, y, 9, 2, seed + 21);
            double t = Smooth(0.25, 0.75, n1);
            Rgb c = t < 0.5 ? Mix(st.soilDark, st.soil, t * 2) : Mix(st.soil, st.soilLight, t * 2 - 1);
            // Moss in patches, its edge broken up by the finer noise.
            double edge = 0.62 - 0.25 * st.mossAmount;
            double m = Smooth(edge, edge + 0.2, n2 + (n3 - 0.5) * 0.12);
            c = Mix(c, st.moss * (0.88 + 0.24 * n4), m * 0.7);
            // Damp hollows and crumbs.
            c = c * (0.9 + 0.2 * n3) * (0.95 + 0.1 * n4);
            double grain = HashUnit(x, y, seed + 99) - 0.5;
            c = c + Rgb{1, 1, 1} * (grain * 7.0);
            img.Set(x, y, c);
        }
    }
    Rng rng(seed * 31u + 5u);
    double mega = width * double(height) / 1e6;
    // Crumbs of soil, lighter and darker: the grain that keeps the ground from
    // looking smeared.
    int crumbs = int(st.crumbAmount * mega);
    for (int i = 0; i < crumbs; ++i) {
        Vec c = {rng.Range(0, width), rng.Range(0, height)};
        double r = rng.Range(0.8, 2.2), ang = rng.Range(0, kPi);
        Rgb base = img.Get(int(c.x), int(c.y));
        bool light = rng.Unit() < 0.5;
        Rgb col = base * (light ? rng.Range(1.12, 1.3) : rng.Range(0.65, 0.85));
        if (light) Blend(img, Ellipse(c + Vec{0.7, 0.7}, r, r * 0.8, ang), base * 0.7, 0.3);
        Blend(img, Ellipse(c, r, r * rng.Range(0.6, 0.95), ang), col, rng.Range(0.35, 0.6));
    }
    // Stones: a faint shadow, then a softly lit body.
    int stones = int(st.pebbleAmount * mega);
    for (int i = 0; i < stones; ++i) {
        Vec c = {rng.Range(0, width), rng.Range(0, height)};
        double a = rng.Range(1.5, 5.5), b = a * rng.Range(0.6, 0.95), ang = rng.Range(0, kPi);
        Blend(img, Ellipse(c + Vec{1.2, 1.4}, a, b, ang), Rgb{0, 0, 0}, 0.25);
        Rgb col = Mix(st.pebble, st.soilLight, rng.Range(0, 0.6)) * rng.Range(0.8, 1.08);
        Fill f = Dome(c, a, b, ang, col, 0.05);
        Blend(img, Ellipse(c, a, b, ang), col, 0.55, &f);
    }
    // Fallen leaves, some dark and old, some paler; faint so they stay background.
    int leaves = int(st.litterAmount * mega);
    for (int i = 0; i < leaves; ++i) {
        Vec c = {rng.Range(0, width), rng.Range(0, height)};
        double len = rng.Range(7, 16), ang = rng.Range(0, 2 * kPi);
        Vec d = {std::cos(ang) * len, std::sin(ang) * len};
        Rgb col = Mix(st.litter, st.litterDark, rng.Unit());
        double alpha = rng.Range(0.25, 0.5);
        Blend(img, Leaf(c - d + Vec{1.5, 1.5}, c + d + Vec{1.5, 1.5}, len * 0.38), Rgb{0, 0, 0}, alpha * 0.35);
        Blend(img, Leaf(c - d, c + d, len * rng.Range(0.3, 0.42)), col, alpha);
        Blend(img, Capsule(c - d * 0.9, c + d * 0.8, 0.5, 0.3), col * 0.75, alpha * 0.8);
    }
    // Twigs.
    for (int i = 0; i < int(mega * st.litterAmount * 0.08); ++i) {
        Vec p = {rng.Range(0, width), rng.Range(0, height)};
        double ang = rng.Range(0, 2 * kPi);
        for (int k = 0; k < 3; ++k) {
            double len = rng.Range(8, 22);
            Vec q = p + Vec{std::cos(ang), std::sin(ang)} * len;
            Blend(img, Capsule(p, q, 1.1, 0.9), st.litterDark * 0.9, 0.45);
            p = q;
            ang += rng.Range(-0.5, 0.5);
        }
    }
    // Specks: dew drops or spores catching the light.
    int specks = int(st.speckAmount * mega);
    for (int i = 0; i < specks; ++i) {
        Vec c = {rng.Range(0, width), rng.Range(0, height)};
        double r = rng.Range(0.7, 1.5);
        Blend(img, Circle(c, r * 2.5), st.speck, 0.08);
        Blend(img, Circle(c, r), st.speck, rng.Range(0.3, 0.6));
    }
    return img;
}

}  // namespace themegen
