/*
 * Draws a theme's pictures, saves them in the theme's folder and writes the text file that lists
 * them. The name functions are the single source of picture names: ThemeFileText puts them in the
 * file unchanged, while WriteTheme passes them through OnDisk to get real paths. This keeps the
 * listed names and the saved files in step. The first failure ends the run with a message, leaving
 * earlier files in place.
 */
#include "ThemeFiles.h"

#include <cstdio>
#include <system_error>

namespace themegen {

namespace {

std::string Slot2(int k) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", k);
    return buf;
}

// Theme names carry backslashes, which would be part of the file name on systems that separate
// folders with a slash.
std::string OnDisk(const std::filesystem::path& out, const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == '\\') c = '/';
    return (out / s).string();
}

}  // namespace

// The backslash is what the saver on Windows joins its own paths with, and
// the other platforms read it as a path separator in theme values.
std::string BugName(const ThemeStyle& t, int k) { return t.folder + "\\bug" + Slot2(k) + ".bmp"; }
std::string PlantName(const ThemeStyle& t, int k) { return t.folder + "\\plant" + Slot2(k) + ".bmp"; }
std::string GroundName(const ThemeStyle& t) { return t.folder + "\\ground.bmp"; }

std::string ThemeFileText(const ThemeStyle& t) {
    // Keys in ascending order: the reader matches keys by their beginning and
    // searches forward from the last match, so BugFile15 must come before
    // BugFile150.
    std::string s;
    // Cuts the last four characters, so fileName must end in a dot and three letters.
    s += "; Quorvel! theme \"" + t.fileName.substr(0, t.fileName.size() - 4) + "\", drawn by quorvel-themegen.\r\n";
    s += "; Pictures are relative to the install folder. Bug sheets hold 15 walking\r\n";
    s += "; frames side by side, one sheet per 15 degrees of heading, clockwise from up.\r\n";
    s += "[Theme]\r\n";
    for (int k = 0; k < kSlots; ++k) s += "BugFile" + std::to_string(15 * k) + "=" + BugName(t, k) + "\r\n";
    for (int k = 0; k < kSlots; ++k) s += "PlantFile" + std::to_string(15 * k) + "=" + PlantName(t, k) + "\r\n";
    s += "BackgroundFile=" + GroundName(t) + "\r\n";
    char buf[64];
    std::snprintf(buf, sizeof buf, "BugScale=%.2f\r\nPlantScale=%.2f\r\n", t.bugScale, t.plantScale);
    s += buf;
    return s;
}

bool WriteTheme(const std::filesystem::path& out, const ThemeStyle& t, ThemeData& d, std::string& error) {
    // With an error code the call reports failure instead of throwing, and a folder that already
    // exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(out / t.folder, ec);
    if (ec) {
        error = "cannot create " + (out / t.folder).string() + ": " + ec.message();
        return false;
    }
    // Only the address is kept, so the style must outlive the theme data.
    d.style = &t;
    // Clearing first lets the same ThemeData be filled again without old pictures staying in
    // front.
    d.bugs.clear();
    d.plants.clear();
    for (int k = 0; k < kSlots; ++k) {
        d.bugs.push_back(Quantise(BugSheet(t.bug, k)));
        if (!WriteBmp8(OnDisk(out, BugName(t, k)), d.bugs.back())) {
            error = "cannot write " + OnDisk(out, BugName(t, k)) + ": " + LastWriteError();
            return false;
        }
    }
    for (int k = 0; k < kSlots; ++k) {
        d.plants.push_back(Quantise(PlantSprite(t, k)));
        if (!WriteBmp8(OnDisk(out, PlantName(t, k)), d.plants.back())) {
            error = "cannot write " + OnDisk(out, PlantName(t, k)) + ": " + LastWriteError();
            return false;
        }
    }
    d.ground = Ground(t.ground, 1920, 1080);
    if (!WriteBmp24(OnDisk(out, GroundName(t)), d.ground)) {
        error = "cannot write " + OnDisk(out, GroundName(t)) + ": " + LastWriteError();
        return false;
    }
    // Written last, so a failed picture returns before a theme file naming it is written.
    if (!WriteFile((out / t.fileName).string(), ThemeFileText(t))) {
        error = "cannot write " + (out / t.fileName).string() + ": " + LastWriteError();
        return false;
    }
    return true;
}

}  // namespace themegen
