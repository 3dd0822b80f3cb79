#include "settings/ConfigureDialog.h"

#include <cerrno>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/Platform.h"
#include "settings/ConfigureDialogTemplate.h"
#include "settings/Extras.h"

namespace {

DialogControls* currentControls = nullptr;

unsigned char Lower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// --- How sorted lists order their entries ---------------------------------
//
// As the system's sorted lists do in Western European languages: case never
// counts; letters with accents sort with their plain letter (an accent
// decides only between names that are otherwise alike); hyphens and
// apostrophes are passed over the same way; blanks and other signs come
// before digits and digits before letters. Names are read as UTF-8, a byte
// that is not part of a valid sequence as the Latin-1 character of its value.

// The next character of a name, advancing *p.
uint32_t NextCharacter(const unsigned char*& p)
{
    const unsigned char lead = *p++;
    int extra = 0;
    uint32_t code = lead;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        code = lead & 0x07u;
    }
    const unsigned char* q = p;
    for (int i = 0; i < extra; ++i, ++q) {
        if ((*q & 0xC0u) != 0x80u) {
            return lead;  // not a valid sequence: the byte on its own
        }
        code = (code << 6) | (*q & 0x3Fu);
    }
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (extra > 0 && (code < least[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
        return lead;
    }
    p = q;
    return code;
}

// The plain lower-case letters of Latin-1's letters U+00C0 to U+00FF and of
// Latin Extended-A (U+0100 to U+017F). '*' marks the two signs among them,
// '2' the letters that sort as two (handled by the caller).
constexpr char kLatin1Letters[] = "aaaaaa2ceeeeiiiidnooooo*ouuuuy22aaaaaa2ceeeeiiiidnooooo*ouuuuy2y";
constexpr char kLatinExtendedA[] =
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiiiiijjkkklllllll"
    "lllnnnnnnnnnoooooo22rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs";
static_assert(sizeof kLatin1Letters == 65 && sizeof kLatinExtendedA == 129);

// Sort weights: signs, then digits, then letters, then everything else.
constexpr uint32_t kSign = 0u << 24;
constexpr uint32_t kDigit = 1u << 24;
constexpr uint32_t kLetter = 2u << 24;
constexpr uint32_t kOther = 3u << 24;

void AppendPrimary(uint32_t c, std::vector<uint32_t>& out)
{
    if (c >= 'A' && c <= 'Z') {
        out.push_back(kLetter | (c - 'A' + 'a'));
    } else if (c >= 'a' && c <= 'z') {
        out.push_back(kLetter | c);
    } else if (c >= '0' && c <= '9') {
        out.push_back(kDigit | c);
    } else if (c < 0xC0) {
        out.push_back(kSign | c);
    } else if (c < 0x180) {
        const char plain = c < 0x100 ? kLatin1Letters[c - 0xC0] : kLatinExtendedA[c - 0x100];
        if (plain == '*') {
            out.push_back(kSign | c);
        } else if (plain == '2') {
            const char* pair = (c == 0xC6 || c == 0xE6)   ? "ae"
                               : (c == 0xDE || c == 0xFE) ? "th"
                               : (c == 0xDF)              ? "ss"
                                                          : "oe";  // U+0152, U+0153
            out.push_back(kLetter | static_cast<uint32_t>(pair[0]));
            out.push_back(kLetter | static_cast<uint32_t>(pair[1]));
        } else {
            out.push_back(kLetter | static_cast<uint32_t>(plain));
        }
    } else {
        out.push_back(kOther | c);
    }
}

// One character as its case-free self: ASCII and Latin-1 capitals to small
// letters, Latin Extended-A capitals to the small letter of their pair.
uint32_t Uncased(uint32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) {
        return c + 0x20;
    }
    if (c == 0x178) {
        return 0xFF;
    }
    const bool evenCapital = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    const bool oddCapital = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if ((evenCapital && c % 2 == 0) || (oddCapital && c % 2 == 1)) {
        return c + 1;
    }
    return c;
}

struct SortKey {
    std::vector<uint32_t> letters;  // plain letters, digits and signs
    std::vector<uint32_t> accents;  // the characters themselves, case-free
    std::vector<uint32_t> all;      // the same with hyphens and apostrophes, last of all
};

SortKey MakeSortKey(const char* text)
{
    SortKey key;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != '\0') {
        const uint32_t c = NextCharacter(p);
        const uint32_t uncased = Uncased(c);
        if (c == '-' || c == '\'') {
            // Between names alike but for these, the one that has them
            // later, or not at all, comes first ("coop", "coo-p", "co-op").
            key.all.push_back(0x110000u + (c == '-' ? 0u : 1u));
            continue;
        }
        key.all.push_back(uncased);
        AppendPrimary(c, key.letters);
        key.accents.push_back(uncased);
    }
    return key;
}

