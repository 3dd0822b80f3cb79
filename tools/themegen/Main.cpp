// quorvel-themegen: writes the project's themes (theme files, sprite sheets,
// backgrounds) into a folder, and optionally the program icon and previews.
//
//   quorvel-themegen OUTDIR [--icon FILE.ico] [--icons DIR] [--preview FILE.png]
//                    [--scene FILE.png [--size WxH] [--theme N] [--filter]]
//   quorvel-themegen [--icon FILE.ico] [--icons DIR]
//
// Everything is computed from fixed seeds: every run writes the same bytes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Art.h"
#include "Preview.h"
#include "ThemeFiles.h"

using namespace themegen;

namespace {

const char* const kUsage =
    "usage: quorvel-themegen OUTDIR [--icon FILE.ico] [--icons DIR] [--preview FILE.png]\n"
    "                        [--scene FILE.png [--size WxH] [--theme N] [--filter]]\n"
    "                        [--installer DIR]\n"
    "       quorvel-themegen [--icon FILE.ico] [--icons DIR]\n"
    "Draws the shipped themes, their pictures and the program icon into OUTDIR.\n"
    "  --icon FILE.ico     the 16-colour program icon (32 x 32 and 16 x 16)\n"
    "  --icons DIR         the icon in full colour as DIR/NxN/apps/quorvel.png\n"
    "                      (an icon theme's layout, e.g. share/icons/hicolor)\n"
    "  --preview FILE.png  a contact sheet of every sprite sheet and the icon\n"
    "  --scene FILE.png    a scene drawn as the saver would, --size WxH (default\n"
    "                      1920x1080), --theme N (0 or 1), --filter\n"
    "  --installer DIR     the Windows installer's pictures, DIR/installer-side.bmp\n"
    "                      (164 x 314) and DIR/installer-header.bmp (150 x 57)\n"
    "  --help              show this text\n"
    "  --version           show the version\n"
    "OUTDIR and DIR are made when missing, but not the folders above them.\n";

// The usage goes to stderr with status 2 here, but to stdout with status 0 for --help. Status 2
// marks a bad command line, 1 a failure while making the output.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "quorvel-themegen: %s\n(quorvel-themegen --help shows the usage)\n", message.c_str());
    return 2;
}

// Makes `dir` when it is missing, but only when the folder above it exists:
// a mistyped path then ends with a message instead of a tree of new folders.
bool MakeOutputFolder(const std::string& dir, std::string& error) {
    namespace fs = std::filesystem;
    // "out/" has an empty file name and "out" as its parent. Unless the slash is stripped, the
    // parent check below would look for "out" itself and refuse to make it.
    fs::path p = fs::path(dir).lexically_normal();
    if (p.has_parent_path() && !p.has_filename()) p = p.parent_path();  // a trailing slash
    std::error_code ec;
    if (fs::is_directory(p, ec)) return true;
    if (fs::exists(p, ec)) {
        error = dir + " exists and is not a folder";
        return false;
    }
    // A bare name such as "out" has an empty parent, meaning the current folder, so there is
    // nothing to check.
    const fs::path parent = p.parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        error = "cannot make " + dir + ": the folder " + parent.string() + " does not exist";
        return false;
    }
    // create_directory also returns false when the folder has appeared since the check above; that
    // still counts as success.
    if (!fs::create_directory(p, ec) && !fs::is_directory(p)) {
        error = "cannot make " + dir + ": " + ec.message();
        return false;
    }
    return true;
}

// Only `dir` itself falls under the rule about missing parents; the size folders inside it, such
// as 48x48/apps, are made as needed. Stops at the first picture that fails and leaves the earlier
// ones in place.
bool WriteIconTheme(const std::string& dir, const BugStyle& style, std::string& error) {
    if (!MakeOutputFolder(dir, error)) return false;
    for (int size : IconThemeSizes()) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::filesystem::path apps = std::filesystem::path(dir) / name / "apps";
        std::error_code ec;
        // The result isn't read: if the folder is missing, the write below fails and its message
        // names the file.
        std::filesystem::create_directories(apps, ec);
        const std::string file = (apps / "quorvel.png").string();
        if (!WritePng(file, IconPicture(style, size))) {
            error = "cannot write " + file + ": " + LastWriteError();
            return false;
        }
    }
    return true;
}

}  // namespace

