#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "GfxFixture.h"
#include "gfx/SpriteKernels.h"

namespace {

// The drawing as the surface and sheet layout define it, written the slow and
// obvious way (source positions accumulated per pixel, reads clamped to the
// sheet and to the frame's rows), for side-by-side sheets: the drawing under
// test must give the same bytes.
void ReferenceDraw(const SpriteView& view, ZOvo& z, Rect dest, uint8_t tint, bool filtered)
{
    const Image& sheet = *view.sheet;
    const int columns = sheet.header->width;
    const int lastRow = std::min(view.frameHeight, sheet.header->height) - 1;
    int w = dest.right - dest.left;
    int h = dest.bottom - dest.top;
    int left = dest.left;
    int top = dest.top;
    if (w <= 0 || h <= 0) {
        return;
    }
    const double xStep = (view.frameWidth - 1) / static_cast<double>(w);
    const double yStep = (view.frameHeight - 1) / static_cast<double>(h);
    double sx0 = static_cast<double>(view.frameIndex) * view.frameWidth;
    double sy = 0;
    if (left < 0) {
        sx0 = sx0 - left * xStep;
        w += left;
        left = 0;
    }
    if (top < 0) {
        sy = -top * yStep;
        h += top;
        top = 0;
    }
    w = std::min(w, z.width - left);
    h = std::min(h, z.height - top);
    const int b = (z.format & 0xFFFF) / 8;
    auto column = [&](double v) { return std::clamp(static_cast<int>(v), 0, columns - 1); };
    auto row = [&](double v) { return std::clamp(static_cast<int>(v), 0, lastRow); };
    const uint8_t* pal = sheet.palette;
    for (int i = 0; i < h; ++i) {
        double sx = sx0;
        for (int j = 0; j < w; ++j) {
            uint8_t* d = z.bits + (top + i) * z.pitch + (left + j) * b;
            if (!filtered) {
                const uint8_t p = sheet.pixels[row(sy + 0.5) * view.rowBytes + column(sx + 0.5)];
                if (p == 248) {
                    for (int c = 0; c < 3; ++c) {
                        d[c] >>= 1;
                    }
                } else if (p != 253) {
                    for (int c = 0; c < 3; ++c) {
                        d[c] = TintTable[pal[4 * p + c] * 256 + tint];
                    }
                }
            } else {
                int sprite[3] = {0, 0, 0}, back[3] = {0, 0, 0}, ns = 0, nb = 0;
                for (int y = static_cast<int>(sy); y <= static_cast<int>(sy + yStep); ++y) {
                    for (int x = static_cast<int>(sx); x <= static_cast<int>(sx + xStep); ++x) {
                        const uint8_t p = sheet.pixels[row(y) * view.rowBytes + column(x)];
                        for (int c = 0; c < 3; ++c) {
                            if (p == 253) {
                                back[c] += d[c];
                            } else if (p == 248) {
                                back[c] += d[c] >> 1;
                            } else {
                                sprite[c] += pal[4 * p + c];
                            }
                        }
                        (p == 253 || p == 248) ? ++nb : ++ns;
                    }
                }
                const int total = ns + nb;
                for (int c = 0; c < 3; ++c) {
                    const int s = ns ? TintTable[sprite[c] / total * 256 + tint] : 0;
                    const int g = nb ? back[c] / total : 0;
                    d[c] = ClampTable[s + g];
                }
            }
            sx += xStep;
        }
        sy += yStep;
    }
}

// The drawing of one sprite split into bands of bandHeight stored rows (the
// last one shorter), drawn from the top band down, as several threads would
// draw it.
// All of a test surface's rows as one target.
DrawTarget WholeTargetOf(ZOvo& z)
{
    DrawTarget target;
    target.bits = z.bits;
    target.pitch = z.pitch;
    target.width = z.width;
    target.height = z.height;
    target.bitDepth = static_cast<int32_t>(z.format & 0xFFFF);
    target.endRow = z.height;
    return target;
}

void DrawInBands(const SpriteView& view, ZOvo& z, Rect dest, uint8_t tint, bool filtered,
                 int bandHeight)
{
    ASSERT_TRUE(z.Access());
    DrawTarget target = WholeTargetOf(z);
    target.bits = z.GetPtr();
    for (int first = (z.height - 1) / bandHeight * bandHeight; first >= 0; first -= bandHeight) {
        target.firstRow = first;
        target.endRow = std::min(first + bandHeight, z.height);
        DrawSpriteRows(view, view.frameIndex, target, dest, tint, filtered);
    }
    z.EndAccess();
}

// The band heights every byte-for-byte comparison is also drawn with.
constexpr int kBandHeights[] = {1, 3, 7};

class SpriteViewTest : public GfxTest {};

TEST(DrawTables, TintAndClampValues)
{
    EXPECT_EQ(TintTable[100 * 256 + 255], 150);
    EXPECT_EQ(TintTable[200 * 256 + 255], 255);
    EXPECT_EQ(TintTable[100 * 256 + 51], 110);
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(TintTable[c * 256], c);
    }
    EXPECT_EQ(TintTable[255 * 256 + 1], 255);
    EXPECT_EQ(ClampTable[0], 0);
    EXPECT_EQ(ClampTable[255], 255);
    EXPECT_EQ(ClampTable[256], 255);
    EXPECT_EQ(ClampTable[511], 255);
}

// The tables are built by the compiler; the same formula evaluated at run
// time gives every entry alike.
TEST(DrawTables, BuiltTablesEqualTheRunTimeComputation)
{
    static uint8_t tint[65536];
    static uint8_t clamp[512];
    BuildDrawTables(tint, clamp);
    EXPECT_EQ(std::memcmp(tint, TintTable.data(), sizeof tint), 0);
    EXPECT_EQ(std::memcmp(clamp, ClampTable.data(), sizeof clamp), 0);
}

TEST_F(SpriteViewTest, FillSpriteViewCutsFramesAsTheFrameLoopDoes)
{
    struct Case {
        int w, h, frames, frameWidth, frameHeight;
    };
    for (const Case& c : {Case{300, 20, 15, 20, 20}, Case{20, 300, 15, 20, 20},
                          Case{31, 31, 15, 31, 2}, Case{47, 20, 15, 3, 20},
                          Case{40, 25, 1, 40, 25}, Case{25, 40, 1, 25, 40}}) {
        Image sheet;
        MakeSheet(sheet, c.w, c.h, [](int, int) { return uint8_t{0}; });
        SpriteView view;
        view.tint = 77;
        ASSERT_TRUE(FillSpriteView(view, sheet, c.frames));
        EXPECT_EQ(view.sheet, &sheet);
        EXPECT_EQ(view.pixels, sheet.pixels);
        EXPECT_EQ(view.frameWidth, c.frameWidth) << c.w << "x" << c.h;
        EXPECT_EQ(view.frameHeight, c.frameHeight) << c.w << "x" << c.h;
        EXPECT_EQ(view.rowBytes, c.w);
        EXPECT_EQ(view.bytesPerPixel, 1);
        EXPECT_EQ(view.frameIndex, 0);
        EXPECT_EQ(view.frameCount, c.frames);
    }
}

TEST_F(SpriteViewTest, SheetWithoutPictureGivesAnEmptyViewThatDrawsNothing)
{
    Image failed;  // a failed load: a header, no pixels
    failed.header = new BitmapInfoHeader{40, 30, 2, 1, 8, 0, 0, 0, 0, 0, 0};
    SpriteView view;
    EXPECT_FALSE(FillSpriteView(view, failed, 15));
    EXPECT_EQ(view.sheet, nullptr);
    EXPECT_EQ(view.pixels, nullptr);

    ZOvo z;
    MakeSurface(z, 8, 8, 32, 0x55);
    const auto before = Bytes(z);
    const int flushes = platform.flushes;
    view.Draw(z, Rect{0, 0, 8, 8}, 0);
    view.DrawFiltered(z, Rect{0, 0, 8, 8}, 9);
    EXPECT_EQ(view.tint, 9u);
    EXPECT_EQ(Bytes(z), before);
    EXPECT_EQ(platform.flushes, flushes);
    EXPECT_EQ(z.GetError(), nullptr);
}

