#include "theme/ThemeLoader.h"

#include <cstdint>

#include <cstring>
#include <string>

#include "surfaces/ZOvo.h"
#include "platform/Platform.h"
#include "theme/BackgroundFit.h"
#include "pictures/Image.h"
#include "theme/ProfileReader.h"

namespace {

// A text field of the record; stops at its buffer's end even when a damaged
// record left it unterminated.
std::string Field(const char (&text)[kPathBufferSize])
{
    return std::string(text, strnlen(text, kPathBufferSize));
}

float ReadScale(const Settings& record, const char* key)
{
    ProfileReader reader;
    if (!reader.Open(ThemePath(record).c_str())) {
        return 0.0f;
    }
    reader.FindSection(kThemeSection);
    float value = 1.0f;
    if (!reader.GetNumber(key, &value)) {
        value = 1.0f;
    }
    reader.Close();
    return value;
}

// Pixel memory one set of 24 sheets may hold: far beyond any real theme (a
// bug sheet of 15 frames of 96 x 60 is 86 kB), small enough for any machine.
constexpr uint64_t kSheetSetBudget = 64ull << 20;

bool LoadSheets(const Settings& record, Image sheets[kThemeSheetCount], const char* stem)
{
    ProfileReader reader;
    if (!reader.Open(ThemePath(record).c_str())) {
        return false;
    }
    reader.FindSection(kThemeSection);
    uint64_t heldBytes = 0;
    for (int k = 0; k < kThemeSheetCount; ++k) {
        const std::string key = stem + std::to_string(k * 15);
        char value[ProfileReader::kLineSize] = {};
        if (!reader.GetString(key.c_str(), value)) {
            value[0] = '\0';  // a missing key appends nothing
        }
        const std::string path = PicturePath(record, value);
        bool loaded = sheets[k].Load(path.c_str());
        // A short picture file may declare a huge size (a short TGA loads
        // zero-filled), so a theme of tiny files could otherwise make the
        // saver hold gigabytes; a set of sheets past the budget fails here.
        heldBytes += sheets[k].PixelBytes();
        if (loaded && heldBytes > kSheetSetBudget) {
            sheets[k].Release();
            loaded = false;
        }
        if (!loaded) {
            Platform& platform = GetPlatform();
            platform.ShowMessageBox(platform.GetActiveWindow(), path.c_str(),
                                    kCouldNotOpenGraphics, win::MbOk);
            reader.Close();
            return false;
        }
    }
    reader.Close();
    return true;
}

}  // namespace

std::string ThemePath(const Settings& record)
{
    return JoinPath(Field(record.installDir), Field(record.themeFile));
}

std::string PicturePath(const Settings& record, const char* value)
{
    std::string name = value != nullptr ? value : "";
    if (kPathSeparator != '\\') {
        // Themes are written for Windows as well: a backslash in a picture
        // value separates directories there, so it does here too.
        for (char& c : name) {
            if (c == '\\') {
                c = kPathSeparator;
            }
        }
    }
    return JoinPath(Field(record.installDir), name);
}

float ReadBugScale(const Settings& record)
{
    return ReadScale(record, "BugScale");
}

float ReadPlantScale(const Settings& record)
{
    return ReadScale(record, "PlantScale");
}

bool LoadBugSheets(const Settings& record, Image sheets[kThemeSheetCount])
{
    return LoadSheets(record, sheets, "BugFile");
}

bool LoadPlantSheets(const Settings& record, Image sheets[kThemeSheetCount])
{
    return LoadSheets(record, sheets, "PlantFile");
}

std::string BackgroundPicturePath(ProfileReader& reader, const Settings& record)
{
    reader.FindSection(kThemeSection);
    char value[ProfileReader::kLineSize] = {};
    if (!reader.GetString("BackgroundFile", value)) {
        value[0] = '\0';
    }
    return PicturePath(record, value);
}

bool LoadBackground(const Settings& record, ZOvo& background)
{
    ProfileReader reader;
    if (!reader.Open(ThemePath(record).c_str())) {
        return false;
    }
    const std::string path = BackgroundPicturePath(reader, record);
    bool wider = false;
    {
        Image picture;
        if (!picture.Load(path.c_str())) {
            reader.Close();
            return false;
        }
        // Magnitudes: a right-to-left picture is as wide as its mirror image.
        wider = bitmap::Magnitude(picture.header->width) > background.GetWidth();
    }
    const bool fitted = wider ? FitBackgroundNearest(record, background)
                              : FitBackgroundArea(record, background);
    reader.Close();
    return fitted;
}
