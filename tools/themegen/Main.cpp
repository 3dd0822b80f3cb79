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
#include "ThemeFiles.h"

using namespace themegen;

namespace {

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
    for (const ThemeStyle& t : themes) {
        ThemeData d;
        std::string error;
        if (!WriteTheme(out, t, d, error)) {
            std::fprintf(stderr, "quorvel-themegen: %s\n", error.c_str());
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