// With W = frameWidth - 1 and H = frameHeight the steps are 1 and 1/2: the
// sprite shows source columns 0 .. W - 1 and rows 0 .. H - 1 one to one.
TEST_F(SpriteViewTest, DrawHonoursTransparencyShadowAndTheFourthByte)
{
    Image sheet;
    const uint8_t cells[2][4] = {{10, 253, 248, 99}, {30, 30, 30, 99}};
    MakeSheet(sheet, 4, 2, [&](int x, int y) { return cells[y][x]; });
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 1));

    for (int depth : {24, 32}) {
        ZOvo z;
        MakeSurface(z, 6, 4, depth, 200);
        if (depth == 32) {
            for (int i = 3; i < z.pitch * 4; i += 4) {
                z.bits[i] = 0xAB;
            }
        }
        z.bits[2 * z.pitch + 3 * (depth / 8)] = 1;  // blue under the shadow
        view.Draw(z, Rect{1, 2, 4, 4}, 0);
        auto expectColour = [&](int x, int row, int index) {
            const uint8_t* p = Pixel(z, x, row);
            EXPECT_EQ(p[0], sheet.palette[4 * index]) << depth << " " << x << "," << row;
            EXPECT_EQ(p[1], sheet.palette[4 * index + 1]);
            EXPECT_EQ(p[2], sheet.palette[4 * index + 2]);
        };
        expectColour(1, 2, 10);
        EXPECT_EQ(Pixel(z, 2, 2)[0], 200);  // transparent: untouched
        EXPECT_EQ(Pixel(z, 3, 2)[0], 0);    // shadow: 1 -> 0
        EXPECT_EQ(Pixel(z, 3, 2)[1], 100);  // shadow: 200 -> 100
        for (int x = 1; x < 4; ++x) {
            expectColour(x, 3, 30);
        }
        EXPECT_EQ(Pixel(z, 0, 2)[0], 200);  // outside the rectangle
        EXPECT_EQ(Pixel(z, 4, 3)[0], 200);
        EXPECT_EQ(Pixel(z, 1, 1)[0], 200);
        if (depth == 32) {
            for (int i = 3; i < z.pitch * 4; i += 4) {
                EXPECT_EQ(z.bits[i], 0xAB);
            }
        }
        EXPECT_EQ(z.accessCount, 0);
    }
}

TEST_F(SpriteViewTest, TintBrightensPaletteColours)
{
    Image sheet;
    MakeSheet(sheet, 1, 1, [](int, int) { return uint8_t{7}; });
    SetPaletteEntry(sheet, 7, 100, 200, 0);
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 1));
    ZOvo z;
    MakeSurface(z, 2, 1, 24);
    view.Draw(z, Rect{0, 0, 1, 1}, 255);
    view.DrawFiltered(z, Rect{1, 0, 2, 1}, 51);
    EXPECT_EQ(Pixel(z, 0, 0)[0], 150);
    EXPECT_EQ(Pixel(z, 0, 0)[1], 255);
    EXPECT_EQ(Pixel(z, 0, 0)[2], 0);
    EXPECT_EQ(Pixel(z, 1, 0)[0], 110);
    EXPECT_EQ(Pixel(z, 1, 0)[1], 220);
}

TEST_F(SpriteViewTest, ClippingKeepsTheSourcePixelsOfTheUnclippedSprite)
{
    Image sheet;
    // Every column and row its own index, within 0..247.
    MakeSheet(sheet, 8, 5, [](int x, int y) { return static_cast<uint8_t>(y * 8 + x); });
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 1));

    // Ending exactly at the right edge draws the last column (xStep 7/8: the
    // last destination column samples source column trunc(6.125 + 0.5) = 6).
    ZOvo z;
    MakeSurface(z, 12, 7, 32, 0xEE);
    view.Draw(z, Rect{4, 0, 12, 5}, 0);
    EXPECT_EQ(Pixel(z, 11, 0)[0], 6);  // blue = palette index = source column

    // A wide reference surface shows the whole sprite; a narrow one cuts it on
    // every side and must show the same pixels where it shows any.
    ZOvo wide;
    MakeSurface(wide, 40, 30, 32, 0);
    view.Draw(wide, Rect{10, 10, 23, 19}, 0);
    for (Rect cut : {Rect{-3, -4, 10, 5}, Rect{5, 3, 18, 12}, Rect{-6, 2, 7, 11}}) {
        ZOvo narrow;
        MakeSurface(narrow, 12, 7, 32, 0);
        view.Draw(narrow, cut, 0);
        for (int row = 0; row < 7; ++row) {
            for (int x = 0; x < 12; ++x) {
                const int wx = x - cut.left + 10;
                const int wy = row - cut.top + 10;
                const bool inside = x >= cut.left && x < cut.right && row >= cut.top &&
                                    row < cut.bottom;
                const uint8_t expected = inside ? Pixel(wide, wx, wy)[0] : 0;
                EXPECT_EQ(Pixel(narrow, x, row)[0], expected) << x << "," << row;
            }
        }
    }

    // Left < 0: the first visible column samples sx0 + (-left) * xStep.
    ZOvo left;
    MakeSurface(left, 12, 7, 32, 0);
    view.Draw(left, Rect{-2, 0, 6, 5}, 0);  // xStep 7/8: 1.75 rounds to column 2
    EXPECT_EQ(Pixel(left, 0, 0)[0], 2);
}

TEST_F(SpriteViewTest, DegenerateSizes)
{
    Image sheet;
    MakeSheet(sheet, 3, 2, [](int x, int y) { return static_cast<uint8_t>(1 + x + 3 * y); });
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 1));
    view.frameWidth = 1;  // one source column for the whole width
    ZOvo z;
    MakeSurface(z, 8, 2, 24, 0);
    view.Draw(z, Rect{0, 0, 8, 1}, 0);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(Pixel(z, x, 0)[0], 1);
    }
    const auto before = Bytes(z);
    for (Rect empty : {Rect{2, 0, 2, 2}, Rect{0, 1, 8, 1}, Rect{5, 0, 2, 2}, Rect{8, 0, 12, 2},
                       Rect{-5, 0, 0, 2}, Rect{0, 2, 8, 9}, Rect{INT32_MIN, INT32_MIN, INT32_MAX,
                                                                 INT32_MAX}}) {
        view.Draw(z, empty, 0);
        view.DrawFiltered(z, empty, 0);
        EXPECT_EQ(z.accessCount, 0);
    }
    // The last one is not empty: it covers the whole surface with one pixel.
    EXPECT_NE(Bytes(z), before);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(Pixel(z, x, 1)[0], Pixel(z, 0, 0)[0]);
    }
}