int CompareSequences(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareListEntries(const SortKey& a, const SortKey& b)
{
    int order = CompareSequences(a.letters, b.letters);
    if (order == 0) {
        order = CompareSequences(a.accents, b.accents);
    }
    if (order == 0) {
        order = CompareSequences(a.all, b.all);
    }
    return order;
}

bool StartsWithNoCase(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (Lower(static_cast<unsigned char>(*text)) != Lower(static_cast<unsigned char>(*prefix))) {
            return false;
        }
    }
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The C library formats and reads numbers with the decimal point of the
// process's locale, which a desktop toolkit may have set from the user's
// environment; the boxes and the stored texts always use '.'.
const char* LocaleDecimalPoint()
{
    const std::lconv* conventions = std::localeconv();
    return (conventions != nullptr && conventions->decimal_point != nullptr &&
            conventions->decimal_point[0] != '\0')
               ? conventions->decimal_point
               : ".";
}

template <size_t N>
void CopyField(char (&field)[N], const char* text)
{
    size_t length = 0;
    while (length < N - 1 && text[length] != '\0') {
        ++length;
    }
    std::memcpy(field, text, length);
    field[length] = '\0';
}

void ReadRate(DialogControls& controls, DialogHandle dialog, int id, double& field)
{
    char buffer[kPathBufferSize];
    controls.GetItemText(dialog, id, buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    field = LeadingDecimal(buffer);
}

void ReadCount(DialogControls& controls, DialogHandle dialog, int id, int32_t& field)
{
    char buffer[kPathBufferSize];
    controls.GetItemText(dialog, id, buffer, sizeof buffer);
    buffer[sizeof buffer - 1] = '\0';
    field = LeadingInteger32(buffer);
}

// The selected entry of a list, or its first entry when none is selected; the
// field keeps its value when the list is empty.
void ReadList(DialogControls& controls, DialogHandle dialog, int id, char (&field)[kPathBufferSize])
{
    int index = controls.ComboGetCurSel(dialog, id);
    if (index < 0) {
        if (controls.ComboGetCount(dialog, id) <= 0) {
            return;
        }
        index = 0;
    }
    char buffer[kPathBufferSize];
    if (controls.ComboGetText(dialog, id, index, buffer, sizeof buffer)) {
        buffer[sizeof buffer - 1] = '\0';
        CopyField(field, buffer);
    }
}

void InitDialog(DialogControls& controls, DialogHandle dialog)
{
    // A record left over from an earlier dialog in this process is replaced.
    delete settings;
    settings = new Settings();
    Settings& record = *settings;

    controls.SetItemText(dialog, dlg::kMutationRate, FormatRate(record.mutationRate).c_str());
    controls.SetItemText(dialog, dlg::kTimeRate, FormatRate(record.timeRate).c_str());
    controls.SetItemText(dialog, dlg::kMaxPlants, FormatCount(record.maxPlants).c_str());
    controls.SetItemText(dialog, dlg::kMaxBugs, FormatCount(record.maxBugs).c_str());

    for (const char* entry : dlg::kResolutions) {
        controls.ComboAddString(dialog, dlg::kResolution, entry);
    }
    controls.ComboSelectString(dialog, dlg::kResolution, record.resolution);

    ListThemes(record, dialog, dlg::kTheme);
    controls.ComboSelectString(dialog, dlg::kTheme, record.themeFile);

    if (record.filterGraphics != 0) {
        controls.CheckButton(dialog, dlg::kFilterGraphics, true);
    }

    // The extras file beside the settings file; missing or damaged, its
    // switches are off.
    Extras extras;
    extras.Load(ExtrasFilePath(record));
    controls.CheckButton(dialog, dlg::kShowStatistics, extras.showStatistics);
    controls.CheckButton(dialog, dlg::kKeepWorld, extras.keepWorld);
}

// OK only: the extras file is written from the two boxes. Cancel and the
// close button leave it as it is.
void SaveExtras(DialogControls& controls, DialogHandle dialog)
{
    if (settings == nullptr) {
        return;
    }
    Extras extras;
    extras.showStatistics = controls.IsButtonChecked(dialog, dlg::kShowStatistics);
    extras.keepWorld = controls.IsButtonChecked(dialog, dlg::kKeepWorld);
    extras.Save(ExtrasFilePath(*settings));
}

void ReadBack(DialogControls& controls, DialogHandle dialog)
{
    if (settings == nullptr) {
        return;
    }
    Settings& record = *settings;
    ReadRate(controls, dialog, dlg::kMutationRate, record.mutationRate);
    ReadRate(controls, dialog, dlg::kTimeRate, record.timeRate);
    ReadCount(controls, dialog, dlg::kMaxPlants, record.maxPlants);
    ReadCount(controls, dialog, dlg::kMaxBugs, record.maxBugs);
    ReadList(controls, dialog, dlg::kTheme, record.themeFile);
    ReadList(controls, dialog, dlg::kResolution, record.resolution);
    record.filterGraphics = controls.IsButtonChecked(dialog, dlg::kFilterGraphics) ? 1 : 0;
}

void OpenHelp()
{
    // The install directory's help page, quoted so that the shell takes a
    // path with blanks as one name. Without an install directory the bare
    // name is used, as for every other file of the install directory.
    const char* directory = settings != nullptr ? settings->installDir : "";
    std::string text(1, '"');
    text.append(JoinPath(directory, dlg::kHelpFile));
    text.push_back('"');
    GetPlatform().ShellOpen(text);
}

}  // namespace

DialogControls& GetDialogControls()
{
    if (currentControls == nullptr) {
        std::fputs("quorvel: no dialog controls installed\n", stderr);
        std::abort();
    }
    return *currentControls;
}

void SetDialogControls(DialogControls* controls)
{
    currentControls = controls;
}

bool ScreenSaverConfigureDialog(DialogHandle dialog, uint32_t message, uintptr_t wParam,
                                intptr_t lParam)
{
    (void)lParam;
    switch (message) {
    case win::WmInitDialog:
        InitDialog(GetDialogControls(), dialog);
        return true;
    case win::WmCommand:
        switch (static_cast<int>(wParam & 0xFFFFu)) {
        case dlg::kOk:
            ReadBack(GetDialogControls(), dialog);
            SaveExtras(GetDialogControls(), dialog);
            GetDialogControls().SendClose(dialog);
            return true;
        case dlg::kCancel:
            GetDialogControls().SendClose(dialog);
            return true;
        case dlg::kHelp:
            OpenHelp();
            return true;
        default:
            return false;
        }
    case win::WmClose:
        if (settings != nullptr) {
            settings->Save();
            delete settings;
            settings = nullptr;
        }
        GetDialogControls().EndDialog(dialog, 0);
        return true;
    default:
        return false;
    }
}

bool ListThemes(Settings& record, DialogHandle dialog, int listId)
{
    DialogControls& controls = GetDialogControls();
    const std::vector<std::string> names =
        GetPlatform().FindFiles(record.installDir, dlg::kThemeExtension);
    for (const std::string& name : names) {
        controls.ComboAddString(dialog, listId, name.c_str());
    }
    return !names.empty();
}

std::string FormatRate(double value)
{
    // Large enough for "%.2f" of the largest double (309 digits and more).
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    const std::string text = buffer;
    const std::string point = LocaleDecimalPoint();
    const size_t at = point == "." ? std::string::npos : text.find(point);
    if (at == std::string::npos) {
        return text;
    }
    std::string dotted;
    dotted.reserve(text.size());
    dotted.append(text, 0, at);
    dotted.push_back('.');
    dotted.append(text, at + point.size(), std::string::npos);
    return dotted;
}

std::string FormatCount(int32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(value));
    return buffer;
}

