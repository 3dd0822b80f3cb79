// The configuration dialog as a GTK 3 window.
//
// The window is built from the dialog template table (same texts, same order,
// same tab order), the controls placed at the template's positions converted
// from dialog units to pixels with the font's own metrics, as a dialog
// manager does. Every decision (what the boxes show, what OK stores, that
// every way out saves) is made by ScreenSaverConfigureDialog; this file only
// turns widget events into its messages and its control calls into widget
// calls.
#include "host/linux/dialog/GtkConfigureDialog.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "settings/ConfigureDialog.h"
#include "settings/ConfigureDialogTemplate.h"

namespace {

struct DialogWindow {
    GtkWidget* window = nullptr;
    GMainLoop* loop = nullptr;
    std::map<int, GtkWidget*> widgets;
    // The lists' entries as the dialog logic gave them (bytes, not
    // necessarily UTF-8); the widgets show a displayable copy.
    std::map<int, std::vector<std::string>> entries;
    bool ended = false;
    intptr_t result = 0;
};

DialogWindow* WindowOf(DialogHandle dialog)
{
    return static_cast<DialogWindow*>(dialog);
}

GtkWidget* Widget(DialogHandle dialog, int id)
{
    DialogWindow* w = WindowOf(dialog);
    auto found = w->widgets.find(id);
    return found == w->widgets.end() ? nullptr : found->second;
}

void CopyOut(const char* text, char* buffer, size_t size)
{
    if (size == 0) {
        return;
    }
    const size_t length = text == nullptr ? 0 : std::strlen(text);
    const size_t n = length < size - 1 ? length : size - 1;
    if (n > 0) {
        std::memcpy(buffer, text, n);
    }
    buffer[n] = '\0';
}

class GtkControls : public DialogControls {
public:
    void SetItemText(DialogHandle dialog, int id, const char* text) override
    {
        GtkWidget* widget = Widget(dialog, id);
        if (widget == nullptr) {
            return;
        }
        gchar* shown = g_utf8_make_valid(text, -1);
        if (GTK_IS_ENTRY(widget)) {
            gtk_entry_set_text(GTK_ENTRY(widget), shown);
        } else if (GTK_IS_LABEL(widget)) {
            gtk_label_set_text(GTK_LABEL(widget), shown);
        } else if (GTK_IS_BUTTON(widget)) {
            gtk_button_set_label(GTK_BUTTON(widget), shown);
        }
        g_free(shown);
    }
    void GetItemText(DialogHandle dialog, int id, char* buffer, size_t size) override
    {
        GtkWidget* widget = Widget(dialog, id);
        const char* text = nullptr;
        if (widget != nullptr && GTK_IS_ENTRY(widget)) {
            text = gtk_entry_get_text(GTK_ENTRY(widget));
        } else if (widget != nullptr && GTK_IS_LABEL(widget)) {
            text = gtk_label_get_text(GTK_LABEL(widget));
        } else if (widget != nullptr && GTK_IS_BUTTON(widget)) {
            text = gtk_button_get_label(GTK_BUTTON(widget));
        }
        CopyOut(text, buffer, size);
    }
    int ComboAddString(DialogHandle dialog, int id, const char* text) override
    {
        GtkWidget* widget = Widget(dialog, id);
        if (widget == nullptr || !GTK_IS_COMBO_BOX_TEXT(widget)) {
            return -1;
        }
        std::vector<std::string>& list = WindowOf(dialog)->entries[id];
        const size_t at = SortedInsertIndex(list, text);
        list.insert(list.begin() + static_cast<long>(at), text);
        gchar* shown = g_utf8_make_valid(text, -1);
        gtk_combo_box_text_insert(GTK_COMBO_BOX_TEXT(widget), static_cast<gint>(at), nullptr, shown);
        g_free(shown);
        return static_cast<int>(at);
    }
    int ComboSelectString(DialogHandle dialog, int id, const char* prefix) override
    {
        GtkWidget* widget = Widget(dialog, id);
        if (widget == nullptr || !GTK_IS_COMBO_BOX(widget)) {
            return -1;
        }
        const int found = FindPrefix(WindowOf(dialog)->entries[id], prefix);
        if (found >= 0) {
            gtk_combo_box_set_active(GTK_COMBO_BOX(widget), found);
        }
        return found;
    }
    int ComboGetCurSel(DialogHandle dialog, int id) override
    {
        GtkWidget* widget = Widget(dialog, id);
        if (widget == nullptr || !GTK_IS_COMBO_BOX(widget)) {
            return -1;
        }
        return gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
    }
    bool ComboGetText(DialogHandle dialog, int id, int index, char* buffer, size_t size) override
    {
        const std::vector<std::string>& list = WindowOf(dialog)->entries[id];
        if (index < 0 || static_cast<size_t>(index) >= list.size()) {
            CopyOut("", buffer, size);
            return false;
        }
        CopyOut(list[static_cast<size_t>(index)].c_str(), buffer, size);
        return true;
    }
    int ComboGetCount(DialogHandle dialog, int id) override
    {
        return static_cast<int>(WindowOf(dialog)->entries[id].size());
    }
    void CheckButton(DialogHandle dialog, int id, bool checked) override
    {
        GtkWidget* widget = Widget(dialog, id);
        if (widget != nullptr && GTK_IS_TOGGLE_BUTTON(widget)) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), checked);
        }
    }
    bool IsButtonChecked(DialogHandle dialog, int id) override
    {
        GtkWidget* widget = Widget(dialog, id);
        return widget != nullptr && GTK_IS_TOGGLE_BUTTON(widget) &&
               gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
    }
    void EndDialog(DialogHandle dialog, intptr_t result) override
    {
        DialogWindow* w = WindowOf(dialog);
        w->ended = true;
        w->result = result;
        if (w->loop != nullptr) {
            g_main_loop_quit(w->loop);
        }
    }
    void SendClose(DialogHandle dialog) override
    {
        ScreenSaverConfigureDialog(dialog, win::WmClose, 0, 0);
    }
};