TEST_F(SpriteViewTest, FilteredBlendsEdgesIntoTheSurface)
{
    Image sheet;
    // A 2 x 2 box: two palette pixels of red 200 beside two transparent ones.
    MakeSheet(sheet, 2, 2, [](int x, int) { return x == 0 ? uint8_t{5} : uint8_t{253}; });
    SetPaletteEntry(sheet, 5, 0, 250, 200);
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 1));
    ZOvo z;
    MakeSurface(z, 1, 1, 24);
    uint8_t* p = z.bits;
    p[0] = 40;   // blue
    p[1] = 255;  // green
    p[2] = 100;  // red
    view.DrawFiltered(z, Rect{0, 0, 1, 1}, 0);
    EXPECT_EQ(p[2], 150);  // 400 / 4 + 200 / 4
    EXPECT_EQ(p[0], 20);   // 0 + 80 / 4
    EXPECT_EQ(p[1], 252);  // 500 / 4 + 510 / 4 = 125 + 127

    // Over 255: clamped.
    SetPaletteEntry(sheet, 5, 255, 255, 255);
    p[0] = p[1] = p[2] = 255;
    view.DrawFiltered(z, Rect{0, 0, 1, 1}, 255);
    EXPECT_EQ(p[0], 255);

    // Only transparent: unchanged; only shadow: halved.
    Image clear;
    MakeSheet(clear, 2, 2, [](int, int) { return uint8_t{253}; });
    Image shade;
    MakeSheet(shade, 2, 2, [](int, int) { return uint8_t{248}; });
    p[0] = 9;
    p[1] = 201;
    p[2] = 1;
    ASSERT_TRUE(FillSpriteView(view, clear, 1));
    view.DrawFiltered(z, Rect{0, 0, 1, 1}, 200);
    EXPECT_EQ(p[0], 9);
    EXPECT_EQ(p[1], 201);
    ASSERT_TRUE(FillSpriteView(view, shade, 1));
    view.DrawFiltered(z, Rect{0, 0, 1, 1}, 200);
    EXPECT_EQ(p[0], 4);
    EXPECT_EQ(p[1], 100);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(view.tint, 200u);
}

// Frames of a sheet not wider than tall are stacked, frame 0 at the top of
// the picture (the last stored rows).
TEST_F(SpriteViewTest, StackedFramesAreFoundFromTheTop)
{
    const int frameRows = 3;
    const int rows = 15 * frameRows + 2;  // two spare rows below the last frame
    auto frameOf = [&](int y) {
        const int fromTop = rows - 1 - y;
        return fromTop >= 15 * frameRows ? -1 : fromTop / frameRows;
    };
    // Pattern: each pixel names its frame, row inside the frame and column.
    Image pattern;
    MakeSheet(pattern, 4, rows, [&](int x, int y) {
        const int frame = frameOf(y);
        const int rowInFrame = frameRows - 1 - (rows - 1 - y) % frameRows;
        return frame < 0 ? uint8_t{200} : static_cast<uint8_t>(frame * 12 + rowInFrame * 4 + x);
    });
    // Uniform: every pixel of frame k is k * 10 + 1, for the box filter.
    Image uniform;
    MakeSheet(uniform, 4, rows, [&](int, int y) {
        const int frame = frameOf(y);
        return frame < 0 ? uint8_t{200} : static_cast<uint8_t>(frame * 10 + 1);
    });
    SpriteView view;
    SpriteView filtered;
    ASSERT_TRUE(FillSpriteView(view, pattern, 15));
    ASSERT_TRUE(FillSpriteView(filtered, uniform, 15));
    ASSERT_EQ(view.frameWidth, 4);
    ASSERT_EQ(view.frameHeight, frameRows);
    for (int k : {0, 1, 7, 14}) {
        view.frameIndex = k;
        filtered.frameIndex = k;
        ZOvo z;
        MakeSurface(z, 3, 2, 32, 0);
        view.Draw(z, Rect{0, 0, 3, 2}, 0);  // steps 1 and 1: source rows 0, 1, columns 0..2
        for (int row = 0; row < 2; ++row) {
            for (int x = 0; x < 3; ++x) {
                EXPECT_EQ(Pixel(z, x, row)[0], k * 12 + row * 4 + x) << "frame " << k;
            }
        }
        ZOvo box;
        MakeSurface(box, 5, 4, 32, 0);
        filtered.DrawFiltered(box, Rect{0, 0, 5, 4}, 0);
        for (int row = 0; row < 4; ++row) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(Pixel(box, x, row)[0], k * 10 + 1) << "frame " << k;
            }
        }
    }
    // A frame index past the sheet reads inside it.
    view.frameIndex = 40;
    ZOvo z;
    MakeSurface(z, 8, 8, 24, 0);
    view.Draw(z, Rect{-3, -3, 11, 11}, 0);
    view.DrawFiltered(z, Rect{-3, -3, 11, 11}, 0);
    EXPECT_EQ(z.accessCount, 0);
}

TEST_F(SpriteViewTest, MatchesThePlainAlgorithmEverywhere)
{
    Image sheet;
    // 5 frames of 7 x 6, with transparent and shadow pixels scattered.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    MakeSheet(sheet, 35, 6, [&](int, int) {
        const uint32_t r = next() % 10;
        return r < 3 ? uint8_t{253} : r < 4 ? uint8_t{248} : static_cast<uint8_t>(next() % 240);
    });
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 5));
    ASSERT_EQ(view.frameWidth, 7);

    int cases = 0;
    for (int depth : {24, 32}) {
        for (int n = 0; n < 300; ++n) {
            const int w = static_cast<int>(next() % 40);
            const int h = static_cast<int>(next() % 30);
            const int left = static_cast<int>(next() % 60) - 20;
            const int top = static_cast<int>(next() % 50) - 15;
            const Rect dest{left, top, left + w, top + h};
            const uint8_t tint = static_cast<uint8_t>(next());
            view.frameIndex = static_cast<int>(next() % 6);  // 5 is past the sheet
            for (bool filtered : {false, true}) {
                ZOvo actual;
                ZOvo expected;
                MakeSurface(actual, 24, 20, depth, 0);
                MakeSurface(expected, 24, 20, depth, 0);
                for (int i = 0; i < actual.pitch * 20; ++i) {
                    actual.bits[i] = expected.bits[i] = static_cast<uint8_t>(i * 37);
                }
                const std::vector<uint8_t> before = Bytes(actual);
                filtered ? view.DrawFiltered(actual, dest, tint) : view.Draw(actual, dest, tint);
                ReferenceDraw(view, expected, dest, tint, filtered);
                ASSERT_EQ(Bytes(actual), Bytes(expected))
                    << "rect " << left << "," << top << " " << w << "x" << h << " frame "
                    << view.frameIndex << " filtered " << filtered << " depth " << depth;
                for (int band : kBandHeights) {
                    std::copy(before.begin(), before.end(), actual.bits);
                    DrawInBands(view, actual, dest, tint, filtered, band);
                    ASSERT_EQ(Bytes(actual), Bytes(expected))
                        << "rect " << left << "," << top << " " << w << "x" << h << " frame "
                        << view.frameIndex << " filtered " << filtered << " depth " << depth
                        << " bands of " << band;
                }
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 1200);

    // A large sheet shrunk a lot: boxes of hundreds or thousands of pixels,
    // through both the running-total filter and the plain one.
    Image big;
    MakeSheet(big, 300, 200, [&](int, int) {
        const uint32_t r = next() % 10;
        return r < 3 ? uint8_t{253} : r < 4 ? uint8_t{248} : static_cast<uint8_t>(next() % 240);
    });
    ASSERT_TRUE(FillSpriteView(view, big, 1));
    for (Rect dest : {Rect{0, 0, 1, 1}, Rect{2, 3, 5, 7}, Rect{0, 0, 24, 20}, Rect{-30, -20, 30, 20},
                      Rect{1, 1, 9, 4}, Rect{0, 0, 60, 40}}) {
        ZOvo actual;
        ZOvo expected;
        MakeSurface(actual, 24, 20, 32, 0x63);
        MakeSurface(expected, 24, 20, 32, 0x63);
        view.DrawFiltered(actual, dest, 100);
        ReferenceDraw(view, expected, dest, 100, true);
        EXPECT_EQ(Bytes(actual), Bytes(expected)) << dest.left << "," << dest.top;
        for (int band : kBandHeights) {
            std::memset(actual.bits, 0x63, actual.pitch * 20);
            DrawInBands(view, actual, dest, 100, true, band);
            EXPECT_EQ(Bytes(actual), Bytes(expected)) << dest.left << "," << dest.top << " bands of " << band;
        }
    }
}

// Frames of the size themes use: an opaque blob with holes and a shadow on a
// transparent ground, so that rows have transparent ends of every length
// (including whole transparent rows and words of eight), drawn shrunk and
// enlarged, clipped on every side.
TEST_F(SpriteViewTest, MatchesThePlainAlgorithmOnTransparentGround)
{
    uint32_t seed = 777;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    Image sheet;
    MakeSheet(sheet, 3 * 48, 48, [&](int x, int y) {
        const int cx = x % 48 - 20 - x / 48 * 3;
        const int cy = y - 26;
        const int r2 = cx * cx + cy * cy;
        if (y == 0 || y == 47 || r2 > 400) {
            return r2 < 520 && y != 0 ? uint8_t{248} : uint8_t{253};
        }
        const uint32_t r = next() % 20;
        return r == 0 ? uint8_t{253} : r == 1 ? uint8_t{248} : static_cast<uint8_t>(next() % 240);
    });
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 3));
    for (int depth : {24, 32}) {
        for (int n = 0; n < 150; ++n) {
            const int w = 1 + static_cast<int>(next() % 100);
            const int h = 1 + static_cast<int>(next() % 70);
            const int left = static_cast<int>(next() % 140) - 40;
            const int top = static_cast<int>(next() % 100) - 30;
            const Rect dest{left, top, left + w, top + h};
            const uint8_t tint = static_cast<uint8_t>(next());
            view.frameIndex = static_cast<int>(next() % 3);
            for (bool filtered : {false, true}) {
                ZOvo actual;
                ZOvo expected;
                MakeSurface(actual, 90, 60, depth, 0);
                MakeSurface(expected, 90, 60, depth, 0);
                for (int i = 0; i < actual.pitch * 60; ++i) {
                    actual.bits[i] = expected.bits[i] = static_cast<uint8_t>(i * 29 + (i >> 9));
                }
                const std::vector<uint8_t> before = Bytes(actual);
                filtered ? view.DrawFiltered(actual, dest, tint) : view.Draw(actual, dest, tint);
                ReferenceDraw(view, expected, dest, tint, filtered);
                ASSERT_EQ(Bytes(actual), Bytes(expected))
                    << "rect " << left << "," << top << " " << w << "x" << h << " frame "
                    << view.frameIndex << " filtered " << filtered << " depth " << depth;
                for (int band : kBandHeights) {
                    std::copy(before.begin(), before.end(), actual.bits);
                    DrawInBands(view, actual, dest, tint, filtered, band);
                    ASSERT_EQ(Bytes(actual), Bytes(expected))
                        << "rect " << left << "," << top << " " << w << "x" << h << " frame "
                        << view.frameIndex << " filtered " << filtered << " depth " << depth
                        << " bands of " << band;
                }
            }
        }
    }
}

