// The look of a theme: how its bugs, plants and ground are drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Files.h"
#include "Raster.h"

namespace themegen {

// Sheets are drawn stretched to the output's proportions (a sprite is a fixed
// fraction of the output's width and of its height), so one frame pixel is
// square on a screen of this aspect; 16:10 sits between the common 16:9 and
// 4:3 screens, which then see the sprites at most 11 % wider or 17 % narrower.
constexpr int kFrameWidth = 96;
constexpr int kFrameHeight = 60;
constexpr double kDesignAspect = double(kFrameWidth) / kFrameHeight;
constexpr int kBugFrames = 15;
constexpr int kSlots = 24;

struct BugStyle {
    double size = 1.0;          // overall scale of the body in the frame
    double bodyWidth = 1.0;     // width factor of thorax and abdomen
    Rgb shell, seam, spot;      // wing cases
    int spotPattern = 0;        // 0 none, 1 round spots, 2 stripes
    Rgb pronotum, pronotumMark; // the shield behind the head
    Rgb head, eye;
    Rgb leg, outline;
    bool clubbedAntennae = true;
    double antennaLength = 1.0;
    bool glowTail = false;      // a lit last segment past the wing cases
    Rgb glow;
    double gloss = 0.3;
    bool flat = false;          // plain fills (for the 16-colour icon)
    double legWidth = 1.0;      // thickness factor of legs and antennae
};

enum class PlantType { Moss, Grass, Clover, Rosette, Fern, Shrub, Succulent, Flowers, BigFlower, Berries, Mushrooms };

struct PlantStyle {
    PlantType type;
    Rgb leaf, leaf2;    // foliage, two tones
    Rgb bloom, centre;  // flowers, berries, caps and their centres or spots
    int count;          // blades, leaves, flowers or caps
    double size;        // 1 = fills the frame's height
    int petals = 5;
    uint32_t seed = 1;
};

struct GroundStyle {
    Rgb soil, soilDark, soilLight, moss, litter, litterDark, pebble;
    double mossAmount;   // 0..1
    double litterAmount; // fallen leaves per megapixel
    double pebbleAmount; // stones per megapixel
    double crumbAmount;  // soil crumbs per megapixel
    Rgb speck;           // rare small bright dots (dew, spores)
    double speckAmount;
    uint32_t seed;
};

struct ThemeStyle {
    std::string fileName;   // "Traditional Theme 1.QVL"
    std::string folder;     // picture subfolder, e.g. "Traditional"
    BugStyle bug;
    std::vector<PlantStyle> plants;  // 24
    GroundStyle ground;
    double bugScale = 1.0, plantScale = 1.0;
};

std::vector<ThemeStyle> AllThemes();

// One walking frame of a bug facing the given bearing (degrees clockwise from
// straight up, in world terms), at phase frame / 15 of its stride.
Picture DrawBugFrame(const BugStyle& style, double bearingDegrees, int frame, int width, int height, double scale,
                     double aspect = kDesignAspect);
Sprite BugSheet(const BugStyle& style, int slot);
Sprite PlantSprite(const ThemeStyle& theme, int kind);
RgbImage Ground(const GroundStyle& style, int width, int height);
// The program icon: a little bug at the given size, in the 16 standard colours.
IconImage IconBug(const BugStyle& style, int size);
// The same bug in full colour for the desktop's icon themes: shaded, with
// smooth edges (alpha from the coverage of each pixel).
RgbaImage IconPicture(const BugStyle& style, int size);
// The sizes written into an icon theme, each as <size>x<size>/apps/quorvel.png.
const std::vector<int>& IconThemeSizes();

}  // namespace themegen