// Dialog units to pixels: a horizontal unit is a quarter of the font's
// average character width, a vertical one an eighth of its height.
struct BaseUnits {
    int x = 6;
    int y = 13;
    int Px(int du) const { return (du * x + 2) / 4; }
    int Py(int du) const { return (du * y + 4) / 8; }
};

BaseUnits MeasureBaseUnits(GtkWidget* widget)
{
    BaseUnits units;
    PangoLayout* layout = gtk_widget_create_pango_layout(
        widget, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    if (width > 0 && height > 0) {
        units.x = (width / 26 + 1) / 2;
        units.y = height;
    }
    return units;
}

// The toolkit's widgets are roomier than the boxes a dialog template is drawn
// for; these rules let them keep the template's heights.
constexpr const char* kCompactStyle = R"(
#quorvel-configure button, #quorvel-configure combobox button {
  min-height: 0; min-width: 0; padding: 1px 6px;
}
#quorvel-configure button.default { border-color: @theme_selected_bg_color; }
#quorvel-configure entry { min-height: 0; padding: 0px 4px; }
#quorvel-configure checkbutton { padding: 0; }
#quorvel-configure frame > border { border-radius: 3px; }
#quorvel-configure frame > label { padding: 0 3px; }
)";

void SendCommand(DialogWindow* w, int id)
{
    ScreenSaverConfigureDialog(w, win::WmCommand, static_cast<uintptr_t>(id), 0);
}

void OnClicked(GtkButton* button, gpointer data)
{
    auto* w = static_cast<DialogWindow*>(data);
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "quorvel-id"));
    SendCommand(w, id);
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    // The title bar's close button: the dialog procedure saves and ends.
    ScreenSaverConfigureDialog(data, win::WmClose, 0, 0);
    return TRUE;
}