// A crowd drawn front to back (each sprite under the ones before it, then the
// shadows finished) gives the bytes of the same crowd drawn back to front by
// the plain algorithm: sprites clipped on every side, shadows stacked more
// than eight deep, bands of several heights.
TEST_F(SpriteViewTest, FrontToBackCrowdMatchesThePlainAlgorithm)
{
    uint32_t seed = 4711;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    Image sheet;
    MakeSheet(sheet, 5 * 12, 10, [&](int x, int y) {
        const uint32_t r = next() % 10;
        // Frame 3 is nearly all shadow, so that shadows pile up; frame 4 is
        // palette pixels within a ragged transparent and shadow rim, so that
        // filtered boxes settle pixels inside it and blend at its edge.
        if (x >= 48) {
            const bool rim = x == 48 || x == 59 || y == 0 || y == 9 || (x + y) % 11 == 0;
            return rim ? (r < 6 ? uint8_t{253} : uint8_t{248}) : static_cast<uint8_t>(next() % 240);
        }
        if (x >= 36) {
            return r < 8 ? uint8_t{248} : uint8_t{253};
        }
        return r < 3 ? uint8_t{253} : r < 5 ? uint8_t{248} : static_cast<uint8_t>(next() % 240);
    });
    // A large frame drawn a few pixels small: boxes of thousands of pixels.
    Image large;
    MakeSheet(large, 150, 90, [&](int x, int y) {
        return (x / 7 + y / 5) % 9 == 0 ? uint8_t{253} : static_cast<uint8_t>((x * 3 + y) % 240);
    });
    SpriteView views[2];
    ASSERT_TRUE(FillSpriteView(views[0], sheet, 5));
    ASSERT_TRUE(FillSpriteView(views[1], large, 1));
    struct Sprite {
        SpriteView* view;
        Rect dest;
        int frame;
        uint8_t tint;
    };
    for (bool filtered : {false, true}) {
        for (int depth : {24, 32}) {
            for (int round = 0; round < 20; ++round) {
                std::vector<Sprite> crowd;
                for (int n = 0; n < 100; ++n) {
                    const int w = 1 + static_cast<int>(next() % 30);
                    const int h = 1 + static_cast<int>(next() % 25);
                    const int left = static_cast<int>(next() % 60) - 15;
                    const int top = static_cast<int>(next() % 50) - 12;
                    const uint32_t pick = next() % 8;
                    const int frame = pick < 3 ? 4 : pick < 5 ? 3 : static_cast<int>(next() % 3);
                    SpriteView* view = next() % 16 == 0 ? &views[1] : &views[0];
                    crowd.push_back({view, Rect{left, top, left + w, top + h},
                                     view == &views[1] ? 0 : frame, static_cast<uint8_t>(next())});
                }
                ZOvo expected;
                MakeSurface(expected, 40, 33, depth);
                for (int i = 0; i < expected.pitch * 33; ++i) {
                    expected.bits[i] = static_cast<uint8_t>(i * 41 + (i >> 6));
                }
                const std::vector<uint8_t> before = Bytes(expected);
                for (const Sprite& s : crowd) {
                    s.view->frameIndex = s.frame;
                    ReferenceDraw(*s.view, expected, s.dest, s.tint, filtered);
                }
                for (int band : {1, 3, 7, 33, 9, 16}) {
                    // Without and with the settled counts of the tiles, and
                    // with the settled bits of the rows (alone and with the
                    // tiles).
                    for (int keep : {0, 1, 2, 3}) {
                        const bool tiled = (keep & 1) != 0;
                        const bool bitted = (keep & 2) != 0;
                        ZOvo actual;
                        MakeSurface(actual, 40, 33, depth);
                        std::copy(before.begin(), before.end(), actual.bits);
                        DrawTarget target = WholeTargetOf(actual);
                        for (int first = 0; first < 33; first += band) {
                            target.firstRow = first;
                            target.endRow = std::min(first + band, 33);
                            std::vector<uint8_t> coverage(static_cast<size_t>(40 * band), 0);
                            // Owners left over from other bands must not matter.
                            std::vector<uint32_t> owner(static_cast<size_t>(40 * band), 0xFFFFFFFFu);
                            std::vector<uint8_t> blends(crowd.size(), 0);
                            std::vector<Rect> areas(crowd.size());
                            std::vector<uint8_t> tileCounts(SettledTileCount(target), 0);
                            uint8_t* tiles = tiled ? tileCounts.data() : nullptr;
                            std::vector<uint64_t> bitWords(SettledBitWords(target), 0);
                            uint64_t* bits = bitted ? bitWords.data() : nullptr;
                            // With the bits, the second pass blends what the
                            // first one listed (and keeps no owners).
                            PendingBlends pending;
                            std::vector<std::pair<size_t, size_t>> listed(crowd.size());
                            for (size_t k = crowd.size(); k-- > 0;) {
                                const Sprite& s = crowd[k];
                                if (filtered) {
                                    listed[k].first = pending.size();
                                    blends[k] = SettleFilteredRows(*s.view, s.frame, target, s.dest, s.tint,
                                                                   coverage.data(), tiles,
                                                                   bitted ? nullptr : owner.data(),
                                                                   static_cast<uint32_t>(k), areas[k], bits,
                                                                   bitted ? &pending : nullptr);
                                    listed[k].second = pending.size();
                                } else {
                                    DrawSpriteRowsUnder(*s.view, s.frame, target, s.dest, s.tint,
                                                        coverage.data(), tiles, bits);
                                }
                            }
                            for (size_t k = 0; k < crowd.size(); ++k) {
                                if (bitted) {
                                    BlendPending(pending.data() + listed[k].first,
                                                 pending.data() + listed[k].second);
                                } else if (blends[k] != 0) {
                                    const Sprite& s = crowd[k];
                                    BlendFilteredRows(*s.view, s.frame, target, s.dest, s.tint, coverage.data(),
                                                      owner.data(), static_cast<uint32_t>(k), areas[k]);
                                }
                            }
                            // Every tile's count is the number of its settled
                            // pixels, in the last tile row of a band too.
                            if (tiled) {
                                const int rows = target.endRow - target.firstRow;
                                std::vector<uint8_t> recount(tileCounts.size(), 0);
                                for (int r = 0; r < rows; ++r) {
                                    for (int x = 0; x < 40; ++x) {
                                        recount[static_cast<size_t>(r / 8 * 5 + x / 8)] +=
                                            coverage[static_cast<size_t>(r * 40 + x)] >= 0x80 ? 1 : 0;
                                    }
                                }
                                ASSERT_EQ(tileCounts, recount) << "bands of " << band << " from " << first;
                            }
                            // Every settled pixel, and only those, has its bit.
                            // The nearest drawing with the bits alone leaves
                            // the settled pixels' bytes as they were: an open
                            // pixel is never marked settled there.
                            if (bitted) {
                                const bool statesKept = filtered || tiled;
                                const int rows = target.endRow - target.firstRow;
                                for (int r = 0; r < rows; ++r) {
                                    for (int x = 0; x < 40; ++x) {
                                        const bool bit = (bitWords[static_cast<size_t>(r)] >> x & 1) != 0;
                                        const bool marked = coverage[static_cast<size_t>(r * 40 + x)] >= 0x80;
                                        ASSERT_TRUE(statesKept ? bit == marked : bit || !marked)
                                            << "bands of " << band << " from " << first << " at " << x << "," << r;
                                    }
                                }
                            }
                            FinishCoverage(target, coverage.data(), 0, 40, bits);
                            ASSERT_TRUE(
                                std::all_of(coverage.begin(), coverage.end(), [](uint8_t b) { return b == 0; }))
                                << "coverage left uncleared, bands of " << band;
                        }
                        ASSERT_EQ(Bytes(actual), Bytes(expected))
                            << (filtered ? "filtered" : "nearest") << " round " << round << " depth " << depth
                            << " bands of " << band << (tiled ? " with tiles" : "") << (bitted ? " with bits" : "");
                    }
                }
            }
        }
    }
}

