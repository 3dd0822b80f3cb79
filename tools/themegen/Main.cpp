// quorvel-themegen: writes the project's themes (theme files, sprite sheets,
// backgrounds) into a folder, and optionally the program icon and previews.
//
//   quorvel-themegen OUTDIR [--icon FILE.ico] [--preview FILE.png]
//                    [--scene FILE.png [--size WxH] [--theme N] [--filter]]
//
// Everything is computed from fixed seeds: every run writes the same bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Art.h"
#include "Preview.h"

using namespace themegen;

namespace {

std::string Slot2(int k) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", k);
    return buf;
}

// Picture names as the theme file gives them: relative to the install folder,
// with a backslash, which the saver on Windows joins as it is and the other
// platforms read as a path separator.
std::string BugName(const ThemeStyle& t, int k) { return t.folder + "\\bug" + Slot2(k) + ".bmp"; }
std::string PlantName(const ThemeStyle& t, int k) { return t.folder + "\\plant" + Slot2(k) + ".bmp"; }
std::string GroundName(const ThemeStyle& t) { return t.folder + "\\ground.bmp"; }

std::string OnDisk(const std::filesystem::path& out, const std::string& name) {
    std::string s = name;
    for (char& c : s)
        if (c == '\\') c = '/';
    return (out / s).string();
}

std::string ThemeText(const ThemeStyle& t) {
    // Keys in ascending order: the reader matches keys by their beginning and
    // searches forward, so BugFile15 must come before BugFile150.
    std::string s;
    s += "; Quorvel! theme: \"" + t.fileName.substr(0, t.fileName.size() - 4) + "\"\r\n";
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

int Usage() {
    std::fprintf(stderr,
                 "usage: quorvel-themegen OUTDIR [--icon FILE.ico] [--preview FILE.png]\n"
                 "                        [--scene FILE.png [--size WxH] [--theme N] [--filter]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string outDir, icon, preview, scene;
    int sceneW = 1920, sceneH = 1080, sceneTheme = 0;
    bool filter = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (a == "--icon") icon = next();
        else if (a == "--preview") preview = next();
        else if (a == "--scene") scene = next();
        else if (a == "--size") {
            std::string v = next();
            if (std::sscanf(v.c_str(), "%dx%d", &sceneW, &sceneH) != 2 || sceneW < 16 || sceneH < 16 || sceneW > 8192 ||
                sceneH > 8192)
                return Usage();
        } else if (a == "--theme") sceneTheme = std::atoi(next().c_str());
        else if (a == "--filter") filter = true;
        else if (!a.empty() && a[0] == '-') return Usage();
        else if (outDir.empty()) outDir = a;
        else return Usage();
    }
    if (outDir.empty()) return Usage();

    std::vector<ThemeStyle> themes = AllThemes();
    std::vector<ThemeData> data;
    std::filesystem::path out(outDir);
    std::error_code ec;
    for (const ThemeStyle& t : themes) {
        std::filesystem::create_directories(out / t.folder, ec);
        if (ec) {
            std::fprintf(stderr, "quorvel-themegen: cannot create %s: %s\n", (out / t.folder).string().c_str(),
                         ec.message().c_str());
            return 1;
        }
        ThemeData d;
        d.style = &t;
        bool ok = true;
        for (int k = 0; k < kSlots; ++k) {
            d.bugs.push_back(Quantise(BugSheet(t.bug, k)));
            ok = ok && WriteBmp8(OnDisk(out, BugName(t, k)), d.bugs.back());
        }
        for (int k = 0; k < kSlots; ++k) {
            d.plants.push_back(Quantise(PlantSprite(t, k)));
            ok = ok && WriteBmp8(OnDisk(out, PlantName(t, k)), d.plants.back());
        }
        d.ground = Ground(t.ground, 1920, 1080);
        ok = ok && WriteBmp24(OnDisk(out, GroundName(t)), d.ground);
        ok = ok && WriteFile((out / t.fileName).string(), ThemeText(t));
        if (!ok) {
            std::fprintf(stderr, "quorvel-themegen: cannot write the pictures of %s\n", t.fileName.c_str());
            return 1;
        }
        data.push_back(std::move(d));
    }

    std::vector<IconImage> icons = {IconBug(themes[0].bug, 32), IconBug(themes[0].bug, 16)};
    if (!icon.empty() && !WriteIco(icon, icons)) {
        std::fprintf(stderr, "quorvel-themegen: cannot write %s\n", icon.c_str());
        return 1;
    }
    if (!preview.empty() && !WritePreview(preview, ContactSheet(data, icons))) {
        std::fprintf(stderr, "quorvel-themegen: cannot write %s\n", preview.c_str());
        return 1;
    }
    if (!scene.empty()) {
        if (sceneTheme < 0 || sceneTheme >= int(data.size())) return Usage();
        if (!WritePreview(scene, Scene(data[size_t(sceneTheme)], sceneW, sceneH, filter))) {
            std::fprintf(stderr, "quorvel-themegen: cannot write %s\n", scene.c_str());
            return 1;
        }
    }
    return 0;
}
