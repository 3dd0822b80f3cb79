// Reads the resources of quorvel.scr (its path is the first argument) and
// holds them against what the screen saver library and the system expect:
// string 1, the icon group 107 with a 32 x 32 and a 16 x 16 image of 16
// colours, no icon 100, and dialog template 2003 exactly as the dialog table
// of settings/ConfigureDialogTemplate.h has it. Then the application manifest
// and the version resource of both quorvel.scr and Install.dll (the second
// argument), against the version given as the third.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "settings/ConfigureDialogTemplate.h"

namespace {

// Failed checks over the whole run. Both binaries add to it, and main turns it into the last line
// and the exit status.
int failures = 0;

// Prints on failure alone, so a passing run stays quiet. The texts therefore mostly carry the
// value that was found, and building them must work for wrong values too.
void Check(bool ok, const std::string& what)
{
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// A reader over a classic DLGTEMPLATE: 16-bit words, strings of UTF-16 code
// units, items aligned to 32 bits.
class TemplateReader {
public:
    // Borrows the bytes without copying them, so the module they come from must stay loaded while
    // the reader is in use.
    TemplateReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // Goes false at the first read past the end and stays false, so a caller may read many fields
    // and ask once.
    bool ok() const { return ok_; }

    uint16_t Word()
    {
        // A single byte left over counts as the end. A failed read returns 0 and leaves the offset
        // alone, so later reads harmlessly give 0 as well.
        if (offset_ + 2 > size_) {
            ok_ = false;
            return 0;
        }
        uint16_t value;
        // Copied rather than read through a cast pointer, since the offset need not be aligned for
        // a 16-bit load. The bytes are taken in the machine's own order, low byte first on
        // Windows.
        std::memcpy(&value, data_ + offset_, 2);
        offset_ += 2;
        return value;
    }

    uint32_t Dword()
    {
        // The low word gets a statement of its own because C++ does not fix the order in which the
        // two operands of | are evaluated, and the reads must happen low word first.
        const uint32_t low = Word();
        return low | (static_cast<uint32_t>(Word()) << 16);
    }

    // Positions and sizes in a template are signed: the word 0xFFFF is -1 here, not 65535.
    int16_t Short() { return static_cast<int16_t>(Word()); }

    // A string of code units up to its terminator (ASCII expected here).
    std::string Text()
    {
        std::string text;
        // Ends at the terminator, which is consumed, or when the data runs out. A unit outside
        // ASCII becomes '?', so such a text shows up as a mismatch with an ASCII one instead of
        // being cut to a wrong character.
        for (uint16_t unit = Word(); ok_ && unit != 0; unit = Word()) {
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        return text;
    }

    // A name or ordinal: 0 = none, 0xFFFF then a number, else a string.
    std::string NameOrOrdinal(int* ordinal)
    {
        *ordinal = -1;
        if (offset_ + 2 > size_) {
            ok_ = false;
            return std::string();
        }
        // Looks at the first word without moving on, because for a string that word is already its
        // first character and Text must read it again.
        uint16_t first;
        std::memcpy(&first, data_ + offset_, 2);
        if (first == 0) {
            offset_ += 2;
            return std::string();
        }
        if (first == 0xFFFF) {
            // Steps over the marker so that the next word is the number. The words FFFF 0082 give
            // ordinal 0x82 and an empty string; as a word is at most 65535, it cannot be mistaken
            // for the -1 that means no ordinal.
            offset_ += 2;
            *ordinal = Word();
            return std::string();
        }
        return Text();
    }

    // Rounds the offset up to a multiple of 4, counted from the start of the template: 58 becomes
    // 61 & ~3 = 60, and 60 stays 60.
    void AlignDword() { offset_ = (offset_ + 3) & ~static_cast<size_t>(3); }
    // Makes no check of its own; if the offset lands beyond the data, the next Word reports it.
    void Skip(size_t bytes) { offset_ += bytes; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
    bool ok_ = true;
};

// The predefined class number that a template stores after 0xFFFF for each kind of control. Any
// kind without a case here counts as a button, so a new kind of another class needs its own case.
int ClassAtom(dlg::Kind kind)
{
    switch (kind) {
    case dlg::Kind::Edit:
        return 0x81;
    case dlg::Kind::Label:
        return 0x82;
    case dlg::Kind::DropDownList:
        return 0x85;
    default:
        return 0x80;  // buttons, group boxes, check boxes
    }
}

// Finds a resource by numeric type and id and returns a pointer into the module's mapping, valid
// until FreeLibrary; nobody frees it. The size is written only when the resource is found, so
// callers set it to 0 first.
const uint8_t* Resource(HMODULE module, const char* type, int id, size_t* size)
{
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    if (found == nullptr) {
        return nullptr;
    }
    HGLOBAL loaded = LoadResource(module, found);
    *size = SizeofResource(module, found);
    return loaded != nullptr ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
}

void CheckDialog(HMODULE module)
{
    size_t size = 0;
    const uint8_t* data = Resource(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, dlg::kTemplateId, &size);
    Check(data != nullptr, "dialog template 2003 present");
    if (data == nullptr) {
        return;
    }
    TemplateReader in(data, size);
    // From here the reads follow the order of the fields in the template, and each one moves the
    // reader on. Leaving one out or swapping two would shift everything after it.
    const uint32_t style = in.Dword();
    const uint32_t extended = in.Dword();
    const int count = in.Word();
    // Declarators in one declaration are evaluated from left to right, which keeps these four
    // reads in order.
    const int x = in.Short(), y = in.Short(), cx = in.Short(), cy = in.Short();
    int ordinal;
    const std::string menu = in.NameOrOrdinal(&ordinal);
    // Both halves are needed: an ordinal also comes back with an empty string, and only -1 tells
    // that there was none.
    Check(menu.empty() && ordinal == -1, "dialog has no menu");
    const std::string windowClass = in.NameOrOrdinal(&ordinal);
    Check(windowClass.empty() && ordinal == -1, "dialog has the standard class");
    const std::string caption = in.Text();
    char what[200];
    std::snprintf(what, sizeof what, "dialog style %08lx (want %08lx)", (unsigned long)style,
                  (unsigned long)dlg::kDialogStyle);
    Check(style == dlg::kDialogStyle, what);
    Check(extended == 0, "dialog has no extended style");
    Check(x == 0 && y == 0 && cx == dlg::kWidth && cy == dlg::kHeight,
          "dialog is " + std::to_string(dlg::kWidth) + " x " + std::to_string(dlg::kHeight) +
              " units, not " + std::to_string(cx) + " x " + std::to_string(cy));
    Check(caption == dlg::kCaption, "caption \"" + caption + "\"");
    // The point size and face name are present only with this style bit. Reading them without it
    // would eat the start of the first control.
    if (style & DS_SETFONT) {
        const int points = in.Word();
        const std::string face = in.Text();
        Check(points == dlg::kFontPoints && face == dlg::kFontName,
              "font " + face + " " + std::to_string(points));
    }
    const int expected = static_cast<int>(sizeof dlg::kControls / sizeof dlg::kControls[0]);
    Check(count == expected, "control count " + std::to_string(count));
    // A wrong count has been reported above; the loop then compares only the controls both sides
    // have, so it cannot run past the table, and it stops once the template is cut short.
    for (int i = 0; i < count && i < expected && in.ok(); ++i) {
        const dlg::Control& want = dlg::kControls[i];
        // Each control starts on a 32-bit boundary, while the strings and extra data before it can
        // end anywhere.
        in.AlignDword();
        const uint32_t itemStyle = in.Dword();
        const uint32_t itemExtended = in.Dword();
        const int ix = in.Short(), iy = in.Short(), icx = in.Short(), icy = in.Short();
        const int id = in.Word();
        int atom;
        const std::string className = in.NameOrOrdinal(&atom);
        int textOrdinal;
        const std::string text = in.NameOrOrdinal(&textOrdinal);
        // The length in bytes of the creation data that follows the control. It is skipped so that
        // the next control is read from its real start.
        const int extra = in.Word();
        in.Skip(static_cast<size_t>(extra));

        const std::string label = "control " + std::to_string(i) + " (id " +
                                  std::to_string(want.id) + ")";
        // Added to every wanted style, so the table's entries need not carry these two bits
        // themselves.
        const uint32_t always = dlg::kStyleChild | dlg::kStyleVisible;
        std::snprintf(what, sizeof what, "%s: style %08lx, want %08lx", label.c_str(),
                      (unsigned long)itemStyle, (unsigned long)(want.style | always));
        Check(itemStyle == (want.style | always), what);
        Check(itemExtended == 0, label + ": no extended style");
        Check(id == want.id, label + ": id " + std::to_string(id));
        Check(ix == want.x && iy == want.y && icx == want.width && icy == want.height,
              label + ": position " + std::to_string(ix) + "," + std::to_string(iy) + " " +
                  std::to_string(icx) + "x" + std::to_string(icy));
        Check(className.empty() && atom == ClassAtom(want.kind),
              label + ": class atom " + std::to_string(atom) + className);
        // A null text in the table stands for an empty one in the template. An ordinal in place of
        // the text is refused, though it too would read as empty.
        Check(textOrdinal == -1 && text == (want.text != nullptr ? want.text : ""),
              label + ": text \"" + text + "\"");
    }
    Check(in.ok(), "dialog template read to its end");
}

#pragma pack(push, 2)
// One entry of the icon group as it lies in the resource, 14 bytes long. With the usual 4-byte
// alignment the compiler would pad it to 16, and the second entry would be read from offset 22
// instead of 6 + 14 = 20.
struct IconDirEntry {
    uint8_t width;
    uint8_t height;
    uint8_t colours;
    uint8_t reserved;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t bytes;
    uint16_t id;
};
#pragma pack(pop)

void CheckIcon(HMODULE module)
{
    size_t size = 0;
    const uint8_t* group = Resource(module, MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, 107, &size);
    Check(group != nullptr && size >= 6, "icon group 107 present");
    if (group == nullptr || size < 6) {
        return;
    }
    // The count is the third word of the 6-byte group header; the entries follow directly.
    uint16_t count;
    std::memcpy(&count, group + 4, 2);
    Check(count == 2, "icon group holds two images");
    bool have32 = false, have16 = false;
    // An entry is read only if it lies wholly inside the resource: two entries need 6 + 2 * 14 =
    // 34 bytes, whatever the count claims.
    for (int i = 0; i < count && 6 + (i + 1) * sizeof(IconDirEntry) <= size; ++i) {
        IconDirEntry entry;
        std::memcpy(&entry, group + 6 + i * sizeof(IconDirEntry), sizeof entry);
        size_t imageSize = 0;
        const uint8_t* image = Resource(module, MAKEINTRESOURCEA(3) /* RT_ICON */, entry.id, &imageSize);
        Check(image != nullptr && imageSize >= 40, "icon image present");
        // 40 bytes is the size of the BITMAPINFOHEADER copied below. A missing image leaves its
        // flag unset, so the check after the loop fails as well.
        if (image == nullptr || imageSize < 40) {
            continue;
        }
        BITMAPINFOHEADER header;
        std::memcpy(&header, image, sizeof header);
        const bool sixteenColours = header.biBitCount == 4 && entry.colours == 16;
        Check(sixteenColours, "icon image of 16 colours");
        // The height in an icon's bitmap header covers the colour image and the mask together,
        // hence 64 for 32 rows and, below, 32 for 16.
        if (entry.width == 32 && entry.height == 32 && header.biWidth == 32 && header.biHeight == 64) {
            have32 = true;
        }
        if (entry.width == 16 && entry.height == 16 && header.biWidth == 16 && header.biHeight == 32) {
            have16 = true;
        }
    }
    Check(have32 && have16, "icon images of 32 x 32 and 16 x 16");
    HRSRC libraryIcon = FindResourceA(module, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14));
    Check(libraryIcon == nullptr, "no icon group 100");
}

void CheckString(HMODULE module)
{
    char text[128] = {};
    // Returns 0 when the string is missing; the buffer starts zeroed, so the message can still
    // print it.
    const int length = LoadStringA(module, 1, text, sizeof text);
    Check(length > 0 && std::strcmp(text, "Quorvel! Screen Saver") == 0,
          std::string("string 1 \"") + text + "\"");
}

}  // namespace

// The resource's bytes, or an empty string.
std::string ResourceBytes(HMODULE module, LPCSTR type, int id)
{
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), type);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return std::string();
    }
    // Copied with its explicit length, so the text needs no terminator and outlives the module.
    return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

