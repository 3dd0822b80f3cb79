// Dialog template 2003: the configuration dialog's caption, controls, texts,
// positions and styles, in the order the controls are created (which is also
// the tab order). The GTK view is built from this table at run time. The
// Windows resource (host/windows/quorvel.rc) is written out by hand in the
// resource language; a test run under Wine reads the dialog back out of the
// built .scr and holds it against this table control for control
// (tests/windows/ResourceTest.cpp), so the two look and behave alike.
//
// Positions and sizes are dialog units; styles carry the window system's own
// bit values so that a Windows layer can pass them straight through.
#pragma once

#include <cstdint>

namespace dlg {

// Control identifiers.
inline constexpr int kOk = 1000;
inline constexpr int kCancel = 1001;
inline constexpr int kMutationRate = 1002;
inline constexpr int kMaxPlants = 1003;
inline constexpr int kMaxBugs = 1004;
inline constexpr int kHelp = 1005;
inline constexpr int kTimeRate = 1006;
inline constexpr int kTheme = 1008;
inline constexpr int kResolution = 1009;
inline constexpr int kFilterGraphics = 1010;
// The extra settings (settings/Extras.h), below the controls above.
inline constexpr int kShowStatistics = 1011;
inline constexpr int kKeepWorld = 1012;
inline constexpr int kNoId = 65535;  // static texts and group boxes
// The command the window system sends for the Escape key. The dialog does not
// handle it, so Escape leaves the dialog open.
inline constexpr int kEscapeCancel = 2;

// Style bits.
inline constexpr uint32_t kStylePopup = 0x80000000u;
inline constexpr uint32_t kStyleChild = 0x40000000u;
inline constexpr uint32_t kStyleVisible = 0x10000000u;
inline constexpr uint32_t kStyleCaption = 0x00C00000u;
inline constexpr uint32_t kStyleBorder = 0x00800000u;
inline constexpr uint32_t kStyleVScroll = 0x00200000u;
inline constexpr uint32_t kStyleSysMenu = 0x00080000u;
inline constexpr uint32_t kStyleGroup = 0x00020000u;
inline constexpr uint32_t kStyleTabStop = 0x00010000u;
inline constexpr uint32_t kDialogModalFrame = 0x0080u;
inline constexpr uint32_t kDialogSetFont = 0x0040u;
inline constexpr uint32_t kDialogCenter = 0x0800u;
inline constexpr uint32_t kButtonPush = 0x0000u;
inline constexpr uint32_t kButtonDefPush = 0x0001u;
inline constexpr uint32_t kButtonAutoCheckBox = 0x0003u;
inline constexpr uint32_t kButtonGroupBox = 0x0007u;
inline constexpr uint32_t kStaticLeft = 0x0000u;
inline constexpr uint32_t kEditAutoHScroll = 0x0080u;
inline constexpr uint32_t kComboDropDownList = 0x0003u;
inline constexpr uint32_t kComboSort = 0x0100u;

inline constexpr int kTemplateId = 2003;
inline constexpr const char* kCaption = "Quorvel! Screen Saver Configure";
inline constexpr const char* kFontName = "MS Sans Serif";
inline constexpr int kFontPoints = 8;
inline constexpr int kWidth = 247;
// 246 units hold the record's controls; the extras' group below them makes
// the dialog taller.
inline constexpr int kHeight = 291;
inline constexpr uint32_t kDialogStyle = kDialogModalFrame | kDialogCenter | kDialogSetFont |
                                         kStylePopup | kStyleCaption | kStyleSysMenu;

enum class Kind {
    DefaultButton,  // class "BUTTON"
    Button,         // class "BUTTON"
    Label,          // class "STATIC"
    Edit,           // class "EDIT"
    DropDownList,   // class "COMBOBOX"
    GroupBox,       // class "BUTTON"
    CheckBox,       // class "BUTTON"
};

struct Control {
    int id;
    Kind kind;
    const char* text;  // null for boxes whose text the dialog fills in
    int x, y, width, height;
    uint32_t style;  // besides kStyleChild | kStyleVisible, which every control has
};

inline constexpr uint32_t kEditStyle = kStyleBorder | kEditAutoHScroll | kStyleTabStop;
inline constexpr uint32_t kListStyle = kComboDropDownList | kComboSort | kStyleVScroll | kStyleTabStop;
inline constexpr uint32_t kLabelStyle = kStaticLeft | kStyleGroup;

inline constexpr Control kControls[] = {
    {kOk, Kind::DefaultButton, "OK", 190, 130, 50, 14, kButtonDefPush | kStyleTabStop},
    {kCancel, Kind::Button, "Cancel", 190, 150, 50, 14, kButtonPush | kStyleTabStop},
    {kNoId, Kind::Label, "The global genetic code mutation rate (0.0 to 1.0):", 15, 20, 158, 8,
     kLabelStyle},
    {kMutationRate, Kind::Edit, nullptr, 190, 15, 40, 14, kEditStyle},
    {kNoId, Kind::Label, "The maximum number of plants:", 15, 40, 100, 8, kLabelStyle},
    {kMaxPlants, Kind::Edit, nullptr, 190, 35, 40, 14, kEditStyle},
    {kNoId, Kind::Label, "The maximum number of bugs:", 15, 60, 97, 8, kLabelStyle},
    {kMaxBugs, Kind::Edit, nullptr, 190, 55, 40, 14, kEditStyle},
    {kHelp, Kind::Button, "Help", 190, 225, 50, 14, kButtonPush | kStyleTabStop},
    {kNoId, Kind::Label, "The rate at which time passes (0.0 to 1.0):", 15, 80, 133, 8, kLabelStyle},
    {kTimeRate, Kind::Edit, nullptr, 190, 75, 40, 14, kEditStyle},
    {kTheme, Kind::DropDownList, nullptr, 15, 155, 160, 60, kListStyle},
    {kNoId, Kind::GroupBox, "Technical settings", 5, 5, 235, 115, kButtonGroupBox},
    {kNoId, Kind::GroupBox, "Graphical settings", 5, 125, 180, 115, kButtonGroupBox},
    {kNoId, Kind::Label, "The current theme:", 15, 140, 160, 8, kLabelStyle},
    {kResolution, Kind::DropDownList, nullptr, 15, 195, 160, 60, kListStyle},
    {kNoId, Kind::Label, "The output resolution:", 15, 180, 160, 8, kLabelStyle},
    {kFilterGraphics, Kind::CheckBox, "Filter graphics (improves output quality)", 15, 220, 160, 10,
     kButtonAutoCheckBox | kStyleTabStop},
    // The extras: after every control of the record, so those keep their
    // places and the tab order, and the extras come last in it.
    {kNoId, Kind::GroupBox, "Extra settings", 5, 245, 235, 40, kButtonGroupBox},
    {kShowStatistics, Kind::CheckBox, "Show statistics", 15, 257, 215, 10,
     kButtonAutoCheckBox | kStyleTabStop},
    {kKeepWorld, Kind::CheckBox, "Keep the world between runs", 15, 270, 215, 10,
     kButtonAutoCheckBox | kStyleTabStop},
};

// How many of the controls above belong to the settings record; the rest
// are the extras.
inline constexpr int kRecordControlCount = 18;

// The entries of the resolution list, in the order the sorted list shows them.
inline constexpr const char* kResolutions[] = {
    "320x240 - Best speed",
    "640x480 - Good quality",
    "800x600 - Better quality",
    "Desktop - Best quality",
};

inline constexpr const char* kHelpFile = "Help.html";
inline constexpr const char* kThemeExtension = "QVL";

}  // namespace dlg
