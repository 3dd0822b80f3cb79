// The statistics panel: a small translucent panel in the top left corner of
// the output frame, drawn after the scene, with the populations, births and
// deaths in the last minute, the world's age, frames and steps per second and
// a sparkline of both populations over the last ten minutes.
//
// Its size follows the frame's height (text about 1/54 of it, at least 11
// pixels), shrunk to fit a narrow frame; a frame too small for it shows none.
// Everything is worked out in integers or with the font's floats, so the same
// history gives the same pixels on every build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/StatsFont.h"
#include "platform/PlatformTypes.h"

class StatsHistory;
class ZOvo;

class StatsOverlay {
public:
    // Loads the panel's font from `directory` (kStatsFontFileName there):
    // the very file the build shipped, or, where an installation links it to
    // the distribution's own copy of the font (a package that depends on the
    // font's package), that copy as it stands. False, and no panel, when it
    // cannot be used.
    bool LoadFont(const std::string& directory);
    bool Ready() const { return font_.Loaded(); }

    // Where the panel goes in a frame of the given size (screen rows, row 0 at
    // the top); empty when the frame is too small for it.
    Rect PanelRect(int32_t frameWidth, int32_t frameHeight);

    // Everything the panel shows of the history, as numbers: two histories
    // with equal contents draw the very same panel.
    static void Content(const StatsHistory& history, std::vector<int64_t>& out);

    // Draws the panel into the output surface, laid out for `area` (the frame
    // loop's drawing area, which starts at the surface's top left corner). False when nothing was drawn (no font, a
    // frame too small, a surface that refuses access or has a pixel size
    // other than 3 or 4 bytes).
    bool Draw(ZOvo& output, const Rect& area, const StatsHistory& history);
    // The same into plain memory: the frame is the target's whole size.
    bool Draw(BlendTarget& target, const StatsHistory& history);

private:
    struct Layout {
        int px = 0;           // text size
        int pad = 0;          // inside the panel's edge
        int line = 0;         // row height
        int labelWidth = 0;   // widest label of a column
        int columnWidth = 0;  // label, gap and value
        int gap = 0;          // between the columns
        int sparkHeight = 0;
        Rect panel;
    };
    bool MakeLayout(int32_t frameWidth, int32_t frameHeight, Layout& layout);
    bool DrawPanel(BlendTarget& target, int32_t frameWidth, int32_t frameHeight,
                   const StatsHistory& history);

    StatsFont font_;
    bool cached_ = false;
    bool cachedFits_ = false;
    int32_t cachedWidth_ = 0;
    int32_t cachedHeight_ = 0;
    Layout cachedLayout_;
};

// The number with a comma between groups of three digits: "1,234,567".
std::string GroupedNumber(uint64_t value);
// Tenths as a decimal: 303 gives "30.3".
std::string TenthsText(uint64_t tenths);
// A number of a million or more in three significant figures and a unit,
// for a column too narrow for all its digits: 1,017,328 gives "1.02 M",
// 12,345,678 "12.3 M", 999,700,000 "1.00 G" (M, G, T, P, E). Rounded half up.
std::string ShortNumber(uint64_t value);
