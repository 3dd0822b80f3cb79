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
RgbImage Scene(const ThemeData& theme, int width, int height, bool filter);

}  // namespace themegen
