// The configuration dialog's procedure: loads the settings into the controls
// of dialog template 2003 (settings/ConfigureDialogTemplate.h), reads them back
// on OK, and saves the record whenever the dialog closes. The two extra
// settings (settings/Extras.h) are shown as check boxes and written to the
// extras file on OK only.
//
// The procedure reaches its controls only through DialogControls, whose
// operations are the dialog calls of the window system it was written for
// (item text, combo box messages, check state, ending the dialog). A Windows
// layer implements them with those calls; the GTK view with its widgets; the
// tests with a fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "settings/Settings.h"

using DialogHandle = void*;

class DialogControls {
public:
    virtual ~DialogControls() = default;

    // SetDlgItemText / GetDlgItemText: the read copies at most size - 1 bytes
    // and always terminates (an empty text when the control is unknown).
    virtual void SetItemText(DialogHandle dialog, int id, const char* text) = 0;
    virtual void GetItemText(DialogHandle dialog, int id, char* buffer, size_t size) = 0;
    // CB_ADDSTRING on a sorted list: inserts the entry at its sorted place
    // (see SortedInsertIndex) and returns that index.
    virtual int ComboAddString(DialogHandle dialog, int id, const char* text) = 0;
    // CB_SELECTSTRING from the top: selects the first entry that begins with
    // `prefix` (see FindPrefix) and returns its index; -1 and the selection
    // unchanged when none does.
    virtual int ComboSelectString(DialogHandle dialog, int id, const char* prefix) = 0;
    // CB_GETCURSEL: the selected index, -1 for none.
    virtual int ComboGetCurSel(DialogHandle dialog, int id) = 0;
    // CB_GETLBTEXT with the buffer's size: copies at most size - 1 bytes of
    // entry `index` and terminates; false (and an empty text) when there is no
    // such entry.
    virtual bool ComboGetText(DialogHandle dialog, int id, int index, char* buffer, size_t size) = 0;
    // CB_GETCOUNT.
    virtual int ComboGetCount(DialogHandle dialog, int id) = 0;
    // CheckDlgButton / IsDlgButtonChecked.
    virtual void CheckButton(DialogHandle dialog, int id, bool checked) = 0;
    virtual bool IsButtonChecked(DialogHandle dialog, int id) = 0;
    // EndDialog: the dialog closes once the current message has been handled.
    virtual void EndDialog(DialogHandle dialog, intptr_t result) = 0;
    // SendMessage(dialog, WM_CLOSE): delivers WM_CLOSE to the dialog's
    // procedure before returning.
    virtual void SendClose(DialogHandle dialog) = 0;
};

// The controls the dialog procedure uses; the layer that shows the dialog
// sets them before the first message. GetDialogControls aborts if none are.
DialogControls& GetDialogControls();
void SetDialogControls(DialogControls* controls);

// The dialog procedure. Handles WM_INITDIALOG, WM_CLOSE and the commands of OK
// (1000), Cancel (1001) and Help (1005), returning true for them; false for
// every other message and command (the Escape key's cancel command included,
// so Escape does nothing).
bool ScreenSaverConfigureDialog(DialogHandle dialog, uint32_t message, uintptr_t wParam,
                                intptr_t lParam);

// Adds the name of every theme file ("*.QVL") of the install directory to list
// `listId`; false when there is none.
bool ListThemes(Settings& record, DialogHandle dialog, int listId);

// --- Helpers shared by the views and the tests ----------------------------

// The texts the boxes show: "%.2f" and "%d", always with a '.' as the decimal
// point whatever the process's locale.
std::string FormatRate(double value);
std::string FormatCount(int32_t value);
// The decimal number at the start of a text (after blanks and a sign), 0.0
// when there is none. A number too large for a double reads as the largest
// double of its sign.
double LeadingDecimal(const char* text);
// The decimal integer at the start of a text, 0 when there is none, held to
// the range of int32.
int32_t LeadingInteger32(const char* text);

// How a sorted drop-down list orders and finds its entries. The order is the
// one the system's sorted lists keep in Western European languages, so that a
// list shows its names alike on every platform: case never counts, accented
// letters sort with their plain ones (the accent decides only between names
// otherwise alike), hyphens and apostrophes are passed over the same way, and
// blanks and signs come before digits, digits before letters. Names are read
// as UTF-8 (a stray byte as the Latin-1 character of its value). A new entry
// goes after the entries equal to it. FindPrefix gives the first entry (from
// the top) that begins with `prefix`, compared without regard to the case of
// ASCII letters, -1 for none; an empty prefix finds the first entry.
size_t SortedInsertIndex(const std::vector<std::string>& entries, const char* text);
int FindPrefix(const std::vector<std::string>& entries, const char* prefix);