// Reads the whole command line before writing, so a wrong option leaves no files behind. The icon
// outputs come first because they need no OUTDIR; the themes follow, then the pictures built from
// their data. The first failure ends the run and keeps what was already written.
int main(int argc, char** argv) {
    std::string outDir, icon, icons, preview, scene, installer;
    int sceneW = 1920, sceneH = 1080, sceneTheme = 0;
    bool filter = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The value of an option that takes one; false when it is missing
        // (the end of the line, an empty text or the next option).
        auto value = [&](std::string& out) {
            // `i` moves only on success. A value with a single dash is let through, so "--theme
            // -1" gets the message about the range rather than the one about a missing value.
            if (i + 1 >= argc || argv[i + 1][0] == '\0' || std::strncmp(argv[i + 1], "--", 2) == 0) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        // Acts as soon as it is met, so later arguments are not checked, while an error in an
        // earlier one is reported first.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("quorvel-themegen %s\n", QUORVEL_VERSION);
            return 0;
        } else if (a == "--icon" || a == "--icons" || a == "--preview" || a == "--scene" || a == "--size" ||
                   a == "--theme" || a == "--installer") {
            if (!value(v)) return Fail(a + " needs a value");
            if (a == "--icon") icon = v;
            else if (a == "--icons") icons = v;
            else if (a == "--preview") preview = v;
            else if (a == "--scene") scene = v;
            else if (a == "--installer") installer = v;
            else if (a == "--size") {
                char end = 0;
                // The extra %c catches trailing text: "800x600" fills two fields and passes,
                // "800x600px" fills three and is refused.
                if (std::sscanf(v.c_str(), "%dx%d%c", &sceneW, &sceneH, &end) != 2 || sceneW < 16 || sceneH < 16 ||
                    sceneW > 8192 || sceneH > 8192)
                    return Fail("--size wants WxH between 16x16 and 8192x8192, not '" + v + "'");
            } else {
                char* end = nullptr;
                const long n = std::strtol(v.c_str(), &end, 10);
                // "1a" stops at the letter and is refused, as is text without digits, where `end`
                // stays at the start. A number too large for long comes back as LONG_MAX and fails
                // the upper bound.
                if (*end != '\0' || n < 0 || n >= long(AllThemes().size()))
                    return Fail("--theme wants 0 to " + std::to_string(AllThemes().size() - 1) + ", not '" + v + "'");
                sceneTheme = int(n);
            }
        } else if (a == "--filter") {
            filter = true;
        } else if (!a.empty() && a[0] == '-') {
            return Fail("unknown option '" + a + "'");
        } else if (outDir.empty() && !a.empty()) {
            // Only one folder is accepted; a second name or an empty argument ends in the error
            // below. A folder whose name starts with a dash has to be given as "./-name".
            outDir = a;
        } else {
            return Fail("unexpected argument '" + a + "'");
        }
    }
    // These pictures are drawn from the ThemeData that WriteTheme fills, and that runs only when
    // there is an OUTDIR.
    if (outDir.empty() && (!preview.empty() || !scene.empty() || !installer.empty()))
        return Fail("--preview, --scene and --installer need OUTDIR");
    if (outDir.empty() && icon.empty() && icons.empty()) return Usage();

    std::vector<ThemeStyle> themes = AllThemes();
    std::string error;
    // Made even without --icon, since the contact sheet shows them too. The first theme's bug
    // serves as the program icon.
    std::vector<IconImage> iconImages = {IconBug(themes[0].bug, 32), IconBug(themes[0].bug, 16)};
    if (!icon.empty() && !WriteIco(icon, iconImages)) {
        std::fprintf(stderr, "quorvel-themegen: cannot write %s: %s\n", icon.c_str(), LastWriteError().c_str());
        return 1;
    }
    if (!icons.empty() && !WriteIconTheme(icons, themes[0].bug, error)) {
        std::fprintf(stderr, "quorvel-themegen: %s\n", error.c_str());
        return 1;
    }
    if (outDir.empty()) return 0;
    if (!MakeOutputFolder(outDir, error)) {
        std::fprintf(stderr, "quorvel-themegen: %s\n", error.c_str());
        return 1;
    }

    // Filled in the order of `themes`, so the number given to --theme is also the index here.
    std::vector<ThemeData> data;
    std::filesystem::path out(outDir);
    for (const ThemeStyle& t : themes) {
        ThemeData d;
        if (!WriteTheme(out, t, d, error)) {
            std::fprintf(stderr, "quorvel-themegen: %s\n", error.c_str());
            return 1;
        }
        data.push_back(std::move(d));
    }

    if (!preview.empty() && !WritePreview(preview, ContactSheet(data, iconImages))) {
        std::fprintf(stderr, "quorvel-themegen: cannot write %s: %s\n", preview.c_str(), LastWriteError().c_str());
        return 1;
    }
    if (!scene.empty()) {
        if (!WritePreview(scene, Scene(data[size_t(sceneTheme)], sceneW, sceneH, filter))) {
            std::fprintf(stderr, "quorvel-themegen: cannot write %s: %s\n", scene.c_str(), LastWriteError().c_str());
            return 1;
        }
    }
    if (!installer.empty()) {
        // The path is taken as given, not relative to OUTDIR, and may be the same folder.
        if (!MakeOutputFolder(installer, error)) {
            std::fprintf(stderr, "quorvel-themegen: %s\n", error.c_str());
            return 1;
        }
        const std::filesystem::path dir(installer);
        const std::string side = (dir / "installer-side.bmp").string();
        const std::string header = (dir / "installer-header.bmp").string();
        // If the side picture fails, the header is not attempted, so the message names the folder
        // rather than one file.
        if (!WriteBmp24(side, InstallerSidePicture(data[0])) ||
            !WriteBmp24(header, InstallerHeaderPicture(data[0]))) {
            std::fprintf(stderr, "quorvel-themegen: cannot write the installer's pictures in %s\n",
                         installer.c_str());
            return 1;
        }
    }
    return 0;
}