// A filtered crowd whose boxes fill the narrow lanes: boxes of up to about
// 250 pixels all transparent, all shadow, or all of the brightest colour, in
// rows whose boxes fit the lanes and rows, of the same sprites, whose boxes
// do not (the rows alternate between two heights). Front to back with the
// settled bits and the list gives the bytes of the plain algorithm.
TEST_F(SpriteViewTest, FilteredCrowdAtTheNarrowLanesLimits)
{
    Image sheet;
    MakeSheet(sheet, 1000, 260, [](int x, int y) {
        if (x < 250) {
            return uint8_t{253};
        }
        if (x < 500) {
            return uint8_t{248};
        }
        if (x < 750) {
            return uint8_t{7};
        }
        return static_cast<uint8_t>((x + y) % 3 == 0 ? 253 : (x * y) % 5 == 0 ? 248 : 7);
    });
    SetPaletteEntry(sheet, 7, 255, 255, 255);
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 1));
    // (width, height): boxes of 15 and 16 sheet rows by up to 15 or 16
    // columns; of 2 and 3 rows by about 100 or 77 columns; of 1 and 2 rows
    // by about 143.
    const std::pair<int, int> sizes[] = {{73, 18}, {10, 200}, {7, 300}, {70, 18}, {13, 130}};
    for (int depth : {24, 32}) {
        std::vector<Rect> crowd;
        std::vector<uint8_t> tints;
        for (int n = 0; n < 15; ++n) {
            const auto [w, h] = sizes[n % 5];
            const int left = (n * 7) % 30 - 5;
            const int top = (n * 11) % 40 - (h > 100 ? h / 2 : 3);
            crowd.push_back(Rect{left, top, left + w, top + h});
            tints.push_back(static_cast<uint8_t>(n * 37));
        }
        ZOvo expected;
        MakeSurface(expected, 32, 36, depth);
        for (int i = 0; i < expected.pitch * 36; ++i) {
            expected.bits[i] = static_cast<uint8_t>(i * 29 + (i >> 5));
        }
        const std::vector<uint8_t> before = Bytes(expected);
        for (size_t k = 0; k < crowd.size(); ++k) {
            ReferenceDraw(view, expected, crowd[k], tints[k], true);
        }
        for (int band : {36, 7}) {
            ZOvo actual;
            MakeSurface(actual, 32, 36, depth);
            std::copy(before.begin(), before.end(), actual.bits);
            DrawTarget target = WholeTargetOf(actual);
            for (int first = 0; first < 36; first += band) {
                target.firstRow = first;
                target.endRow = std::min(first + band, 36);
                std::vector<uint8_t> coverage(static_cast<size_t>(32 * band), 0);
                std::vector<uint64_t> bits(SettledBitWords(target), 0);
                PendingBlends pending;
                std::vector<std::pair<size_t, size_t>> listed(crowd.size());
                for (size_t k = crowd.size(); k-- > 0;) {
                    Rect area;
                    listed[k].first = pending.size();
                    SettleFilteredRows(view, 0, target, crowd[k], tints[k], coverage.data(), nullptr, nullptr,
                                       static_cast<uint32_t>(k), area, bits.data(), &pending);
                    listed[k].second = pending.size();
                }
                for (size_t k = 0; k < crowd.size(); ++k) {
                    BlendPending(pending.data() + listed[k].first, pending.data() + listed[k].second);
                }
                FinishCoverage(target, coverage.data(), 0, 32);
            }
            ASSERT_EQ(Bytes(actual), Bytes(expected)) << "depth " << depth << " bands of " << band;
        }
    }
}

