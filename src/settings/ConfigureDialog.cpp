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

int CompareNoCase(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const unsigned char ca = Lower(static_cast<unsigned char>(*a));
        const unsigned char cb = Lower(static_cast<unsigned char>(*b));
        if (ca != cb || ca == '\0') {
            return static_cast<int>(ca) - static_cast<int>(cb);
        }
    }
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
    size_t index = 0;
    while (index < entries.size() && CompareNoCase(entries[index].c_str(), text) <= 0) {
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
