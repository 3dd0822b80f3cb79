/*
 * Composes finished sprite sheets and grounds into pictures for checking a theme and for the
 * installer. The contact sheet and the scene both draw through one sprite routine, which clips,
 * samples, tints and halves the background under shadows. That routine counts rows from the
 * bottom, while direct pixel access counts them from the top, so callers convert between the two.
 * The installer pictures are cut from a rendered scene and then shaded. Random placement starts
 * from a fixed seed, so the same theme and size give the same layout.
 */
#include "Preview.h"

#include <algorithm>
#include <cmath>

#include "Noise.h"

namespace themegen {

namespace {

// Tint 0 leaves a channel as it is and 255 raises it by half. A channel of 200 at full tint would
// reach about 300 and is held at 255, as the cast to a byte would otherwise wrap.
uint8_t Tinted(uint8_t c, int tint) {
    double v = c * (tint * (1.0 / 510) + 1);
    return uint8_t(v > 255 ? 255 : int(v));
}

// The picture in stored rows, as the saver's bottom-up surfaces hold it.
struct Surface {
    RgbImage& img;
    // Stored row 0 is the bottom row of the image. Nothing is checked here: DrawSprite clips its
    // rectangle before it asks for a pixel.
    uint8_t* At(int x, int storedRow) { return &img.rgb[(size_t(img.height - 1 - storedRow) * img.width + x) * 3]; }
};

// Takes a stored row, counted from the bottom, and clamps both coordinates, so a sample rounded
// past the edge repeats the border pixel.
uint8_t SheetAt(const Indexed& s, int x, int storedRow) {
    x = std::clamp(x, 0, s.width - 1);
    storedRow = std::clamp(storedRow, 0, s.height - 1);
    return s.index[size_t(s.height - 1 - storedRow) * s.width + x];
}

// Nearest-pixel and box-filtered sprite drawing with the saver's sampling.
void DrawSprite(RgbImage& img, const Indexed& sheet, int frameIndex, int fw, int fh, int left, int top, int right,
                int bottom, int tint, bool filter) {
    Surface surf{img};
    int W = right - left, H = bottom - top;
    if (W <= 0 || H <= 0) return;
    // Using fw - 1 makes the last block end on the frame's last column instead of reaching into
    // the next frame. The steps must be taken before clipping changes W and H, or a sprite cut by
    // the edge would be squeezed.
    double xStep = double(fw - 1) / W, yStep = double(fh - 1) / H;
    double sx0 = frameIndex * fw, sy = 0;
    if (left < 0) {
        // left is negative here, so this moves the sampling forward by the hidden columns. With
        // left = -10 and W = 50, drawing starts ten steps into the frame and 40 columns remain.
        sx0 -= left * xStep;
        W += left;
        left = 0;
    }
    if (top < 0) {
        sy = -top * yStep;
        H += top;
        top = 0;
    }
    if (left + W > img.width) W = img.width - left;
    if (top + H > img.height) H = img.height - top;
    if (W <= 0 || H <= 0) return;
    for (int i = 0; i < H; ++i, sy += yStep) {
        double sx = sx0;
        for (int j = 0; j < W; ++j, sx += xStep) {
            uint8_t* d = surf.At(left + j, top + i);
            if (!filter) {
                uint8_t p = SheetAt(sheet, int(sx + 0.5), int(sy + 0.5));
                if (p == kTransparentIndex) continue;
                // A shadow pixel has no colour of its own; it halves what is already there.
                // Whatever it should darken must therefore be drawn earlier.
                if (p == kShadowIndex) {
                    for (int k = 0; k < 3; ++k) d[k] >>= 1;
                    continue;
                }
                // Palette entries are four bytes with blue first, while the image holds red first,
                // hence the reversed offsets.
                d[0] = Tinted(sheet.palette[size_t(p) * 4 + 2], tint);
                d[1] = Tinted(sheet.palette[size_t(p) * 4 + 1], tint);
                d[2] = Tinted(sheet.palette[size_t(p) * 4 + 0], tint);
            } else {
                // The block includes both ends, so it holds at least one sheet pixel even when the
                // sprite is enlarged.
                int x0 = int(sx), x1 = int(sx + xStep), y0 = int(sy), y1 = int(sy + yStep);
                int sum[3] = {0, 0, 0}, bg[3] = {0, 0, 0}, ns = 0, nb = 0;
                for (int y = y0; y <= y1; ++y) {
                    for (int x = x0; x <= x1; ++x) {
                        uint8_t p = SheetAt(sheet, x, y);
                        if (p == kTransparentIndex || p == kShadowIndex) {
                            // Each uncovered sheet pixel adds the old background once, halved
                            // under a shadow. The pixel d is written only after the whole block is
                            // summed, so these reads all see the old value.
                            for (int k = 0; k < 3; ++k) bg[k] += p == kShadowIndex ? d[k] >> 1 : d[k];
                            ++nb;
                        } else {
                            sum[0] += sheet.palette[size_t(p) * 4 + 2];
                            sum[1] += sheet.palette[size_t(p) * 4 + 1];
                            sum[2] += sheet.palette[size_t(p) * 4 + 0];
                            ++ns;
                        }
                    }
                }
                int total = ns + nb;
                for (int k = 0; k < 3; ++k) {
                    // Dividing by the total and not by ns weights the sprite by its coverage. With
                    // three sheet pixels of 200 and one transparent over 100, untinted, the result
                    // is 150 + 25 = 175. The tint leaves the background part alone.
                    int sp = ns ? Tinted(uint8_t(sum[k] / total), tint) : 0;
                    int bp = nb ? bg[k] / total : 0;
                    d[k] = uint8_t(std::min(255, sp + bp));
                }
            }
        }
    }
}

void Blit(RgbImage& dst, const RgbImage& src, int ox, int oy) {
    for (int y = 0; y < src.height; ++y)
        for (int x = 0; x < src.width; ++x) dst.Set(ox + x, oy + y, src.Get(x, y));
}

}  // namespace

RgbImage ContactSheet(const std::vector<ThemeData>& themes, const std::vector<IconImage>& icons) {
    const int fw = kFrameWidth, fh = kFrameHeight;
    const int colW = fw * kBugFrames + 40;
    RgbImage img;
    img.width = colW * int(themes.size());
    // From the top: one row per bug slot, a gap of 20, two rows of plants and a strip of 160 for
    // the icons. The offsets below repeat these terms and must change with them.
    img.height = fh * kSlots + 20 + 2 * (fh + 10) + 160;
    img.rgb.assign(size_t(img.width) * img.height * 3, 0);
    for (size_t t = 0; t < themes.size(); ++t) {
        const ThemeData& d = themes[t];
        int ox = int(t) * colW;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < colW; ++x) img.Set(ox + x, y, d.ground.Get(x, y));
        // Bug sheets at their own size, top row slot 0.
        for (int k = 0; k < kSlots; ++k) {
            int top = img.height - (k + 1) * fh;  // stored rows count from the bottom
            for (int f = 0; f < kBugFrames; ++f)
                DrawSprite(img, d.bugs[size_t(k)], f, fw, fh, ox + f * fw, top, ox + (f + 1) * fw, top + fh, 0, false);
        }
        // Plants in two rows of twelve.
        for (int k = 0; k < kSlots; ++k) {
            int row = k / 12, col = k % 12;
            int x = ox + col * (fw + 4), top = img.height - (fh * kSlots + 20 + (row + 1) * (fh + 10));
            // The middle of the kind's colour range, the same value that PlantSprite darkens for,
            // so the plants appear here in about the colours they were painted in. Kind 23 gives
            // 260, which the call caps at 255.
            int tint = int((k + 0.5) / 23.0 * 255);
            DrawSprite(img, d.plants[size_t(k)], 0, fw, fh, x, top, x + fw, top + fh, std::min(tint, 255), false);
        }
    }
    // The icons, magnified.
    int ix = 10, iy = img.height - 150;
    for (const IconImage& ic : icons) {
        static const uint8_t pal[16][3] = {{0, 0, 0},     {128, 0, 0},     {0, 128, 0},   {128, 128, 0},
                                           {0, 0, 128},   {128, 0, 128},   {0, 128, 128}, {192, 192, 192},
                                           {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                           {0, 0, 255},   {255, 0, 255},   {0, 255, 255}, {255, 255, 255}};
        int z = 4;
        for (int y = 0; y < ic.size; ++y)
            for (int x = 0; x < ic.size; ++x) {
                size_t i = size_t(y) * ic.size + x;
                if (!ic.opaque[i]) continue;
                const uint8_t* c = pal[ic.index[i]];
                for (int a = 0; a < z; ++a)
                    for (int b = 0; b < z; ++b) img.Set(ix + x * z + b, iy + y * z + a, Rgb{double(c[0]), double(c[1]), double(c[2])});
            }
        ix += ic.size * z + 20;
    }
    return img;
}

RgbImage Scene(const ThemeData& theme, int W, int H, bool filter, bool trails) {
    RgbImage img;
    img.width = W;
    img.height = H;
    img.rgb.assign(size_t(W) * H * 3, 0);
    // Background stretched to the output (nearest), as the saver fits it.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            img.Set(x, y, theme.ground.Get(int(x * double(theme.ground.width) / W + 0.5), int(y * double(theme.ground.height) / H + 0.5)));
    // Slightly above the true value, so heading / pi stays below 1 and the slot computed below
    // can't exceed 23.
    const double pi = 3.141596;
    // The style must be set before this call, as the pointer is null by default. ContactSheet
    // doesn't read it.
    double ps = theme.style->plantScale, bs = theme.style->bugScale;
    // Sizes are s * range + minimum, with s the diameter of a disc of area e. At W = 1280 and
    // scale 1 the minimum is 19.2 and the range 32, so e = 1 gives s = 1.128 and a width of 55.
    double pMinW = W * ps * 0.015, pRangeW = W * ps * 0.04 - pMinW, pMinH = H * ps * 0.015, pRangeH = H * ps * 0.04 - pMinH;
    double bMinW = W * bs * 0.015, bRangeW = W * bs * 0.03 - bMinW, bMinH = H * bs * 0.015, bRangeH = H * bs * 0.03 - bMinH;
    Rng rng(77);
    struct Item {
        double key, x, y, e;
        int sprite, tint, frame;
    };
    std::vector<Item> plants, bugs;
    for (int i = 0; i < 48; ++i) {
        // The first 24 plants step evenly through the colour scale and the rest are random. The
        // one value c sets both sheet and tint: 0.52 gives sheet 11 and tint 132.
        double c = i < 24 ? (i + 0.5) / 24.0 : rng.Unit();
        Item it{0, rng.Range(0.04, 0.96), rng.Range(0.05, 0.95), rng.Range(0.25, 1.0), int(c * 23), int(c * 255), 0};
        double s = 2 * std::sqrt(it.e / pi);
        // The sprite's lower edge in rows counted from the bottom. It must use the same size
        // formula as the drawing loop.
        it.key = H * it.y - (s * pRangeH + pMinH) * 0.5;
        plants.push_back(it);
    }
    // Bugs walking on circles (both ways round) and on the four straight lines.
    std::vector<std::vector<Vec>> trailPoints;
    for (int i = 0; i < 28; ++i) {
        double cx = rng.Range(0.1, 0.9), cy = rng.Range(0.1, 0.9), r = rng.Range(0.04, 0.12);
        double a = rng.Range(0, 2 * 3.14159265), dir = (i % 2) ? 1 : -1, step = 0.005;
        std::vector<Vec> trail;
        double x = cx + r * std::cos(a), y = cy + r * std::sin(a), mx = 0, my = 0;
        for (int k = 0; k < 12; ++k) {
            // Dividing by r keeps the distance walked per step the same on every circle: r = 0.05
            // turns 0.1 radians. The radius is at least 0.04, so this never divides by zero.
            a += dir * step / r;
            double nx = cx + r * std::cos(a), ny = cy + r * std::sin(a);
            mx = nx - x;
            my = ny - y;
            x = nx;
            y = ny;
            trail.push_back({x, y});
        }
        // The angle away from straight down, taken from the last step walked; acos gives no side,
        // so movement to the right makes it negative. Down gives slot 12, right 6, left 17 and up
        // 23.
        double heading = std::acos(-my / std::sqrt(mx * mx + my * my));
        if (mx > 0) heading = -heading;
        int slot = int((heading / pi + 1) * 12);
        Item it{0, x, y, rng.Range(1.0, 2.0), slot, int(rng.Unit() * 255), int(rng.Unit() * 15)};
        double s = 2 * std::sqrt(it.e / pi);
        it.key = H * it.y - (s * bRangeH + bMinH) * 0.5;
        bugs.push_back(it);
        trailPoints.push_back(trail);
    }
    // Descending keys put the sprites standing higher up first, so the lower and nearer ones
    // overlap them. The stable sort keeps equal keys in the order they were made.
    std::stable_sort(plants.begin(), plants.end(), [](const Item& a, const Item& b) { return a.key > b.key; });
    std::stable_sort(bugs.begin(), bugs.end(), [](const Item& a, const Item& b) { return a.key > b.key; });
    for (const Item& p : plants) {
        double s = 2 * std::sqrt(p.e / pi);
        int w = int(s * pRangeW + pMinW), h = int(s * pRangeH + pMinH);
        int left = int(W * p.x) - w / 2, top = int(H * p.y) - h / 2;
        DrawSprite(img, theme.plants[size_t(p.sprite)], 0, kFrameWidth, kFrameHeight, left, top, left + w, top + h, p.tint, filter);
    }
    // Trails: light dots behind each bug (world y grows upward).
    if (!trails) trailPoints.clear();
    // Of 12 points this marks numbers 0, 2, 4, 6 and 8. The last three stay free, because the bug
    // itself stands there and is drawn on top.
    for (const auto& trail : trailPoints)
        for (size_t k = 0; k + 3 < trail.size(); k += 2) {
            int x = int(W * trail[k].x), row = int(H * trail[k].y);
            for (int a = -1; a <= 1; ++a)
                for (int b = -1; b <= 1; ++b) img.Set(x + b, H - 1 - (row + a), Rgb{230, 230, 200});
        }
    for (const Item& b : bugs) {
        double s = 2 * std::sqrt(b.e / pi);
        int w = int(s * bRangeW + bMinW), h = int(s * bRangeH + bMinH);
        int left = int(W * b.x) - w / 2, top = int(H * b.y) - h / 2;
        DrawSprite(img, theme.bugs[size_t(b.sprite)], b.frame, w > 0 ? theme.bugs[0].width / kBugFrames : 1, theme.bugs[0].height,
                   left, top, left + w, top + h, b.tint, filter);
    }
    (void)Blit;
    return img;
}

namespace {

// A W x H piece of a 1280 x 720 scene without trails, from (x0, y0), taken at
// `scale` times the size: each output pixel is the mean of its block, so the
// sprites keep the size they have on a screen.
RgbImage ScenePiece(const ThemeData& theme, int W, int H, int scale, int x0, int y0) {
    // Renders the whole scene on each call. The block from (x0, y0) of W * scale by H * scale
    // pixels has to lie within 1280 x 720.
    const RgbImage big = Scene(theme, 1280, 720, true, false);
    RgbImage img;
    img.width = W;
    img.height = H;
    img.rgb.assign(size_t(W) * H * 3, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Rgb sum;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    sum = sum + big.Get(x0 + x * scale + dx, y0 + y * scale + dy);
            img.Set(x, y, sum * (1.0 / (scale * scale)));
        }
    return img;
}

}  // namespace

RgbImage InstallerSidePicture(const ThemeData& theme) {
    // Reads columns 60 to 387 and rows 40 to 667 of the scene, so the offsets can grow by at most
    // 52 rows before the piece leaves it.
    RgbImage img = ScenePiece(theme, 164, 314, 2, 60, 40);
    // A darker foot, so that the page's text beside it keeps to the light.
    for (int y = 0; y < img.height; ++y) {
        // Depends on the row alone, so one factor serves the full width and the darkening runs in
        // level bands.
        const double shade = 1.0 - 0.35 * Smooth(0.6, 1.0, double(y) / img.height);
        for (int x = 0; x < img.width; ++x) img.Set(x, y, img.Get(x, y) * shade);
    }
    return img;
}

RgbImage InstallerHeaderPicture(const ThemeData& theme) {
    RgbImage img = ScenePiece(theme, 150, 57, 2, 700, 330);
    // Fades into the white header from its left edge, where the titles end.
    for (int x = 0; x < img.width; ++x) {
        // The weight depends on the column alone, which is why the outer loop runs over x here.
        const double t = Smooth(0.0, 0.45, double(x) / img.width);
        for (int y = 0; y < img.height; ++y) img.Set(x, y, Mix(Rgb{255, 255, 255}, img.Get(x, y), t));
    }
    return img;
}

}  // namespace themegen
