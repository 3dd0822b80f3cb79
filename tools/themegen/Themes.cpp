// The two themes the project ships.
#include "Art.h"

namespace themegen {

namespace {

using P = PlantType;

// Fills PlantStyle by position, so the arguments must stay in the order of its fields. Several
// neighbours share a type, and swapping two colours would still compile.
PlantStyle Plant(P type, Rgb leaf, Rgb leaf2, Rgb bloom, Rgb centre, int count, double size, int petals, uint32_t seed) {
    PlantStyle p{type, leaf, leaf2, bloom, centre, count, size, petals, seed};
    return p;
}

// Builds the daylight style by setting fields on a default ThemeStyle. The references b and g
// point into t, so the assignments land directly in the returned value. Fields not set here,
// glowTail among them, keep their defaults.
ThemeStyle Traditional() {
    ThemeStyle t;
    // ThemeFileText drops the four-character extension to get the title, here "Traditional Theme
    // 1".
    t.fileName = "Traditional Theme 1.QVL";
    // This prefixes every picture name. Both themes use the same names below it, such as
    // bug00.bmp, so each needs a folder of its own or one would overwrite the other.
    t.folder = "Traditional";
    BugStyle& b = t.bug;
    b.size = 1.06;
    b.bodyWidth = 1.0;
    b.shell = {188, 72, 36};
    b.seam = {52, 24, 16};
    b.spot = {34, 24, 20};
    b.spotPattern = 1;
    b.pronotum = {48, 40, 36};
    b.pronotumMark = {214, 204, 178};
    b.head = {42, 35, 32};
    b.eye = {34, 30, 30};
    b.leg = {74, 55, 42};
    b.outline = {22, 15, 12};
    b.clubbedAntennae = true;
    b.antennaLength = 0.92;
    b.gloss = 0.35;

    // Plain black, passed where an entry supplies no colour of its own.
    const Rgb none{0, 0, 0};
    // Leaf colours shared by all the Flowers and BigFlower entries, so changing them shifts that
    // whole group at once.
    const Rgb g1{64, 128, 66}, g2{78, 146, 74};
    // The order matches the list in NightGarden type for type: eight low kinds, then flowers and
    // berries, then four mushrooms. Keep the two in step when moving an entry. The last argument
    // is the seed, 1 to 24 here and 101 to 124 there, so no two entries share one.
    t.plants = {
        Plant(P::Moss, {98, 122, 42}, {124, 138, 52}, {160, 112, 62}, none, 40, 0.95, 6, 1),
        Plant(P::Grass, {134, 152, 52}, {104, 132, 42}, none, none, 30, 0.88, 2, 2),
        Plant(P::Grass, {82, 142, 52}, {62, 116, 42}, {176, 156, 94}, none, 36, 0.95, 3, 3),
        Plant(P::Clover, {62, 142, 62}, {50, 122, 56}, {222, 200, 222}, {196, 140, 186}, 9, 1.0, 2, 4),
        Plant(P::Rosette, {70, 140, 60}, {92, 160, 70}, {232, 200, 44}, none, 11, 0.95, 0, 5),
        Plant(P::Fern, {60, 138, 82}, {48, 118, 76}, none, none, 7, 1.0, 0, 6),
        Plant(P::Shrub, {44, 114, 70}, {62, 136, 82}, none, none, 6, 1.0, 0, 7),
        Plant(P::Succulent, {84, 150, 140}, {116, 178, 160}, {196, 100, 124}, none, 12, 0.95, 0, 8),
        Plant(P::Flowers, g1, g2, {110, 192, 222}, {242, 222, 120}, 5, 1.0, 5, 9),
        Plant(P::Flowers, g1, g2, {92, 132, 232}, {250, 232, 104}, 6, 1.0, 5, 10),
        Plant(P::Flowers, g1, g2, {124, 104, 222}, {232, 232, 242}, 4, 1.0, 6, 11),
        Plant(P::Flowers, g1, g2, {152, 82, 202}, {250, 212, 64}, 5, 1.0, 5, 12),
        Plant(P::Flowers, g1, g2, {178, 92, 204}, {242, 192, 52}, 3, 1.0, 12, 13),
        Plant(P::BigFlower, g1, g2, {212, 72, 172}, {242, 202, 62}, 1, 0.95, 8, 14),
        Plant(P::Flowers, g1, g2, {240, 132, 172}, {250, 236, 152}, 4, 1.0, 6, 15),
        Plant(P::BigFlower, g1, g2, {216, 48, 42}, {44, 32, 32}, 1, 0.95, 5, 16),
        Plant(P::Berries, {58, 128, 60}, {74, 146, 68}, {204, 32, 42}, {255, 222, 222}, 5, 1.0, 3, 17),
        Plant(P::BigFlower, g1, g2, {240, 132, 32}, {182, 82, 22}, 1, 0.95, 14, 18),
        Plant(P::Berries, {66, 128, 56}, {86, 144, 62}, {236, 152, 40}, {255, 242, 202}, 4, 1.0, 4, 19),
        Plant(P::BigFlower, g1, g2, {246, 202, 42}, {102, 62, 32}, 1, 1.0, 16, 20),
        Plant(P::Mushrooms, {90, 130, 56}, {110, 140, 60}, {202, 172, 122}, {236, 216, 182}, 4, 0.95, 0, 21),
        Plant(P::Mushrooms, {90, 130, 56}, {110, 140, 60}, {152, 92, 52}, {202, 152, 102}, 3, 0.95, 0, 22),
        Plant(P::Mushrooms, {90, 130, 56}, {110, 140, 60}, {212, 42, 32}, {250, 246, 236}, 3, 1.0, 7, 23),
        Plant(P::Mushrooms, {90, 130, 56}, {110, 140, 60}, {152, 92, 192}, {212, 192, 232}, 5, 1.0, 4, 24),
    };

    GroundStyle& g = t.ground;
    g.soil = {96, 78, 60};
    g.soilDark = {76, 61, 47};
    g.soilLight = {110, 93, 72};
    g.moss = {84, 86, 56};
    g.litter = {122, 94, 58};
    g.litterDark = {84, 60, 40};
    g.pebble = {124, 116, 104};
    g.mossAmount = 0.35;
    g.litterAmount = 90;
    g.pebbleAmount = 150;
    g.crumbAmount = 5000;
    g.speck = {170, 160, 140};
    g.speckAmount = 40;
    g.seed = 1;
    // ThemeFileText prints both scales with two decimals, so finer steps are lost: these come out
    // as 1.25 and 1.10.
    t.bugScale = 1.25;
    t.plantScale = 1.1;
    return t;
}

// Builds the dark style along the same lines as Traditional, with its own colours and seeds. Plant
// types, counts and sizes agree entry by entry; besides the colours and seeds, only the petal
// numbers of the Moss, the Shrub and the second BigFlower differ.
ThemeStyle NightGarden() {
    ThemeStyle t;
    t.fileName = "Night Garden Theme.QVL";
    t.folder = "NightGarden";
    BugStyle& b = t.bug;
    b.size = 1.03;
    b.bodyWidth = 0.86;
    b.shell = {46, 100, 118};
    b.seam = {18, 36, 44};
    b.spot = {0, 0, 0};
    b.spotPattern = 0;
    b.pronotum = {206, 126, 92};
    b.pronotumMark = {46, 32, 36};
    b.head = {44, 44, 52};
    b.eye = {26, 26, 30};
    b.leg = {70, 78, 92};
    b.outline = {12, 16, 20};
    b.clubbedAntennae = false;
    b.antennaLength = 1.05;
    // Set in this theme only, together with the glow colour.
    b.glowTail = true;
    b.glow = {196, 232, 96};
    b.gloss = 0.45;

    const Rgb none{0, 0, 0};
    const Rgb g1{46, 112, 116}, g2{60, 132, 130};
    // The first eight entries must remain the foliage kinds, because the loop below picks them by
    // position. Their leaf colours here are the values before brightening.
    t.plants = {
        Plant(P::Moss, {40, 92, 80}, {52, 112, 96}, {150, 240, 200}, none, 40, 0.95, 8, 101),
        Plant(P::Grass, {52, 102, 92}, {40, 86, 86}, none, none, 30, 0.88, 2, 102),
        Plant(P::Grass, {46, 96, 106}, {36, 80, 94}, {150, 202, 232}, none, 36, 0.95, 3, 103),
        Plant(P::Clover, {42, 102, 92}, {34, 86, 84}, {202, 222, 255}, {150, 170, 240}, 9, 1.0, 2, 104),
        Plant(P::Rosette, {40, 96, 100}, {54, 116, 112}, {122, 232, 222}, none, 11, 0.95, 0, 105),
        Plant(P::Fern, {36, 92, 102}, {46, 108, 118}, none, none, 7, 1.0, 0, 106),
        Plant(P::Shrub, {40, 82, 102}, {52, 98, 118}, {172, 212, 255}, {240, 250, 255}, 6, 1.0, 6, 107),
        Plant(P::Succulent, {72, 122, 152}, {102, 152, 182}, {202, 122, 222}, none, 12, 0.95, 0, 108),
        Plant(P::Flowers, g1, g2, {92, 222, 232}, {240, 252, 220}, 5, 1.0, 5, 109),
        Plant(P::Flowers, g1, g2, {102, 162, 255}, {230, 240, 255}, 6, 1.0, 5, 110),
        Plant(P::Flowers, g1, g2, {142, 132, 255}, {250, 236, 170}, 4, 1.0, 6, 111),
        Plant(P::Flowers, g1, g2, {182, 112, 255}, {255, 232, 150}, 5, 1.0, 5, 112),
        Plant(P::Flowers, g1, g2, {212, 112, 242}, {255, 222, 130}, 3, 1.0, 12, 113),
        Plant(P::BigFlower, g1, g2, {242, 112, 212}, {255, 222, 140}, 1, 0.95, 8, 114),
        Plant(P::Flowers, g1, g2, {255, 142, 192}, {255, 242, 200}, 4, 1.0, 6, 115),
        Plant(P::BigFlower, g1, g2, {226, 232, 250}, {152, 222, 202}, 1, 0.95, 10, 116),
        Plant(P::Berries, {38, 90, 96}, {50, 106, 110}, {202, 62, 132}, {255, 212, 240}, 5, 1.0, 3, 117),
        Plant(P::BigFlower, g1, g2, {255, 152, 92}, {202, 92, 52}, 1, 0.95, 14, 118),
        Plant(P::Berries, {38, 90, 96}, {50, 106, 110}, {255, 192, 82}, {255, 246, 212}, 4, 1.0, 4, 119),
        Plant(P::BigFlower, g1, g2, {250, 236, 122}, {132, 112, 62}, 1, 1.0, 16, 120),
        Plant(P::Mushrooms, {40, 86, 90}, {50, 100, 100}, {152, 232, 112}, {212, 255, 182}, 4, 0.95, 0, 121),
        Plant(P::Mushrooms, {40, 86, 90}, {50, 100, 100}, {92, 212, 222}, {202, 255, 255}, 3, 0.95, 0, 122),
        Plant(P::Mushrooms, {40, 86, 90}, {50, 100, 100}, {92, 132, 232}, {202, 232, 255}, 3, 1.0, 7, 123),
        Plant(P::Mushrooms, {40, 86, 90}, {50, 100, 100}, {172, 102, 232}, {242, 202, 255}, 5, 1.0, 4, 124),
    };

    // The low kinds are all foliage: lift them off the dark moss.
    for (int k = 0; k < 8; ++k) {
        // Scaling does not clamp. The Moss leaf {40, 92, 80} becomes {54, 124.2, 108}, and the
        // highest channel in the group, 182 in the Succulent's leaf2, reaches 245.7. A channel
        // above 188 would pass 255.
        t.plants[size_t(k)].leaf = t.plants[size_t(k)].leaf * 1.35;
        // The same factor as for leaf keeps the contrast between the two tones in proportion;
        // bloom and centre stay as listed.
        t.plants[size_t(k)].leaf2 = t.plants[size_t(k)].leaf2 * 1.35;
    }

    GroundStyle& g = t.ground;
    g.soil = {34, 42, 48};
    g.soilDark = {27, 33, 39};
    g.soilLight = {46, 54, 62};
    g.moss = {33, 55, 51};
    g.litter = {52, 54, 70};
    g.litterDark = {30, 34, 46};
    g.pebble = {70, 76, 90};
    // More than twice the moss amount of Traditional, while litter, pebbles, crumbs and specks are
    // all set lower.
    g.mossAmount = 0.8;
    g.litterAmount = 70;
    g.pebbleAmount = 120;
    g.crumbAmount = 3500;
    g.speck = {150, 210, 220};
    g.speckAmount = 25;
    // Differs from the seed in Traditional, so the two grounds do not start from the same number.
    g.seed = 2;
    t.bugScale = 1.25;
    t.plantScale = 1.1;
    return t;
}

}  // namespace

// Returns the styles by value. WriteTheme stores a pointer to the style it is given, so a caller
// must keep this vector alive and unresized for as long as it uses the resulting ThemeData.
std::vector<ThemeStyle> AllThemes() { return {Traditional(), NightGarden()}; }

}  // namespace themegen