// The application manifest (resource `id`: 1 in a program, 2 in a library):
// per-monitor DPI aware, common controls 6, the supported systems.
void CheckManifest(HMODULE module, int id, const char* file)
{
    const std::string manifest = ResourceBytes(module, MAKEINTRESOURCEA(24), id);
    Check(!manifest.empty(), std::string(file) + ": no manifest " + std::to_string(id));
    // Each part is searched for as literal text, so a manifest with other spacing, quotes or
    // attribute order fails even if it means the same. An absent manifest gives seven failures:
    // the one above and one for each part.
    for (const char* part : {"<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>",
                             ">PerMonitorV2, PerMonitor</dpiAwareness>",
                             "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                             "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",
                             "level=\"asInvoker\""}) {
        Check(manifest.find(part) != std::string::npos,
              std::string(file) + ": the manifest lacks " + part);
    }
}

// The version resource: product "Quorvel! Screen Saver", version `version`
// both as text and as the fixed file and product numbers.
void CheckVersion(const char* path, const char* file, const char* version)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
    Check(size > 0, std::string(file) + ": no version resource");
    if (size == 0) {
        return;
    }
    // The queries below return pointers into this buffer, so it must live, unchanged, until the
    // last of them has been used.
    std::string data(size, '\0');
    if (!GetFileVersionInfoA(path, 0, size, data.data())) {
        Check(false, std::string(file) + ": the version resource cannot be read");
        return;
    }
    // Looks in the one string table named in the key. A missing value comes back empty, which then
    // fails its comparison with '' in the message.
    const auto text = [&](const char* name) {
        char* value = nullptr;
        UINT length = 0;
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
            value == nullptr) {
            return std::string();
        }
        return std::string(value);
    };
    Check(text("ProductName") == "Quorvel! Screen Saver",
          std::string(file) + ": product name '" + text("ProductName") + "'");
    Check(text("ProductVersion") == version,
          std::string(file) + ": product version '" + text("ProductVersion") + "'");
    Check(text("FileVersion") == version,
          std::string(file) + ": file version '" + text("FileVersion") + "'");
    // Compared with the name the file has on disk, case included, so a renamed copy fails here.
    Check(text("OriginalFilename") == file,
          std::string(file) + ": original file name '" + text("OriginalFilename") + "'");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) &&
        fixed != nullptr && length >= sizeof *fixed) {
        char numbers[64];
        // The product version keeps two 16-bit numbers in each half: 0x00010002 and 0x00030000
        // give "1.2.3". The fourth number is left out, so the version argument must be three plain
        // numbers joined by dots.
        std::snprintf(numbers, sizeof numbers, "%lu.%lu.%lu",
                      static_cast<unsigned long>(HIWORD(fixed->dwProductVersionMS)),
                      static_cast<unsigned long>(LOWORD(fixed->dwProductVersionMS)),
                      static_cast<unsigned long>(HIWORD(fixed->dwProductVersionLS)));
        Check(std::string(numbers) == version && fixed->dwFileVersionMS == fixed->dwProductVersionMS,
              std::string(file) + ": fixed version " + numbers);
    } else {
        Check(false, std::string(file) + ": no fixed version information");
    }
}

