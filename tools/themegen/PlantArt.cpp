// Plants seen from above, one kind per sheet: mosses and grasses at the low
// end of the colour scale, leafy rosettes and shrubs, flowers, berries and
// mushrooms at the high end.
#include <algorithm>
#include <cmath>

#include "Art.h"
#include "Noise.h"

namespace themegen {

namespace {

const double kPi = 3.14159265358979323846;

// Takes exactly one number from the generator. All draws of a plant come from one sequence, so
// adding or removing a draw anywhere shifts the random values of everything painted after it.
Rgb Vary(Rng& rng, Rgb a, Rgb b) { return Mix(a, b, rng.Unit()); }
Rgb Dark(Rgb c) { return c * 0.42; }

// What the drawing functions share for one plant: the canvas, the centre, the reach and the random
// sequence. Shapes are painted from the back forward, so the order of the calls decides what
// covers what.
struct PlantCanvas {
    Canvas cv{kFrameWidth, kFrameHeight, 4};
    Vec centre{kFrameWidth / 2.0 - 1.0, kFrameHeight / 2.0 - 1.0};
    double radius;  // vertical reach in pixels
    // Applied in Polar alone. With size 1 the vertical reach is 25.5 pixels and the sideways reach
    // 25.5 * 1.48, about 37.7. Code that adds a plain Vec to a point gets no such spread.
    double wide = 1.48;  // the frame is wider than tall: spread clumps sideways
    Rng rng;
    explicit PlantCanvas(const PlantStyle& p) : radius(25.5 * p.size), rng(p.seed * 7919u + 17u) {}
    // The angle is that of the circle before it is stretched, not the direction on the canvas: a =
    // 45 degrees and r = 10 give an offset of about (10.5, 7.1), which points at 34 degrees.
    Vec Polar(double a, double r) const { return centre + Vec{std::cos(a) * r * wide, std::sin(a) * r}; }
};

// A leaf from base to tip with a lighter midrib, lit as a slight dome.
void DrawLeaf(PlantCanvas& pc, Vec base, Vec tip, double halfWidth, Rgb colour, bool rib = true, double outline = 0.75) {
    Vec mid = Lerp(base, tip, 0.5);
    double len = Length(tip - base);
    // Measured from the two end points, because a tip placed by Polar doesn't lie in the direction
    // of the angle passed to it. The shading has to turn with the leaf as drawn.
    double ang = std::atan2(tip.y - base.y, tip.x - base.x);
    pc.cv.Paint(Leaf(base, tip, halfWidth), Dome(mid, len / 2, halfWidth, ang, colour, 0.15), outline, Dark(colour));
    // Leaves of 7 pixels or less get no rib. The rib tapers and ends at 80 percent of the length,
    // which leaves the tip plain.
    if (rib && len > 7) pc.cv.PaintOver(Capsule(base, Lerp(base, tip, 0.8), 0.45, 0.2), Flat(colour * 1.25));
}

// Spaces n petals evenly from angle rot, each starting at 15 percent of r from the centre. With n
// of zero the loop doesn't run, so nothing is drawn or divided.
void DrawPetalRing(PlantCanvas& pc, Vec c, double r, int n, double width, double rot, Rgb colour, Rgb colour2) {
    for (int i = 0; i < n; ++i) {
        double a = rot + 2 * kPi * i / n;
        Vec tip = c + Vec{std::cos(a), std::sin(a)} * r;
        Vec base = c + Vec{std::cos(a), std::sin(a)} * (r * 0.15);
        // The sine is brought into 0 to 1 as the share between the two colours, so neighbouring
        // petals differ without using up random numbers. With rot 0 the first petal gets 0.5 and
        // the next of five about 0.21.
        Rgb col = Mix(colour, colour2, 0.5 + 0.5 * std::sin(a * 3 + rot));
        Vec m = Lerp(base, tip, 0.55);
        pc.cv.Paint(Petal(base, tip, width), Dome(m, r * 0.5, width, a, col, 0.12), 0.7, Dark(colour));
    }
}

void DrawFlowerHead(PlantCanvas& pc, Vec c, double r, int petals, const PlantStyle& p, double rot) {
    // The petals narrow as their number grows: five give 2.64 / 5 = 0.528 of r and eight give
    // 0.33. Below five the limit of 0.55 applies.
    DrawPetalRing(pc, c, r, petals, r * std::min(0.55, 2.2 / petals * 1.2), rot, p.bloom, p.bloom * 0.8);
    double cr = r * 0.32;
    // Painted after the petals to cover their inner ends, which start at 0.15 of r, well inside
    // this disc of 0.32.
    pc.cv.Paint(Circle(c, cr), Dome(c, cr, cr, 0, p.centre, 0.3), 0.6, Dark(p.centre));
}

// A low ring of foliage under flowers and berries.
void DrawFoliage(PlantCanvas& pc, const PlantStyle& p, int n, double reach, double width) {
    for (int i = 0; i < n; ++i) {
        // The jitter is a quarter of a step either way, so neighbouring leaves keep at least half
        // a step between them. With nine leaves the step is 40 degrees and the smallest gap 20.
        double a = 2 * kPi * (i + pc.rng.Range(-0.25, 0.25)) / n;
        double len = reach * pc.rng.Range(0.75, 1.0);
        Vec base = pc.Polar(a, pc.radius * 0.1);
        Vec tip = pc.Polar(a, len);
        DrawLeaf(pc, base, tip, width * pc.rng.Range(0.85, 1.1), Vary(pc.rng, p.leaf, p.leaf2));
    }
}

void Moss(PlantCanvas& pc, const PlantStyle& p) {
    // Cushions of small domes, the higher ones drawn last.
    std::vector<std::pair<Vec, double>> bumps;
    for (int i = 0; i < p.count; ++i) {
        // The square root spreads the cushions evenly over the area; a plain random radius would
        // crowd them in the middle. The factor 0.78 holds their centres back from the full reach.
        double a = pc.rng.Range(0, 2 * kPi), r = std::sqrt(pc.rng.Unit()) * pc.radius * 0.78;
        // Cushions shrink outward, by up to 27 percent at the outermost radius (0.35 * 0.78).
        bumps.push_back({pc.Polar(a, r), pc.rng.Range(3.0, 5.5) * (1.0 - 0.35 * r / pc.radius)});
    }
    // Size stands in for height here. The colours are drawn in the loop below, after the sort, so
    // they follow the sorted order.
    std::sort(bumps.begin(), bumps.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [c, r] : bumps) {
        Rgb col = Vary(pc.rng, p.leaf, p.leaf2);
        pc.cv.Paint(Circle(c, r), Dome(c, r, r, 0, col, 0.1), 0.6, Dark(col));
        // Fine texture: a few tiny lighter dots.
        for (int k = 0; k < 3; ++k) {
            // Each offset is at most 0.6 of r, so even at a corner the dot's centre is 0.85 of r
            // away and stays on the cushion.
            Vec d = c + Vec{pc.rng.Range(-r, r) * 0.6, pc.rng.Range(-r, r) * 0.6};
            pc.cv.PaintOver(Circle(d, 0.6), Flat(col * 1.3));
        }
    }
    // Here petals is the number of capsules. Several kinds use petals and count for quantities of
    // their own, so the meaning has to be read from each function.
    for (int i = 0; i < p.petals; ++i) {  // spore capsules on stalks
        double a = pc.rng.Range(0, 2 * kPi), r = pc.rng.Range(0.1, 0.6) * pc.radius;
        Vec c = pc.Polar(a, r);
        pc.cv.Paint(Circle(c, 1.3), Dome(c, 1.3, 1.3, 0, p.bloom, 0.5), 0.5, Dark(p.bloom));
    }
}

void Grass(PlantCanvas& pc, const PlantStyle& p) {
    int clumps = p.petals;  // tufts side by side
    for (int t = 0; t < clumps; ++t) {
        // Centres the row of tufts: three stand at -0.9, 0 and 0.9 of the radius. Odd and even
        // tufts are moved apart vertically so that the row isn't straight.
        Vec c = pc.centre + Vec{(t - (clumps - 1) / 2.0) * pc.radius * 0.9, (t % 2 ? -1.0 : 1.5)};
        // A single tuft gets the full radius. With several, the one at clumps / 2 gets 0.85 of it
        // and the others 0.85 * 0.85, about 0.72.
        double reach = pc.radius * (clumps > 1 ? 0.85 : 1.0) * (t == clumps / 2 ? 1.0 : 0.85);
        // Whole division drops the remainder: 40 blades on 3 tufts make 13 each, 39 in all. It
        // stands inside the loop, so zero tufts never divide.
        int n = p.count / clumps;
        for (int i = 0; i < n; ++i) {
            // Successive blades are 0.618034 of a turn apart, about 222 degrees, which fills the
            // circle fairly evenly whatever n is.
            double a = 2 * kPi * (i * 0.618034) + pc.rng.Range(-0.2, 0.2);
            double len = reach * pc.rng.Range(0.55, 1.0);
            Vec tip = c + Vec{std::cos(a) * len * 1.1, std::sin(a) * len};
            // Blades bend a little: draw them in two pieces.
            Vec bend = Lerp(c, tip, 0.55) + Vec{-std::sin(a), std::cos(a)} * pc.rng.Range(-2.0, 2.0);
            Rgb col = Vary(pc.rng, p.leaf, p.leaf2);
            pc.cv.Paint(Capsule(c, bend, 1.6, 1.2), Flat(col * 0.9), 0.6, Dark(col));
            // The upper piece starts 15 percent of its length back from the bend, so it overlaps
            // the lower one and leaves no gap at the joint.
            pc.cv.Paint(Leaf(bend - (tip - bend) * 0.15, tip, 1.3), Flat(col), 0.6, Dark(col));
        }
        // A bloom colour of pure black means that the plant has none. Rosette and Shrub use the
        // same test.
        if (p.bloom.r + p.bloom.g + p.bloom.b > 0) {  // seed heads
            for (int k = 0; k < 3; ++k) {
                double a = pc.rng.Range(0, 2 * kPi);
                Vec s = c + Vec{std::cos(a), std::sin(a)} * reach * pc.rng.Range(0.5, 0.8);
                pc.cv.Paint(Ellipse(s, 2.2, 1.3, a), Dome(s, 2.2, 1.3, a, p.bloom, 0.2), 0.5, Dark(p.bloom));
            }
        }
    }
}

void Clover(PlantCanvas& pc, const PlantStyle& p) {
    for (int i = 0; i < p.count; ++i) {
        double a = 2 * kPi * i / p.count + pc.rng.Range(-0.3, 0.3);
        // Odd leaves sit farther out than even ones, which makes two loose rings. The shift of up
        // to 2 pixels hides the regularity.
        double r = pc.radius * (i % 2 ? 0.55 : 0.3) + pc.rng.Range(-2, 2);
        Vec c = pc.Polar(a, r);
        double lr = pc.radius * 0.24;
        double rot = pc.rng.Range(0, 2 * kPi);
        Rgb col = Vary(pc.rng, p.leaf, p.leaf2);
        for (int k = 0; k < 3; ++k) {
            double la = rot + 2 * kPi * k / 3;
            Vec tip = c + Vec{std::cos(la), std::sin(la)} * lr;
            pc.cv.Paint(Petal(c, tip, lr * 0.55), Dome(Lerp(c, tip, 0.6), lr * 0.5, lr * 0.5, la, col, 0.1), 0.7, Dark(col));
            // The pale chevron of clover leaves.
            pc.cv.PaintOver(Circle(Lerp(c, tip, 0.5), lr * 0.16), Flat(col * 1.3));
        }
    }
    for (int i = 0; i < p.petals; ++i) {  // round flower heads
        Vec c = pc.Polar(pc.rng.Range(0, 2 * kPi), pc.radius * pc.rng.Range(0.1, 0.5));
        double r = 4.2;
        pc.cv.Paint(Circle(c, r), Dome(c, r, r, 0, p.bloom, 0.2), 0.7, Dark(p.bloom));
        for (int k = 0; k < 7; ++k) {
            // Seven dots at steps of 0.9 radians cover 5.4 of the 6.28 in a circle. The gap left
            // after the last is about 0.88, so the ring looks closed.
            Vec d = c + Vec{std::cos(k * 0.9), std::sin(k * 0.9)} * (r * 0.55);
            pc.cv.PaintOver(Circle(d, 0.9), Flat(p.centre));
        }
    }
}

void Rosette(PlantCanvas& pc, const PlantStyle& p) {
    for (int layer = 0; layer < 2; ++layer) {
        // The upper layer has three leaves fewer and starts half a step further round, so its
        // leaves fall between the lower ones. A count of three or less leaves that layer empty.
        int n = p.count - layer * 3;
        double reach = pc.radius * (layer ? 0.62 : 1.0);
        for (int i = 0; i < n; ++i) {
            double a = 2 * kPi * (i + layer * 0.5) / n + pc.rng.Range(-0.12, 0.12);
            Vec base = pc.centre;
            Vec tip = pc.Polar(a, reach * pc.rng.Range(0.8, 1.0));
            Rgb col = layer ? p.leaf2 : p.leaf;
            // The lower layer varies from leaf to the halfway colour and the upper from leaf2 to
            // the same halfway colour, which keeps the two apart.
            DrawLeaf(pc, base, tip, reach * 0.2, Vary(pc.rng, col, Mix(p.leaf, p.leaf2, 0.5)));
        }
    }
    if (p.bloom.r + p.bloom.g + p.bloom.b > 0)
        pc.cv.Paint(Circle(pc.centre, 3.0), Dome(pc.centre, 3, 3, 0, p.bloom, 0.3), 0.6, Dark(p.bloom));
}

void Fern(PlantCanvas& pc, const PlantStyle& p) {
    for (int i = 0; i < p.count; ++i) {
        double a = 2 * kPi * i / p.count + pc.rng.Range(-0.15, 0.15);
        double len = pc.radius * pc.rng.Range(0.85, 1.05);
        Vec base = pc.centre;
        Vec tip = pc.Polar(a, len);
        Rgb col = Vary(pc.rng, p.leaf, p.leaf2);
        // A unit vector, so that the leaflet sizes below are in pixels. It needs a frond of
        // nonzero length, and so a radius above zero.
        Vec dir = (tip - base) * (1.0 / Length(tip - base));
        Vec n = {-dir.y, dir.x};
        // Leaflets along the stem, shrinking toward the tip.
        int m = 7;
        for (int k = 1; k <= m; ++k) {
            double t = double(k) / (m + 1);
            Vec q = Lerp(base, tip, t);
            // With seven leaflets t runs from 1/8 to 7/8, so ll falls from 9 pixels near the
            // centre to 3 near the tip.
            double ll = (1 - t) * 8.0 + 2.0;
            for (int side = -1; side <= 1; side += 2) {
                // The forward share of 0.55 leans each leaflet toward the tip, about 61 degrees
                // off the stem.
                Vec e = q + (n * double(side) + dir * 0.55) * ll;
                pc.cv.Paint(Leaf(q, e, ll * 0.28), Flat(col * (0.9 + 0.15 * t)), 0.55, Dark(col));
            }
        }
        // The stem comes after its leaflets to cover their inner ends.
        pc.cv.Paint(Capsule(base, tip, 0.9, 0.4), Flat(col * 0.75), 0.4, Dark(col));
    }
    pc.cv.Paint(Circle(pc.centre, 2.5), Flat(p.leaf2 * 0.7), 0.5, Dark(p.leaf2));
}

void Shrub(PlantCanvas& pc, const PlantStyle& p) {
    // Clumps of broad leaves, outer clumps first.
    int clumps = 5;
    for (int c = 0; c < clumps; ++c) {
        // The first four clumps lie a quarter turn apart. The last sits at the centre and is
        // painted over them.
        Vec cc = c == clumps - 1 ? pc.centre : pc.Polar(2 * kPi * c / (clumps - 1) + 0.4, pc.radius * 0.48);
        for (int i = 0; i < p.count; ++i) {
            double a = pc.rng.Range(0, 2 * kPi);
            double len = pc.radius * pc.rng.Range(0.35, 0.5);
            Vec base = cc + Vec{std::cos(a), std::sin(a)} * 1.5;
            Vec tip = cc + Vec{std::cos(a) * 1.15, std::sin(a)} * len;
            DrawLeaf(pc, base, tip, len * 0.42, Vary(pc.rng, p.leaf, p.leaf2));
        }
    }
    if (p.bloom.r + p.bloom.g + p.bloom.b > 0) {
        for (int i = 0; i < p.petals; ++i) {
            Vec c = pc.Polar(pc.rng.Range(0, 2 * kPi), pc.radius * pc.rng.Range(0.15, 0.7));
            // The heads have a fixed five petals, because p.petals is already used as the number
            // of heads.
            DrawFlowerHead(pc, c, 3.6, 5, p, pc.rng.Range(0, 2));
        }
    }
}

void Succulent(PlantCanvas& pc, const PlantStyle& p) {
    int rings = 3;
    for (int ring = 0; ring < rings; ++ring) {
        int n = p.count - ring * 3;
        double reach = pc.radius * (1.0 - ring * 0.28);
        for (int i = 0; i < n; ++i) {
            double a = 2 * kPi * (i + ring * 0.5) / n;
            Vec tip = pc.Polar(a, reach);
            Vec base = pc.Polar(a, reach * 0.1);
            Rgb col = Mix(p.leaf, p.leaf2, ring / 2.0);
            double w = reach * 0.26;
            Vec m = Lerp(base, tip, 0.5);
            double ang = std::atan2(tip.y - base.y, tip.x - base.x);
            pc.cv.Paint(Petal(base, tip, w), Dome(m, Length(tip - base) / 2, w, ang, col, 0.25), 0.8, Dark(col));
            // Tinted leaf tips.
            pc.cv.PaintOver(Circle(Lerp(base, tip, 0.93), w * 0.45), Flat(Mix(col, p.bloom, 0.6)));
        }
    }
}

void Flowers(PlantCanvas& pc, const PlantStyle& p) {
    DrawFoliage(pc, p, 9, pc.radius * 0.95, pc.radius * 0.17);
    for (int i = 0; i < p.count; ++i) {
        double a = 2 * kPi * i / p.count + pc.rng.Range(-0.3, 0.3);
        // The first flower takes the centre. It still draws its angle above, but not a distance,
        // so the branch taken here affects the sequence of later draws.
        Vec c = i == 0 ? pc.centre : pc.Polar(a, pc.radius * pc.rng.Range(0.45, 0.72));
        double r = pc.radius * (p.count > 4 ? 0.24 : 0.32) * pc.rng.Range(0.85, 1.1);
        DrawFlowerHead(pc, c, r, p.petals, p, pc.rng.Range(0, 2 * kPi));
    }
}

void BigFlower(PlantCanvas& pc, const PlantStyle& p) {
    DrawFoliage(pc, p, 7, pc.radius * 1.0, pc.radius * 0.22);
    double r = pc.radius * 0.78;
    DrawPetalRing(pc, pc.centre, r, p.petals, r * 2.6 / p.petals * 1.1, 0.2, p.bloom * 0.85, p.bloom * 0.75);
    // The second ring is shorter and turned by half a petal step, so its petals cover the gaps of
    // the first.
    DrawPetalRing(pc, pc.centre, r * 0.75, p.petals, r * 2.2 / p.petals, 0.2 + kPi / p.petals, p.bloom, p.bloom * 0.92);
    double cr = r * 0.33;
    pc.cv.Paint(Circle(pc.centre, cr), Dome(pc.centre, cr, cr, 0, p.centre, 0.25), 0.7, Dark(p.centre));
    for (int k = 0; k < 16; ++k) {  // seeds in a spiral
        // The golden angle, about 137.5 degrees, together with the square root gives seeds of even
        // density. The last lies at about 0.79 of cr, inside the disc.
        double a = k * 2.39996, rr = cr * 0.8 * std::sqrt((k + 0.5) / 16.0);
        pc.cv.PaintOver(Circle(pc.centre + Vec{std::cos(a), std::sin(a)} * rr, 0.8), Flat(p.centre * 0.6));
    }
}

void Berries(PlantCanvas& pc, const PlantStyle& p) {
    DrawFoliage(pc, p, 8, pc.radius * 1.0, pc.radius * 0.24);
    for (int i = 0; i < 5; ++i) {  // inner leaves
        double a = pc.rng.Range(0, 2 * kPi);
        DrawLeaf(pc, pc.centre, pc.Polar(a, pc.radius * 0.55), pc.radius * 0.16, Vary(pc.rng, p.leaf2, p.leaf));
    }
    // Here petals is the number of clusters and count the number of berries in each.
    for (int c = 0; c < p.petals; ++c) {
        Vec cc = pc.Polar(2 * kPi * c / p.petals + 0.5, pc.radius * 0.42);
        for (int i = 0; i < p.count; ++i) {
            Vec b = cc + Vec{pc.rng.Range(-5.0, 5.0), pc.rng.Range(-4.0, 4.0)};
            double r = pc.rng.Range(2.6, 3.4);
            Rgb col = Vary(pc.rng, p.bloom, p.bloom * 0.8);
            pc.cv.Paint(Circle(b, r), Dome(b, r, r, 0, col, 0.8), 0.7, Dark(col));
            pc.cv.PaintOver(Circle(b + Vec{r * 0.35, r * 0.35}, 0.55), Flat(p.centre));
        }
    }
}

void Mushrooms(PlantCanvas& pc, const PlantStyle& p) {
    // A few blades of grass around the group first.
    for (int i = 0; i < 8; ++i) {
        double a = 2 * kPi * i / 8 + pc.rng.Range(-0.3, 0.3);
        Vec base = pc.Polar(a, pc.radius * 0.35);
        Vec tip = pc.Polar(a, pc.radius * pc.rng.Range(0.8, 1.0));
        Rgb col = Vary(pc.rng, p.leaf, p.leaf2);
        pc.cv.Paint(Leaf(base, tip, 1.4), Flat(col), 0.6, Dark(col));
    }
    struct Cap {
        Vec c;
        double r;
    };
    // The caps are collected before any is painted, because the painting order depends on their
    // sizes.
    std::vector<Cap> caps;
    for (int i = 0; i < p.count; ++i) {
        double r = pc.radius * (i == 0 ? 0.52 : pc.rng.Range(0.26, 0.38));
        // The first cap is the large one near the centre and the others share a full turn: with a
        // count of 4 they lie 120 degrees apart. With a count of 1 only the first branch runs, so
        // count - 1 is never a zero divisor.
        Vec c = i == 0 ? pc.centre + Vec{-3, 1} : pc.Polar(2 * kPi * i / (p.count - 1) + 0.7, pc.radius * 0.55);
        caps.push_back({c, r});
    }
    // Smallest first, so that the large middle cap is painted last and overlaps its neighbours.
    std::sort(caps.begin(), caps.end(), [](const Cap& a, const Cap& b) { return a.r < b.r; });
    for (const Cap& cap : caps) {
        Rgb col = p.bloom;
        // Rim lighter than the crown, as caps are seen from above.
        Fill dome = Dome(cap.c, cap.r, cap.r * 0.92, 0, col, 0.45);
        pc.cv.Paint(Ellipse(cap.c, cap.r, cap.r * 0.92, 0), dome, 0.9, Dark(col));
        if (p.petals > 0) {  // spots or scales
            for (int k = 0; k < p.petals; ++k) {
                // A spot's centre lies within 0.72 of the cap's radius and its own radius is at
                // most 0.16, so it ends by 0.88, inside the short axis of 0.92.
                double a = pc.rng.Range(0, 2 * kPi), rr = std::sqrt(pc.rng.Unit()) * cap.r * 0.72;
                Vec s = cap.c + Vec{std::cos(a), std::sin(a)} * rr;
                double sr = cap.r * pc.rng.Range(0.09, 0.16);
                pc.cv.PaintOver(Circle(s, sr), Dome(s, sr, sr, 0, p.centre, 0.2));
            }
        } else {
            // Without spots a pale patch is laid on, shaded with the dome of the whole cap so that
            // its light agrees with the cap around it.
            pc.cv.PaintOver(Circle(cap.c + Vec{-cap.r * 0.12, -cap.r * 0.12}, cap.r * 0.3),
                            Dome(cap.c, cap.r, cap.r, 0, Mix(col, p.centre, 0.5), 0.3));
        }
    }
}

}  // namespace

// Builds a fresh canvas seeded from the style, lets one function paint it and then darkens the
// result. The kind both selects the style and sets the darkening, so moving a style to another
// kind changes its stored colours.
Sprite PlantSprite(const ThemeStyle& theme, int kind) {
    const PlantStyle& p = theme.plants[size_t(kind)];
    PlantCanvas pc(p);
    switch (p.type) {
        case PlantType::Moss: Moss(pc, p); break;
        case PlantType::Grass: Grass(pc, p); break;
        case PlantType::Clover: Clover(pc, p); break;
        case PlantType::Rosette: Rosette(pc, p); break;
        case PlantType::Fern: Fern(pc, p); break;
        case PlantType::Shrub: Shrub(pc, p); break;
        case PlantType::Succulent: Succulent(pc, p); break;
        case PlantType::Flowers: Flowers(pc, p); break;
        case PlantType::BigFlower: BigFlower(pc, p); break;
        case PlantType::Berries: Berries(pc, p); break;
        case PlantType::Mushrooms: Mushrooms(pc, p); break;
    }
    Picture pic = pc.cv.Resolve();
    // The saver brightens a plant by up to half again with its colour value,
    // and kind k holds colours from k / 23 up: store the picture darker by the
    // typical brightening so that every kind shows the colours drawn here.
    double typical = (kind + 0.5) / 23.0;
    // Divides out the brightening of 1 + colour / 510. Kind 11 has typical 0.5 and gets 1 / 1.25 =
    // 0.8; kind 23 would exceed 1, is capped and gets 1 / 1.5, about 0.67.
    double factor = 1.0 / (1.0 + std::min(1.0, typical) * 255.0 / 510.0);
    for (Rgb& c : pic.rgb) c = c * factor;
    return MakeSprite(pic, 2.6, 2.6, 2.0, 0.9);
}

}  // namespace themegen