double LeadingDecimal(const char* text)
{
    // Only the decimal form is taken: blanks, a sign, digits with at most one
    // point, and an exponent when digits follow its 'e'. What the C library
    // would read beyond that ("inf", "nan", hexadecimal) is not a number here.
    const char* p = text;
    while (IsBlank(*p)) {
        ++p;
    }
    std::string number;
    if (*p == '+' || *p == '-') {
        number += *p++;
    }
    bool digits = false;
    while (IsDigit(*p)) {
        number += *p++;
        digits = true;
    }
    if (*p == '.') {
        ++p;
        number += LocaleDecimalPoint();
        while (IsDigit(*p)) {
            number += *p++;
            digits = true;
        }
    }
    if (!digits) {
        return 0.0;
    }
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') {
            ++q;
        }
        if (IsDigit(*q)) {
            number += *p++;
            while (p != q) {
                number += *p++;
            }
            while (IsDigit(*p)) {
                number += *p++;
            }
        }
    }
    errno = 0;
    double value = std::strtod(number.c_str(), nullptr);
    if (std::isinf(value)) {
        value = std::signbit(value) ? -DBL_MAX : DBL_MAX;
    }
    return value;
}

int32_t LeadingInteger32(const char* text)
{
    errno = 0;
    const long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) {
        return INT32_MAX;
    }
    if (value < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

size_t SortedInsertIndex(const std::vector<std::string>& entries, const char* text)
{
    const SortKey key = MakeSortKey(text);
    size_t index = 0;
    while (index < entries.size() && CompareListEntries(MakeSortKey(entries[index].c_str()), key) <= 0) {
        ++index;
    }
    return index;
}

int FindPrefix(const std::vector<std::string>& entries, const char* prefix)
{
    for (size_t i = 0; i < entries.size(); ++i) {
        if (StartsWithNoCase(entries[i].c_str(), prefix)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