gboolean OnKeyPress(GtkWidget* window, GdkEventKey* event, gpointer data)
{
    auto* w = static_cast<DialogWindow*>(data);
    switch (event->keyval) {
    case GDK_KEY_Escape:
        // The cancel command of the Escape key, which the dialog leaves alone.
        SendCommand(w, dlg::kEscapeCancel);
        return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: {
        if ((event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0) {
            return FALSE;
        }
        // A push button with the focus is pressed; anywhere else Enter is the
        // default button, OK.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        for (int id : {dlg::kCancel, dlg::kHelp}) {
            if (focus != nullptr && focus == w->widgets[id]) {
                SendCommand(w, id);
                return TRUE;
            }
        }
        SendCommand(w, dlg::kOk);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

GtkWidget* MakeControl(const dlg::Control& control)
{
    switch (control.kind) {
    case dlg::Kind::DefaultButton:
    case dlg::Kind::Button:
        return gtk_button_new_with_label(control.text);
    case dlg::Kind::Label: {
        GtkWidget* label = gtk_label_new(control.text);
        gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
        gtk_label_set_yalign(GTK_LABEL(label), 0.0f);
        return label;
    }
    case dlg::Kind::Edit: {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        return entry;
    }
    case dlg::Kind::DropDownList: {
        GtkWidget* combo = gtk_combo_box_text_new();
        // Long file names are shortened in the closed box instead of
        // widening it past its place: the box asks for no more room than the
        // template gives it (an ellipsized cell still asks for the width of
        // its whole text, which the fixed layout would grant).
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
        for (GList* cell = cells; cell != nullptr; cell = cell->next) {
            g_object_set(cell->data, "ellipsize", PANGO_ELLIPSIZE_END, "max-width-chars", 1,
                         nullptr);
        }
        g_list_free(cells);
        return combo;
    }
    case dlg::Kind::GroupBox: {
        GtkWidget* frame = gtk_frame_new(control.text);
        gtk_frame_set_label_align(GTK_FRAME(frame), 0.0f, 0.5f);
        return frame;
    }
    case dlg::Kind::CheckBox:
        return gtk_check_button_new_with_label(control.text);
    }
    return nullptr;
}

void BuildWindow(DialogWindow& w)
{
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w.window = window;
    gtk_widget_set_name(window, "quorvel-configure");
    gtk_window_set_title(GTK_WINDOW(window), dlg::kCaption);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);

    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCompactStyle, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    const BaseUnits units = MeasureBaseUnits(window);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_widget_set_size_request(fixed, units.Px(dlg::kWidth), units.Py(dlg::kHeight));
    gtk_container_add(GTK_CONTAINER(window), fixed);

    // Group boxes are created where the table has them, but drawn beneath the
    // controls they frame: GtkFixed draws in the order of its children, so
    // they are put in first.
    std::vector<std::pair<const dlg::Control*, GtkWidget*>> made;
    for (const dlg::Control& control : dlg::kControls) {
        made.emplace_back(&control, MakeControl(control));
    }
    for (bool frames : {true, false}) {
        for (auto& [control, widget] : made) {
            if ((control->kind == dlg::Kind::GroupBox) != frames) {
                continue;
            }
            // A drop-down list's template height is that of its open list;
            // closed it is as tall as an edit box.
            const int height = control->kind == dlg::Kind::DropDownList ? 14 : control->height;
            gtk_widget_set_size_request(widget, units.Px(control->width), units.Py(height));
            gtk_fixed_put(GTK_FIXED(fixed), widget, units.Px(control->x), units.Py(control->y));
        }
    }

    GList* chain = nullptr;
    for (auto& [control, widget] : made) {
        if (control->id != dlg::kNoId) {
            w.widgets[control->id] = widget;
            g_object_set_data(G_OBJECT(widget), "quorvel-id", GINT_TO_POINTER(control->id));
        }
        const bool tabStop = (control->style & dlg::kStyleTabStop) != 0;
        // A drop-down takes the focus through the button inside it; focusable
        // itself, it would hold the focus twice and Tab would go round
        // between the two.
        if (control->kind != dlg::Kind::DropDownList) {
            gtk_widget_set_can_focus(widget, tabStop);
        }
        if (tabStop) {
            chain = g_list_append(chain, widget);
        }
        if (control->kind == dlg::Kind::Button || control->kind == dlg::Kind::DefaultButton) {
            g_signal_connect(widget, "clicked", G_CALLBACK(OnClicked), &w);
        }
    }
    // Tab moves through the controls in the template's order, not by their
    // place on the screen.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(fixed), chain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(chain);

    GtkWidget* ok = w.widgets[dlg::kOk];
    gtk_widget_set_can_default(ok, TRUE);
    gtk_window_set_default(GTK_WINDOW(window), ok);

    g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), &w);
    g_signal_connect(window, "key-press-event", G_CALLBACK(OnKeyPress), &w);
}

void SetOwner(GtkWidget* window, unsigned long ownerXWindow, GdkWindow** foreign)
{
    *foreign = nullptr;
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(window);
    if (ownerXWindow == 0 || !GDK_IS_X11_DISPLAY(display)) {
        return;
    }
    // A window id that names no window gives no foreign window: the dialog
    // then simply has no owner.
    *foreign = gdk_x11_window_foreign_new_for_display(display, static_cast<Window>(ownerXWindow));
    if (*foreign != nullptr) {
        gtk_widget_realize(window);
        gdk_window_set_transient_for(gtk_widget_get_window(window), *foreign);
        gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    }
#else
    (void)window;
    (void)ownerXWindow;
#endif
}

}  // namespace

int RunConfigureDialog(unsigned long ownerXWindow)
{
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("quorvel: cannot open the display for the configuration dialog\n", stderr);
        return -1;
    }

    GtkControls controls;
    SetDialogControls(&controls);
    DialogWindow w;
    BuildWindow(w);
    GdkWindow* owner = nullptr;
    SetOwner(w.window, ownerXWindow, &owner);

    ScreenSaverConfigureDialog(&w, win::WmInitDialog, 0, 0);
    if (!w.ended) {
        gtk_widget_show_all(w.window);
        // The first tab stop, OK, has the focus, as a dialog manager gives it.
        gtk_widget_grab_focus(w.widgets[dlg::kOk]);
        w.loop = g_main_loop_new(nullptr, FALSE);
        g_main_loop_run(w.loop);
        g_main_loop_unref(w.loop);
        w.loop = nullptr;
    }

    gtk_widget_destroy(w.window);
    if (owner != nullptr) {
        g_object_unref(owner);
    }
    // Let the window disappear before the caller goes on.
    while (gtk_events_pending()) {
        gtk_main_iteration();
    }
    SetDialogControls(nullptr);
    return static_cast<int>(w.result);
}