// The hidden test by the tiles' counts and by the rows' settled bits against
// the look at every byte, for bands whose edges cut tiles and words, over
// coverage settled in patches with holes.
TEST(SettledTiles, AnswerAsTheWholeScanDoes)
{
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (const auto& [width, rows] : {std::pair{37, 13}, {8, 8}, {1, 1}, {64, 17}, {9, 7}, {130, 5}, {65, 3}}) {
        for (int round = 0; round < 200; ++round) {
            std::vector<uint8_t> state(static_cast<size_t>(width * rows), 0);
            const int patches = static_cast<int>(next() % 4);
            for (int p = 0; p < patches; ++p) {
                const int x0 = static_cast<int>(next() % width);
                const int y0 = static_cast<int>(next() % rows);
                const int x1 = x0 + 1 + static_cast<int>(next() % (width - x0));
                const int y1 = y0 + 1 + static_cast<int>(next() % (rows - y0));
                for (int y = y0; y < y1; ++y) {
                    for (int x = x0; x < x1; ++x) {
                        state[static_cast<size_t>(y * width + x)] = sprite::kSettled;
                    }
                }
            }
            if (next() % 2 == 0) {
                // A hole, or shadows over an unsettled pixel.
                state[next() % state.size()] = static_cast<uint8_t>(next() % 9);
            }
            const int across = (width + 7) / 8;
            std::vector<uint8_t> tiles(static_cast<size_t>(across * ((rows + 7) / 8)), 0);
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    tiles[static_cast<size_t>(y / 8 * across + x / 8)] +=
                        state[static_cast<size_t>(y * width + x)] == sprite::kSettled ? 1 : 0;
                }
            }
            const int words = (width + 63) / 64;
            std::vector<uint64_t> bits(static_cast<size_t>(words * rows), 0);
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    if (state[static_cast<size_t>(y * width + x)] == sprite::kSettled) {
                        bits[static_cast<size_t>(y * words + x / 64)] |= uint64_t{1} << (x % 64);
                    }
                }
            }
            for (int look = 0; look < 20; ++look) {
                sprite::Frame f;
                sprite::Coverage c;
                c.bandColumn = static_cast<int32_t>(next() % width);
                c.bandRow = static_cast<int32_t>(next() % rows);
                f.width = 1 + static_cast<int32_t>(next() % (width - c.bandColumn));
                f.height = 1 + static_cast<int32_t>(next() % (rows - c.bandRow));
                c.state = state.data() + c.bandRow * width + c.bandColumn;
                c.pitch = width;
                c.tiles = tiles.data();
                c.tilePitch = across;
                c.bandRows = rows;
                c.bandWidth = width;
                c.settledBits = bits.data();
                c.bitPitch = words;
                ASSERT_EQ(sprite::AllSettledByBits(f, c), sprite::AllSettled(f, c))
                    << width << "x" << rows << " round " << round << " by bits";
                ASSERT_EQ(sprite::AllSettledByTiles(f, c), sprite::AllSettled(f, c))
                    << width << "x" << rows << " round " << round << " at " << c.bandColumn << ","
                    << c.bandRow << " size " << f.width << "x" << f.height;
            }
        }
    }
}

// The next open and next settled column of a row of bits, against a look at
// every bit, from every start to every end over rows of three words.
TEST(SettledBits, NextOpenAndSettledFindTheNearestColumn)
{
    uint32_t seed = 5;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 40; ++round) {
        uint64_t bits[3] = {0, 0, 0};
        // Runs of every length, all-set and all-clear words among them.
        for (int x = 0; x < 192;) {
            const int run = 1 + static_cast<int>(next() % (round % 4 == 0 ? 130 : 9));
            const bool set = next() % 2 == 0;
            for (int k = x; k < x + run && k < 192; ++k) {
                bits[k / 64] |= set ? uint64_t{1} << (k % 64) : 0;
            }
            x += run;
        }
        auto bit = [&](int x) { return (bits[x / 64] >> (x % 64) & 1) != 0; };
        for (int from = 0; from <= 192; ++from) {
            for (int end = from; end <= 192; end += 1 + from % 5) {
                int open = from;
                while (open < end && bit(open)) {
                    ++open;
                }
                int settled = from;
                while (settled < end && !bit(settled)) {
                    ++settled;
                }
                ASSERT_EQ(sprite::NextOpen(bits, from, end), open) << round << ": " << from << ".." << end;
                ASSERT_EQ(sprite::NextSettled(bits, from, end), settled) << round << ": " << from << ".." << end;
            }
        }
    }
}

// The kept nearest columns of a sampling are SourceColumns' and, for each
// sheet column from the first to one past the last, the first destination
// column sampling it or one right of it: for samplings that differ in one
// field only (frames of one sheet, steps, clipped starts, widths, sheets),
// asked for again after others, for more samplings than are kept, and for
// samplings too wide to keep.
// The kept sums give the very doubles of the plain loop: for steps of the
// heights a crowd is drawn at and odd ones, from zero, minus zero and clipped
// starts, asked for in a jumbled order (so that kept sums grow), with more
// pairs than a thread keeps places for, and beyond the steps it keeps.
TEST(KeptAddedSteps, GiveTheLoopsDoubles)
{
    uint32_t seed = 7;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::vector<std::pair<double, double>> pairs;
    for (int h = 1; h <= 400; h += 3) {
        const double step = 47.0 / h;
        pairs.emplace_back(0.0, step);
        pairs.emplace_back(-0.0, step);
        pairs.emplace_back(static_cast<double>(h % 17) * step, step);
    }
    pairs.emplace_back(0.1, 1e-300);
    pairs.emplace_back(1e300, 1e300);  // overflows to infinity on the way
    for (int round = 0; round < 20000; ++round) {
        const auto& [from, step] = pairs[next() % pairs.size()];
        const int64_t n = next() % 300;
        const double kept = sprite::KeptAddedSteps(from, step, n);
        const double plain = sprite::AddedSteps(from, step, n);
        ASSERT_EQ(std::bit_cast<uint64_t>(kept), std::bit_cast<uint64_t>(plain))
            << from << " + " << step << " x " << n;
    }
}

TEST(KeptNearestColumns, AnswerAsSourceColumnsDo)
{
    auto check = [](const sprite::Sampling& f, const char* what) {
        const std::vector<int32_t> expected(sprite::SourceColumns(f, 0.5, 0).begin(),
                                            sprite::SourceColumns(f, 0.5, 0).begin() + f.width);
        const sprite::NearestColumns kept = sprite::KeptNearestColumns(f);
        ASSERT_EQ(std::vector<int32_t>(kept.columns, kept.columns + f.width), expected) << what;
        for (int32_t k = 0; k <= expected.back() - expected.front() + 1; ++k) {
            int32_t first = 0;
            while (first < f.width && expected[static_cast<size_t>(first)] < expected.front() + k) {
                ++first;
            }
            ASSERT_EQ(kept.starts[k], first) << what << " sheet column " << k;
        }
    };
    std::vector<sprite::Sampling> samplings;
    for (double sx0 : {0.0, 48.0, 96.0, 672.0, 13.37, -0.0}) {
        for (int32_t width : {1, 29, 77, 130}) {
            for (int32_t lastColumn : {47, 719}) {
                sprite::Sampling f;
                f.sx0 = sx0;
                f.xStep = 47.0 / width;
                f.width = width;
                f.lastColumn = lastColumn;
                samplings.push_back(f);
                f.xStep = 0.25;  // several columns sample one sheet column
                samplings.push_back(f);
            }
        }
    }
    for (int round = 0; round < 3; ++round) {
        for (const sprite::Sampling& f : samplings) {
            check(f, "kept");
        }
    }
    // More samplings than a thread keeps places for, twice over: each one
    // that finds its set full puts out the one used longest ago.
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 6000; ++k) {
            sprite::Sampling f;
            f.sx0 = k * 0.125;
            f.xStep = 0.75;
            f.width = 3 + k % 5;
            f.lastColumn = 1000;
            check(f, "many");
        }
    }
    check(samplings[3], "after the many");
    // Wider than a thread keeps: the first is kept, the next ones drawn from
    // scratch (or put in its place), and the first is found again.
    sprite::Sampling wide;
    wide.xStep = 1.0 / 4096;
    wide.lastColumn = 1 << 20;
    wide.width = 300000;
    check(wide, "wide");
    sprite::Sampling wider = wide;
    for (int32_t width : {300001, 300002, 300003}) {
        wider.width = width;
        check(wider, "wider");
    }
    check(wide, "wide again");
    check(samplings[7], "after the wide ones");
}

