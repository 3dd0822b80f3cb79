// Bugs seen from above: six legs in an alternating tripod gait, two antennae,
// head, shield and wing cases, lit from the upper left of the screen.
#include <algorithm>
#include <cmath>

#include "Art.h"

namespace themegen {

namespace {

const double kPi = 3.14159265358979323846;

Rgb Darker(Rgb c, double f) { return c * f; }

// Foot travel over one stride: back during the stance (60 % of the cycle),
// forward quickly during the swing. Returns the offset along the body in
// -1..1 and whether the foot is lifted.
void FootCycle(double phase, double& along, bool& lifted) {
    phase -= std::floor(phase);
    const double stance = 0.6;
    if (phase < stance) {
        along = 1 - 2 * (phase / stance);
        lifted = false;
    } else {
        double t = (phase - stance) / (1 - stance);
        along = -1 + 2 * (t * t * (3 - 2 * t));
        lifted = true;
    }
}

}  // namespace

Picture DrawBugFrame(const BugStyle& st, double bearingDegrees, int frame, int width, int height, double scale,
                     double aspect) {
    const int ss = 4;
    Canvas cv(width, height, ss);
    double theta = bearingDegrees * kPi / 180.0;
    // Screen direction of a step with this world bearing on a screen of the
    // design aspect (world units are stretched to the output's proportions).
    Vec fwd = {aspect * std::sin(theta), -std::cos(theta)};
    fwd = fwd * (1.0 / Length(fwd));
    Vec right = {-fwd.y, fwd.x};
    double angle = std::atan2(fwd.y, fwd.x);
    double s = st.size * scale;
    double bw = st.bodyWidth;
    // The body's extent runs from the tail (-18) to the antenna tips (+28):
    // centre that on the frame, a little up and left to leave room for the
    // shadow, which falls down and to the right.
    Vec origin = {width / 2.0 - 1.2 * s, height / 2.0 - 1.2 * s};
    origin = origin - fwd * (5.3 * s);
    auto at = [&](double u, double v) { return origin + fwd * (u * s) + right * (v * s); };
    const double outline = 0.85 * std::max(0.6, scale > 0.5 ? 1.0 : scale * 2);
    auto Dome = [&st](Vec c, double a, double b, double ang, Rgb col, double gloss) {
        return st.flat ? Flat(col) : themegen::Dome(c, a, b, ang, col, gloss);
    };
    const double lw = st.legWidth;
    double phase = double(frame) / kBugFrames;

    // Legs first: the body covers their roots.
    struct LegDef {
        double hu, hv, fu, fv, bend;
    };
    const LegDef legs[3] = {{6.0, 3.0, 14.5, 12.0, 3.0}, {3.0, 4.2, 1.5, 15.5, 2.5}, {0.5, 4.0, -12.5, 14.0, 3.0}};
    for (int pair = 0; pair < 3; ++pair) {
        for (int side = -1; side <= 1; side += 2) {
            int group = (pair + (side > 0 ? 1 : 0)) % 2;
            double along;
            bool lifted;
            FootCycle(phase + group * 0.5 + pair * 0.04, along, lifted);
            const LegDef& L = legs[pair];
            double stride = 3.6;
            double fu = L.fu + along * stride;
            double fv = L.fv * (lifted ? 0.86 : 1.0);
            Vec hip = at(L.hu, side * L.hv * bw);
            Vec foot = at(fu, side * fv);
            Vec mid = Lerp(hip, foot, 0.45);
            // The knee sticks out away from the body.
            Vec knee = mid + right * (side * L.bend * s) + fwd * ((pair == 2 ? 1.0 : (pair == 0 ? -0.6 : 0.0)) * s);
            double r0 = 1.6 * s * lw, r1 = 1.2 * s * lw, r2 = 0.8 * s * lw;
            Rgb leg = lifted ? st.leg * 1.12 : st.leg;
            cv.Paint(Capsule(hip, knee, r0, r1), Flat(leg), outline, st.outline);
            cv.Paint(Capsule(knee, foot, r1, r2), Flat(leg), outline, st.outline);
        }
    }

    // Antennae, swaying a little against each other.
    for (int side = -1; side <= 1; side += 2) {
        double sway = 0.10 * std::sin(2 * kPi * phase + (side > 0 ? 1.7 : 0.0));
        double len = st.antennaLength;
        Vec base = at(16.0, side * 1.6);
        auto rotLocal = [&](double u, double v) {
            // Point relative to the antenna base, turned by the sway.
            double c = std::cos(sway * side), sn = std::sin(sway * side);
            double ru = u * c - v * sn, rv = u * sn + v * c;
            return base + fwd * (ru * s) + right * (rv * s);
        };
        Vec p1 = rotLocal(3.5 * len, side * 3.0 * len);
        Vec p2 = rotLocal(8.0 * len, side * 5.2 * len);
        Vec p3 = rotLocal(11.0 * len, side * 8.0 * len);
        double r = 0.75 * s * lw;
        cv.Paint(Capsule(base, p1, r, r), Flat(st.leg), outline, st.outline);
        cv.Paint(Capsule(p1, p2, r, r * 0.9), Flat(st.leg), outline, st.outline);
        cv.Paint(Capsule(p2, p3, r * 0.9, r * 0.8), Flat(st.leg), outline, st.outline);
        if (st.clubbedAntennae) cv.Paint(Ellipse(p3, 1.9 * s, 1.3 * s, angle + side * 0.6), Flat(st.leg * 1.1), outline, st.outline);
    }

    // Glowing tail segment, under the wing cases.
    if (st.glowTail) {
        Vec c = at(-14.0, 0);
        cv.Paint(Ellipse(c, 5.5 * s, 5.4 * s * bw, angle), Dome(c, 5.5 * s, 5.4 * s * bw, angle, st.glow, 0.5), outline,
                 Darker(st.glow, 0.45));
    }

    // Wing cases: one shell with a seam down the middle.
    {
        Vec c = at(-5.0, 0);
        double a = 12.0 * s, b = 8.6 * s * bw;
        if (st.glowTail) a = 10.5 * s, c = at(-3.8, 0);
        cv.Paint(Ellipse(c, a, b, angle), Dome(c, a, b, angle, st.shell, st.gloss), outline * 1.2, st.outline);
        if (st.spotPattern == 1) {
            const double spots[][3] = {{-1.5, 4.6, 2.0}, {-9.0, 4.0, 1.8}, {-4.8, 1.9, 1.4}, {3.0, 5.0, 1.5}};
            for (const auto& sp : spots) {
                for (int side = -1; side <= 1; side += 2) {
                    Vec pc = at(sp[0], side * sp[1] * bw);
                    double r = sp[2] * s;
                    cv.PaintOver(Circle(pc, r), Dome(pc, r, r, 0, st.spot, 0.2));
                }
            }
        } else if (st.spotPattern == 2) {
            for (int k = 0; k < 3; ++k) {
                double u = -12.0 + k * 5.5;
                cv.PaintOver(Capsule(at(u, -9), at(u + 1.0, 9), 1.1 * s, 1.1 * s), Flat(st.spot));
            }
        }
        // The seam, and the slight parting of the cases at the tail.
        cv.PaintOver(Capsule(at(6.5, 0), at(-5.0 - a / s + 1.5, 0), 0.55 * s, 0.7 * s), Flat(st.seam));
    }

    // Shield (pronotum) and head.
    {
        Vec c = at(7.6, 0);
        double a = 3.9 * s, b = 6.6 * s * bw;
        cv.Paint(Ellipse(c, a, b, angle), Dome(c, a, b, angle, st.pronotum, st.gloss), outline, st.outline);
        for (int side = -1; side <= 1; side += 2) {
            Vec m = at(7.9, side * 3.5 * bw);
            cv.PaintOver(Ellipse(m, 1.9 * s, 1.6 * s, angle), Dome(m, 1.9 * s, 1.6 * s, angle, st.pronotumMark, 0.2));
        }
        Vec h = at(13.2, 0);
        double ha = 3.6 * s, hb = 3.9 * s;
        cv.Paint(Ellipse(h, ha, hb, angle), Dome(h, ha, hb, angle, st.head, st.gloss), outline, st.outline);
        for (int side = -1; side <= 1; side += 2) {
            Vec e = at(14.0, side * 2.9);
            cv.PaintOver(Circle(e, 1.35 * s), Dome(e, 1.35 * s, 1.35 * s, 0, st.eye, 0.9));
        }
    }
    return cv.Resolve();
}

Sprite BugSheet(const BugStyle& style, int slot) {
    std::vector<Sprite> frames;
    double bearing = 15.0 * slot + 7.5;
    for (int f = 0; f < kBugFrames; ++f) {
        Picture pic = DrawBugFrame(style, bearing, f, kFrameWidth, kFrameHeight, 1.0);
        frames.push_back(MakeSprite(pic, 2.4, 2.4, 2.0, 0.95));
    }
    return JoinFrames(frames);
}

IconImage IconBug(const BugStyle& style, int size) {
    // A bold ladybird in the standard colours, facing up and to the right;
    // legs and antennae thicker the smaller the icon, so that they survive.
    BugStyle st = style;
    st.flat = true;
    st.shell = {255, 0, 0};
    st.seam = {0, 0, 0};
    st.spot = {0, 0, 0};
    st.pronotum = {0, 0, 0};
    st.pronotumMark = {255, 255, 255};
    st.head = {0, 0, 0};
    st.leg = {128, 128, 128};
    st.outline = {0, 0, 0};
    st.eye = {255, 255, 255};
    st.legWidth = size <= 16 ? 1.25 : 0.95;
    st.antennaLength = 0.8;
    Picture pic = DrawBugFrame(st, 28.0, 3, size, size, size / 54.0, 1.0);
    IconImage im;
    im.size = size;
    im.index.assign(size_t(size) * size, 0);
    im.opaque.assign(size_t(size) * size, 0);
    for (int i = 0; i < size * size; ++i) {
        if (pic.cover[size_t(i)] >= 0.45f) {
            im.opaque[size_t(i)] = 1;
            im.index[size_t(i)] = NearestStandardColour(pic.rgb[size_t(i)]);
        }
    }
    return im;
}

RgbaImage IconPicture(const BugStyle& style, int size) {
    // The ladybird of the 16-colour icon, lit and glossy like the theme's
    // bugs; legs and antennae stay thick at the small sizes.
    BugStyle st = style;
    st.flat = false;
    st.shell = {214, 34, 26};
    st.seam = {36, 12, 10};
    st.spot = {24, 18, 18};
    st.pronotum = {30, 26, 26};
    st.pronotumMark = {240, 236, 226};
    st.head = {30, 26, 26};
    st.leg = {96, 88, 84};
    st.outline = {14, 10, 10};
    st.eye = {226, 226, 220};
    st.gloss = 0.45;
    st.legWidth = size <= 24 ? 1.25 : (size <= 32 ? 0.95 : 0.85);
    st.antennaLength = 0.8;
    Picture pic = DrawBugFrame(st, 28.0, 3, size, size, size / 54.0, 1.0);
    RgbaImage im;
    im.width = size;
    im.height = size;
    im.rgba.assign(size_t(size) * size * 4, 0);
    for (size_t i = 0; i < size_t(size) * size; ++i) {
        const float cover = pic.cover[i];
        if (cover <= 0.f) continue;
        const Rgb c = pic.rgb[i];
        const double channels[4] = {c.r, c.g, c.b, 255.0 * cover};
        for (int k = 0; k < 4; ++k) {
            const double v = std::floor(channels[k] + 0.5);
            im.rgba[i * 4 + size_t(k)] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    return im;
}

const std::vector<int>& IconThemeSizes() {
    static const std::vector<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256};
    return sizes;
}

}  // namespace themegen
