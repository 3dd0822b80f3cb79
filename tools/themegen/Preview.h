// Previews for looking at a theme: a contact sheet of every sheet, and a
// scene composed the way the saver draws its frames.
#pragma once

#include <vector>

#include "Art.h"

namespace themegen {

struct ThemeData {
    const ThemeStyle* style = nullptr;
    std::vector<Indexed> bugs, plants;
    RgbImage ground;
};

RgbImage ContactSheet(const std::vector<ThemeData>& themes, const std::vector<IconImage>& icons);
// Plants and walking bugs at the saver's sizes for a W × H output; each bug
// trails dots where it has been, to check that it faces where it walks.
RgbImage Scene(const ThemeData& theme, int width, int height, bool filter, bool trails = true);

// The pictures of the Windows installer's pages, pieces of a scene without
// trails averaged down to half their size: the side picture of the
// welcome and finish pages (164 x 314) and the header of the others (150 x 57).
RgbImage InstallerSidePicture(const ThemeData& theme);
RgbImage InstallerHeaderPicture(const ThemeData& theme);

}  // namespace themegen