// The second pass of a filtered crowd blends what the first one listed: the
// SSE2 blend and the plain one give the bytes FilterPixel gives the same box
// over the same pixel, for every total a one-entry listing holds (1 to 255,
// where the SSE2 reciprocals are shortest) and for larger boxes listed in
// four entries (past the reciprocals, past 16-bit counts), with counts and
// colours at their ends and the bytes below at theirs.
TEST(PendingBlends, BlendAsFilterPixelDoes)
{
    std::vector<uint64_t> totals;
    for (uint64_t d = 1; d <= sprite::kNarrowBox; ++d) {
        totals.push_back(d);
    }
    for (uint64_t d : {256u, 257u, 1000u, 2047u, 2048u, 2049u, 5000u, 65535u, 65536u, 100000u}) {
        totals.push_back(d);
    }
    const uint8_t unders[][3] = {{0, 0, 0}, {255, 255, 255}, {1, 128, 254}, {127, 0, 255}, {200, 3, 77}};
    for (const uint8_t tint : {uint8_t{0}, uint8_t{90}, uint8_t{255}}) {
        const uint8_t* tintRow = sprite::tintRows.data() + tint * 256;
        std::vector<sprite::BoxSums> boxes;
        for (const uint64_t d : totals) {
            for (const uint64_t clear : {uint64_t{0}, uint64_t{1}, d / 3, d - 1, d}) {
                for (const uint64_t shadowPart : {0, 1, 2, 3}) {
                    const uint64_t rest = d - clear;
                    const uint64_t shadow = shadowPart == 0 ? 0 : shadowPart == 1 ? (rest > 0 ? 1 : 0)
                                            : shadowPart == 2 ? rest / 2 : rest;
                    sprite::BoxSums s;
                    s.clear = clear;
                    s.shadow = shadow;
                    s.sprite = d - clear - shadow;
                    for (int spread = 0; spread < 3; ++spread) {
                        for (int c = 0; c < 3; ++c) {
                            const uint64_t most = 255 * s.sprite;
                            s.colour[c] = spread == 0 ? most : spread == 1 ? most / (c + 2) : (c == 1 ? most : 0);
                        }
                        boxes.push_back(s);
                    }
                }
            }
        }
        for (const auto& under : unders) {
            std::vector<uint8_t> expected(boxes.size() * 4);
            for (size_t k = 0; k < boxes.size(); ++k) {
                std::copy(under, under + 3, expected.begin() + static_cast<ptrdiff_t>(4 * k));
                expected[4 * k + 3] = static_cast<uint8_t>(k);
            }
            std::vector<uint8_t> plain = expected;
            std::vector<uint8_t> fast = expected;
            std::vector<PendingBlend> plainList(4 * boxes.size());
            std::vector<PendingBlend> fastList(4 * boxes.size());
            PendingBlend* plainEnd = plainList.data();
            PendingBlend* fastEnd = fastList.data();
            for (size_t k = 0; k < boxes.size(); ++k) {
                sprite::FilterPixel(expected.data() + 4 * k, boxes[k], tintRow);
                plainEnd = sprite::ListBlend(plainEnd, plain.data() + 4 * k, boxes[k], tintRow);
                fastEnd = sprite::ListBlend(fastEnd, fast.data() + 4 * k, boxes[k], tintRow);
            }
            sprite::BlendPendingPixelsPlain(plainList.data(), plainEnd);
            sprite::BlendPendingPixels(fastList.data(), fastEnd);
            for (size_t k = 0; k < boxes.size(); ++k) {
                const sprite::BoxSums& s = boxes[k];
                for (int c = 0; c < 4; ++c) {
                    ASSERT_EQ(plain[4 * k + c], expected[4 * k + c])
                        << "plain, total " << s.Total() << " clear " << s.clear << " shadow " << s.shadow
                        << " channel " << c << " tint " << int{tint};
                    ASSERT_EQ(fast[4 * k + c], expected[4 * k + c])
                        << "SSE2, total " << s.Total() << " clear " << s.clear << " shadow " << s.shadow
                        << " channel " << c << " tint " << int{tint};
                }
            }
        }
    }
}

TEST_F(SpriteViewTest, DrawingIntoAnUncreatedSurfaceDrawsNothing)
{
    Image sheet;
    MakeSheet(sheet, 2, 2, [](int, int) { return uint8_t{1}; });
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 1));
    ZOvo z;
    view.Draw(z, Rect{0, 0, 2, 2}, 0);
    view.DrawFiltered(z, Rect{0, 0, 2, 2}, 0);
    EXPECT_NE(z.GetError(), nullptr);
    ZOvo sixteen;
    ASSERT_TRUE(sixteen.Create(0, 0, 2, 2, 16 | (565u << 16), window));
    const auto before = Bytes(sixteen);
    view.Draw(sixteen, Rect{0, 0, 2, 2}, 0);
    EXPECT_EQ(Bytes(sixteen), before);
}

// A blob with holes and a shadow on a transparent ground, per frame of 48.
uint8_t Blob(int x, int y, uint32_t salt)
{
    const int cx = x % 48 - 20 - x / 48 * 3;
    const int cy = y - 26;
    const int r2 = cx * cx + cy * cy;
    if (y == 0 || y == 47 || r2 > 400) {
        return r2 < 520 && y != 0 ? uint8_t{248} : uint8_t{253};
    }
    const uint32_t h = (static_cast<uint32_t>(x * 7919 + y * 104729) ^ salt) * 2654435761u;
    const uint32_t r = (h >> 20) % 20;
    return r == 0 ? uint8_t{253} : r == 1 ? uint8_t{248} : static_cast<uint8_t>((h >> 8) % 240);
}

// The drawing keeps work per sheet for set-ups it sees again. Each set-up
// here is drawn three times (first sight, first use of the kept work, a later
// use), each time over a different surface, and every drawing must give the
// reference bytes; set-ups that differ only in tint, frame, clip offset, size
// or depth are mixed so that one's kept work cannot stand in for another's.
class SpriteCacheTest : public GfxTest {
protected:
    uint32_t seed = 4242;
    uint32_t Next()
    {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    }

    struct Setup {
        Rect dest;
        uint8_t tint;
        int frame;
        bool filtered;
        int depth;
    };

    // Draws setup over a surface filled from `fill` and compares.
    void Check(SpriteView& view, const Setup& s, uint32_t fill, const char* what)
    {
        view.frameIndex = s.frame;
        ZOvo actual;
        ZOvo expected;
        MakeSurface(actual, 90, 60, s.depth, 0);
        MakeSurface(expected, 90, 60, s.depth, 0);
        for (int i = 0; i < actual.pitch * 60; ++i) {
            actual.bits[i] = expected.bits[i] = static_cast<uint8_t>(i * 29 + (i >> 9) + fill * 71);
        }
        const std::vector<uint8_t> before = Bytes(actual);
        s.filtered ? view.DrawFiltered(actual, s.dest, s.tint) : view.Draw(actual, s.dest, s.tint);
        ReferenceDraw(view, expected, s.dest, s.tint, s.filtered);
        ASSERT_EQ(Bytes(actual), Bytes(expected))
            << what << ": rect " << s.dest.left << "," << s.dest.top << " - " << s.dest.right
            << "," << s.dest.bottom << " tint " << int{s.tint} << " frame " << s.frame
            << " filtered " << s.filtered << " depth " << s.depth << " fill " << fill;
        // Each band of a drawing is kept work of its own.
        std::copy(before.begin(), before.end(), actual.bits);
        DrawInBands(view, actual, s.dest, s.tint, s.filtered, 13);
        ASSERT_EQ(Bytes(actual), Bytes(expected)) << what << " in bands of 13";
    }
};

