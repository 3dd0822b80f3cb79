// The generated themes: sheets that face the way their slot says, stay inside
// their frames, keep the two reserved palette indices for their meaning, are
// written as the saver's reader expects them, and come out the same every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Art.h"
#include "Files.h"
#include "ThemeFiles.h"

using namespace themegen;

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t o) {
    return uint32_t(b[o]) | uint32_t(b[o + 1]) << 8 | uint32_t(b[o + 2]) << 16 | uint32_t(b[o + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t o) { return uint16_t(b[o] | b[o + 1] << 8); }

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// An 8-bit sheet read back from its file: pixel (x, y) with y counted from
// the top of the picture, the way the saver shows it.
struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> file;
    uint8_t At(int x, int y) const {
        int rowBytes = (width + 3) & ~3;
        int storedRow = height - 1 - y;  // bottom-up: stored row 0 is the bottom row
        return file[1078 + size_t(storedRow) * rowBytes + x];
    }
    const uint8_t* Colour(uint8_t index) const { return &file[54 + size_t(index) * 4]; }  // b, g, r
};

Decoded WriteAndRead(const Indexed& sheet, const std::string& name) {
    std::filesystem::create_directories("themegen-out");
    std::string path = "themegen-out/" + name;
    EXPECT_TRUE(WriteBmp8(path, sheet));
    Decoded d;
    d.file = ReadAll(path);
    EXPECT_GE(d.file.size(), 1078u);
    d.width = int(int32_t(U32(d.file, 18)));
    d.height = int(int32_t(U32(d.file, 22)));
    return d;
}

// A bug whose head and wing cases have colours of their own.
BugStyle MarkerBug() {
    BugStyle st = AllThemes()[0].bug;
    st.flat = true;
    st.head = {0, 255, 0};
    st.shell = {0, 0, 255};
    st.spotPattern = 0;
    st.seam = {0, 0, 255};
    return st;
}

}  // namespace

TEST(ThemegenBugSheets, EachSlotFacesItsBearingOnScreen) {
    // The head lies ahead of the wing cases along the slot's bearing, clockwise
    // from straight up, once the frame is stretched to the output's
    // proportions (world units are fractions of the width and of the height).
    BugStyle st = MarkerBug();
    for (int slot = 0; slot < kSlots; ++slot) {
        Decoded d = WriteAndRead(Quantise(BugSheet(st, slot)), "marker.bmp");
        ASSERT_EQ(d.width, kFrameWidth * kBugFrames);
        ASSERT_EQ(d.height, kFrameHeight);
        for (int frame : {0, 7}) {
            double hx = 0, hy = 0, hn = 0, bx = 0, by = 0, bn = 0;
            for (int y = 0; y < d.height; ++y) {
                for (int x = frame * kFrameWidth; x < (frame + 1) * kFrameWidth; ++x) {
                    uint8_t p = d.At(x, y);
                    if (p == kTransparentIndex || p == kShadowIndex) continue;
                    const uint8_t* c = d.Colour(p);
                    if (c[1] > 200 && c[0] < 60 && c[2] < 60) hx += x, hy += y, ++hn;
                    if (c[0] > 200 && c[1] < 60 && c[2] < 60) bx += x, by += y, ++bn;
                }
            }
            ASSERT_GT(hn, 10) << "slot " << slot;
            ASSERT_GT(bn, 10) << "slot " << slot;
            double dx = hx / hn - bx / bn, dy = hy / hn - by / bn;  // picture y grows downward
            double worldX = dx / kDesignAspect, worldUp = -dy;
            double bearing = std::atan2(worldX, worldUp) * 180.0 / 3.14159265358979;
            if (bearing < 0) bearing += 360;
            EXPECT_GE(bearing, 15.0 * slot - 1.0) << "slot " << slot << " frame " << frame;
            EXPECT_LE(bearing, 15.0 * slot + 16.0) << "slot " << slot << " frame " << frame;
        }
    }
}

TEST(ThemegenBugSheets, LegsMoveBetweenFrames) {
    Indexed sheet = Quantise(BugSheet(AllThemes()[0].bug, 6));
    int differing = 0;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            differing += sheet.index[size_t(y) * sheet.width + x] != sheet.index[size_t(y) * sheet.width + x + 7 * kFrameWidth];
    EXPECT_GT(differing, 100);
}