// The file name part of a path.
const char* FileName(const char* path)
{
    // Points into the argument itself, just past the last separator of either kind:
    // "out/bin\a.scr" gives "a.scr", and a path without separators is returned whole.
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '\\' || *c == '/') {
            name = c + 1;
        }
    }
    return name;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::printf("usage: quorvel-resource-test PATH-TO-quorvel.scr PATH-TO-Install.dll VERSION\n");
        return 2;
    }
    // Mapped as data: the resources can be read, but none of the saver's code runs.
    HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        std::printf("FAILED: cannot open %s\n", argv[1]);
        return 1;
    }
    CheckString(module);
    CheckIcon(module);
    CheckDialog(module);
    CheckManifest(module, 1, FileName(argv[1]));
    // Released only after the checks that hold pointers into the module. CheckVersion works from
    // the path and does not need it.
    FreeLibrary(module);
    CheckVersion(argv[1], FileName(argv[1]), argv[3]);

    HMODULE library = LoadLibraryExA(argv[2], nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (library == nullptr) {
        std::printf("FAILED: cannot open %s\n", argv[2]);
        return 1;
    }
    CheckManifest(library, 2, FileName(argv[2]));
    FreeLibrary(library);
    CheckVersion(argv[2], FileName(argv[2]), argv[3]);
    std::printf("%s\n", failures == 0 ? "resources ok" : "resources differ");
    return failures == 0 ? 0 : 1;
}