TEST_F(SpriteCacheTest, RepeatedDrawingsMatchThePlainAlgorithm)
{
    Image sheet;
    MakeSheet(sheet, 3 * 48, 48, [](int x, int y) { return Blob(x, y, 0); });
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 3));

    std::vector<Setup> setups;
    // Neighbours of one set-up: each differs from it in one thing only.
    const Setup base{Rect{-7, -4, 33, 26}, 40, 1, true, 32};
    for (bool filtered : {false, true}) {
        for (int depth : {24, 32}) {
            Setup s = base;
            s.filtered = filtered;
            s.depth = depth;
            setups.push_back(s);
            Setup t = s;
            t.tint = 41;
            setups.push_back(t);
            t = s;
            t.frame = 2;
            setups.push_back(t);
            t = s;
            t.dest = Rect{-8, -4, 32, 26};  // same size, one more column clipped
            setups.push_back(t);
            t = s;
            t.dest = Rect{-7, -5, 33, 25};  // one more row clipped
            setups.push_back(t);
            t = s;
            t.dest = Rect{-7, -4, 34, 26};  // one column wider
            setups.push_back(t);
            t = s;
            t.dest = Rect{70, 40, 110, 70};  // same size, clipped right and bottom
            setups.push_back(t);
            t = s;
            t.dest = Rect{20, 10, 60, 40};  // same size, not clipped
            setups.push_back(t);
        }
    }
    for (int n = 0; n < 120; ++n) {
        const int w = 1 + static_cast<int>(Next() % 100);
        const int h = 1 + static_cast<int>(Next() % 70);
        const int left = static_cast<int>(Next() % 140) - 40;
        const int top = static_cast<int>(Next() % 100) - 30;
        setups.push_back(Setup{Rect{left, top, left + w, top + h}, static_cast<uint8_t>(Next()),
                               static_cast<int>(Next() % 3), Next() % 2 == 0,
                               Next() % 2 == 0 ? 24 : 32});
    }
    for (uint32_t round = 0; round < 3; ++round) {
        for (const Setup& s : setups) {
            Check(view, s, round, "repeated");
        }
    }

    // A large sheet shrunk: boxes of about 180 pixels, of several hundred
    // (kept, with counts past a byte), and of more than 2,048 (drawn directly
    // every time).
    Image big;
    MakeSheet(big, 300, 200, [](int x, int y) { return Blob(x % 48, y % 48, 9); });
    ASSERT_TRUE(FillSpriteView(view, big, 1));
    for (uint32_t round = 0; round < 3; ++round) {
        for (const Rect& dest : {Rect{-3, -2, 20, 15}, Rect{1, 2, 11, 10}, Rect{-1, 0, 4, 4}}) {
            Check(view, Setup{dest, 90, 0, true, 32}, round, "large boxes");
            Check(view, Setup{dest, 90, 0, false, 24}, round, "large boxes");
        }
    }
}

// The filter keeps each palette's colours per thread, for a limited number
// of palettes: more sheets than it keeps are drawn in turn, and a palette
// changed in place (same memory) between drawings is seen at once. Every
// drawing has a destination of its own, so none is drawn from kept work.
TEST_F(SpriteCacheTest, PalettesOfManySheetsAndOneChangedInPlace)
{
    constexpr int kSheets = 80;
    std::vector<Image> sheets(kSheets);
    std::vector<SpriteView> views(kSheets);
    for (int k = 0; k < kSheets; ++k) {
        MakeSheet(sheets[k], 48, 48, [k](int x, int y) { return Blob(x, y, static_cast<uint32_t>(k)); });
        for (int i = 0; i < 256; ++i) {
            SetPaletteEntry(sheets[k], i, static_cast<uint8_t>(i + 3 * k), static_cast<uint8_t>(i * 5 + k),
                            static_cast<uint8_t>(255 - i - k));
        }
        ASSERT_TRUE(FillSpriteView(views[k], sheets[k], 1));
    }
    int n = 0;
    auto check = [&](int k, uint32_t round, const char* what) {
        const Rect dest{n % 50 - 10, n % 31 - 5, n % 50 + 5 + n % 23, n % 31 + 12 + n % 17};
        Check(views[k], Setup{dest, static_cast<uint8_t>(n * 13), 0, true, n % 2 == 0 ? 24 : 32}, round,
              what);
        ++n;
    };
    for (uint32_t round = 0; round < 3; ++round) {
        for (int k = 0; k < kSheets; ++k) {
            check(k, round, "many palettes");
            if (round == 2 && k % 7 == 0) {
                for (int i = 0; i < 240; i += 3) {
                    SetPaletteEntry(sheets[k], i, static_cast<uint8_t>(255 - i), 7, static_cast<uint8_t>(i));
                }
                check(k, round, "palette changed in place");
            }
        }
    }
}

// Writes an 8-bit BMP of 3 frames of 48 x 48 with the fixture's palette
// rotated by `shift`.
void WriteSheetFile(const std::string& path, uint32_t salt, int shift)
{
    const int w = 3 * 48;
    const int h = 48;
    std::vector<uint8_t> file(14 + 40 + 1024 + static_cast<size_t>(w) * h);
    auto put16 = [&](size_t at, uint32_t v) {
        file[at] = static_cast<uint8_t>(v);
        file[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    put16(0, 0x4D42);
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 14 + 40 + 1024);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    put16(26, 1);
    put16(28, 8);
    put32(46, 256);
    for (int i = 0; i < 256; ++i) {
        const int k = (i + shift) & 255;
        file[54 + 4 * i] = static_cast<uint8_t>(k);
        file[54 + 4 * i + 1] = static_cast<uint8_t>(255 - k);
        file[54 + 4 * i + 2] = static_cast<uint8_t>((k * 3) & 255);
    }
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            file[1078 + static_cast<size_t>(y) * w + x] = Blob(x, y, salt);
        }
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

TEST_F(SpriteCacheTest, ReloadedOrChangedSheetIsNeverDrawnFromEarlierWork)
{
    const std::string path = ::testing::TempDir() + "quorvel_cache_sheet.bmp";
    WriteSheetFile(path, 1, 0);
    Image sheet;
    ASSERT_TRUE(sheet.Load(path.c_str()));
    SpriteView view;
    ASSERT_TRUE(FillSpriteView(view, sheet, 3));
    const std::vector<Setup> setups = {
        {Rect{-5, -3, 40, 30}, 0, 0, true, 32},  {Rect{-5, -3, 40, 30}, 0, 0, false, 32},
        {Rect{10, 5, 38, 21}, 200, 2, true, 24}, {Rect{10, 5, 38, 21}, 200, 2, false, 24},
        {Rect{60, 40, 130, 110}, 77, 1, true, 32},
    };
    auto drawAll = [&](const char* what) {
        for (uint32_t round = 0; round < 3; ++round) {
            for (const Setup& s : setups) {
                Check(view, s, round, what);
            }
        }
    };
    drawAll("first picture");

    // Other pixels and another palette loaded into the same Image; the new
    // picture may well get the memory of the old one.
    WriteSheetFile(path, 2, 17);
    ASSERT_TRUE(sheet.Load(path.c_str()));
    ASSERT_TRUE(FillSpriteView(view, sheet, 3));
    drawAll("reloaded picture");

    // Released and rebuilt in memory, same size.
    sheet.Release();
    MakeSheet(sheet, 3 * 48, 48, [](int x, int y) { return Blob(x, y, 3); });
    ASSERT_TRUE(FillSpriteView(view, sheet, 3));
    drawAll("rebuilt picture");

    // Changed in place, without any load: a pixel of each frame, then one
    // palette colour that the frames use.
    for (int f = 0; f < 3; ++f) {
        sheet.pixels[20 * 3 * 48 + f * 48 + 20] = 7;
        sheet.pixels[30 * 3 * 48 + f * 48 + 25] = 253;
    }
    drawAll("pixels changed in place");
    SetPaletteEntry(sheet, 7, 1, 2, 3);
    drawAll("palette changed in place");
    std::remove(path.c_str());
}

}  // namespace