TEST(ThemegenSheets, ShapesStayInsideTheirFramesAndReservedIndicesKeepTheirMeaning) {
    for (const ThemeStyle& theme : AllThemes()) {
        std::vector<std::pair<Sprite, int>> sheets;  // sprite, frames
        for (int k = 0; k < kSlots; k += 5) sheets.push_back({BugSheet(theme.bug, k), kBugFrames});
        for (int k = 0; k < kSlots; ++k) sheets.push_back({PlantSprite(theme, k), 1});
        for (const auto& [sprite, frames] : sheets) {
            Indexed ix = Quantise(sprite);
            int fw = ix.width / frames;
            int solid = 0;
            for (int y = 0; y < ix.height; ++y) {
                for (int x = 0; x < ix.width; ++x) {
                    size_t i = size_t(y) * ix.width + x;
                    uint8_t p = ix.index[i];
                    // Shadow and transparency only where the sprite has them.
                    EXPECT_EQ(p == kTransparentIndex, sprite.kind[i] == Sprite::Clear);
                    EXPECT_EQ(p == kShadowIndex, sprite.kind[i] == Sprite::Shadow);
                    solid += sprite.kind[i] == Sprite::Solid;
                    bool border = y == 0 || y == ix.height - 1 || x % fw == 0 || x % fw == fw - 1;
                    if (border) {
                        EXPECT_EQ(p, kTransparentIndex) << theme.fileName << " at " << x << "," << y;
                    }
                }
            }
            EXPECT_GT(solid, ix.width * ix.height / frames / 10) << theme.fileName;
        }
    }
}

TEST(ThemegenFiles, EightBitSheetHasTheLayoutTheReaderAccepts) {
    Indexed ix;
    ix.width = 5;  // rows padded to 8 bytes
    ix.height = 2;
    ix.index = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // top row first
    ix.palette.assign(1024, 0);
    ix.palette[4 * 7 + 2] = 200;
    Decoded d = WriteAndRead(ix, "tiny.bmp");
    ASSERT_EQ(d.file.size(), 1078u + 16u);
    EXPECT_EQ(d.file[0], 'B');
    EXPECT_EQ(d.file[1], 'M');
    EXPECT_EQ(U32(d.file, 2), d.file.size());
    EXPECT_EQ(U32(d.file, 10), 1078u);
    EXPECT_EQ(U32(d.file, 14), 40u);
    EXPECT_EQ(U16(d.file, 26), 1);
    EXPECT_EQ(U16(d.file, 28), 8);
    EXPECT_EQ(U32(d.file, 30), 0u);
    EXPECT_EQ(d.Colour(7)[2], 200);
    // Stored row 0 is the picture's bottom row.
    EXPECT_EQ(d.file[1078], 6);
    EXPECT_EQ(d.file[1078 + 8], 1);
    EXPECT_EQ(d.At(4, 0), 5);
}

TEST(ThemegenFiles, ThemeFileKeysAreFoundInLookupOrder) {
    // The reader matches a key against a line when the shorter is the
    // beginning of the longer (ignoring case) and searches forward from its
    // last match, wrapping once; every lookup must land on its own entry.
    for (const ThemeStyle& theme : AllThemes()) {
        std::string text = ThemeFileText(theme);
        std::vector<std::string> lines;
        size_t start = 0, end;
        while ((end = text.find("\r\n", start)) != std::string::npos) {
            lines.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        EXPECT_EQ(start, text.size()) << "every line ends in CR LF";
        size_t header = 0;
        while (header < lines.size() && lines[header] != "[Theme]") ++header;
        ASSERT_LT(header, lines.size());
        auto matches = [](std::string a, std::string b) {
            if (a.size() > b.size()) std::swap(a, b);
            if (a.empty()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
            return true;
        };
        auto run = [&](const std::vector<std::string>& keys) {
            size_t pos = header + 1;
            for (const std::string& key : keys) {
                size_t found = lines.size();
                for (size_t n = 0; n < lines.size() - header - 1; ++n) {
                    size_t i = header + 1 + (pos - header - 1 + n) % (lines.size() - header - 1);
                    std::string line = lines[i].substr(0, lines[i].find(';'));
                    if (matches(line, key)) {
                        found = i;
                        break;
                    }
                }
                ASSERT_LT(found, lines.size()) << key;
                EXPECT_EQ(lines[found].substr(0, key.size() + 1), key + "=") << key;
                EXPECT_EQ(lines[found].find(';'), std::string::npos);
                pos = found + 1;
            }
        };
        std::vector<std::string> bugs, plants;
        for (int n = 0; n < 360; n += 15) {
            bugs.push_back("BugFile" + std::to_string(n));
            plants.push_back("PlantFile" + std::to_string(n));
        }
        run({"PlantScale", "BugScale", "BackgroundFile"});
        run(bugs);
        run(plants);
    }
}

TEST(ThemegenFiles, IconHoldsTwoSixteenColourImagesWithMasks) {
    BugStyle st = AllThemes()[0].bug;
    std::vector<IconImage> icons = {IconBug(st, 32), IconBug(st, 16)};
    std::filesystem::create_directories("themegen-out");
    ASSERT_TRUE(WriteIco("themegen-out/q.ico", icons));
    std::vector<uint8_t> b = ReadAll("themegen-out/q.ico");
    ASSERT_GE(b.size(), 38u);
    EXPECT_EQ(U16(b, 0), 0);
    EXPECT_EQ(U16(b, 2), 1);
    ASSERT_EQ(U16(b, 4), 2);
    size_t total = 6 + 32;
    for (int i = 0; i < 2; ++i) {
        size_t e = 6 + 16 * size_t(i);
        int n = i == 0 ? 32 : 16;
        EXPECT_EQ(b[e], n);
        EXPECT_EQ(b[e + 1], n);
        EXPECT_EQ(b[e + 2], 16);
        EXPECT_EQ(U16(b, e + 6), 4);
        uint32_t size = U32(b, e + 8), offset = U32(b, e + 12);
        EXPECT_EQ(offset, total);
        // Header, 16 colours, 4-bit image, 1-bit mask, rows padded to 4 bytes.
        uint32_t expected = 40 + 64 + uint32_t(n) * ((n * 4 + 31) / 32 * 4) + uint32_t(n) * ((n + 31) / 32 * 4);
        EXPECT_EQ(size, expected);
        ASSERT_LE(offset + size, b.size());
        EXPECT_EQ(int32_t(U32(b, offset + 8)), 2 * n);  // image and mask
        EXPECT_EQ(U16(b, offset + 14), 4);
        total += size;
        int drawn = 0;
        for (uint8_t o : icons[size_t(i)].opaque) drawn += o;
        EXPECT_GT(drawn, n * n / 6);
        EXPECT_LT(drawn, n * n * 3 / 4);
    }
    EXPECT_EQ(total, b.size());
}

TEST(ThemegenFiles, FullColourIconHasSmoothEdgesAndClearCornersAtEverySize) {
    const BugStyle st = AllThemes()[0].bug;
    for (int n : IconThemeSizes()) {
        const RgbaImage im = IconPicture(st, n);
        ASSERT_EQ(im.width, n);
        ASSERT_EQ(im.height, n);
        ASSERT_EQ(im.rgba.size(), size_t(n) * n * 4);
        int opaque = 0, partial = 0;
        for (size_t i = 3; i < im.rgba.size(); i += 4) {
            opaque += im.rgba[i] == 255;
            partial += im.rgba[i] > 0 && im.rgba[i] < 255;
        }
        EXPECT_GT(opaque, n * n / 6) << n;
        EXPECT_LT(opaque + partial, n * n * 3 / 4) << n;
        EXPECT_GT(partial, n / 2) << n;  // antialiased outline, not a hard mask
        // Nothing is cut off at the edges: the corners stay clear.
        for (size_t corner : {size_t(0), size_t(n - 1), size_t(n) * (n - 1), size_t(n) * n - 1})
            EXPECT_EQ(im.rgba[corner * 4 + 3], 0) << n;
        EXPECT_EQ(im.rgba, IconPicture(st, n).rgba) << n;
    }

    std::filesystem::create_directories("themegen-out");
    const RgbaImage im = IconPicture(st, 48);
    ASSERT_TRUE(WritePng("themegen-out/icon48.png", im));
    const std::vector<uint8_t> b = ReadAll("themegen-out/icon48.png");
    ASSERT_GE(b.size(), 33u);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, b.begin()));
    auto be32 = [&](size_t o) { return uint32_t(b[o]) << 24 | uint32_t(b[o + 1]) << 16 | uint32_t(b[o + 2]) << 8 | b[o + 3]; };
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
    EXPECT_EQ(be32(16), 48u);
    EXPECT_EQ(be32(20), 48u);
    EXPECT_EQ(b[24], 8);  // bits per channel
    EXPECT_EQ(b[25], 6);  // colour with alpha
    EXPECT_FALSE(WritePng("themegen-out/no-such-folder/icon.png", im));
}

TEST(ThemegenFiles, PicturesAreTheSameEveryRun) {
    const ThemeStyle theme = AllThemes()[1];
    Indexed a = Quantise(BugSheet(theme.bug, 3)), b = Quantise(BugSheet(theme.bug, 3));
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.palette, b.palette);
    Indexed p = Quantise(PlantSprite(theme, 20)), q = Quantise(PlantSprite(theme, 20));
    EXPECT_EQ(p.index, q.index);
    RgbImage g = Ground(theme.ground, 200, 120), h = Ground(theme.ground, 200, 120);
    EXPECT_EQ(g.rgb, h.rgb);
}
