#include "dialogs_linux.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace {

// The desktop entry's id: X desktops match a window to its entry by this class name, Wayland ones by
// the app id that GTK takes from it.
constexpr const char* programName = "com.orvane.Lectorna";
constexpr const char* caption = "Lectorna";
constexpr const char* errorIcon = "dialog-error";
constexpr const char* questionIcon = "dialog-question";

GtkDialog* runningBox = nullptr;

}  // namespace

int runBox(GtkDialog* box) {
    GtkDialog* outer = runningBox;
    runningBox = box;
    int answer = gtk_dialog_run(box);
    runningBox = outer;
    return answer;
}

bool answerRunningBox() {
    if (!runningBox) return false;
    gtk_dialog_response(runningBox, GTK_RESPONSE_CANCEL);
    return true;
}

bool openDisplay() {
    static const bool ready = [] {
        g_set_prgname(programName);
        g_set_application_name(caption);
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return ready;
}

namespace {

// A box with no parent, centred, showing the theme's icon for its kind (GTK 3 no longer draws it).
GtkWidget* messageBox(GtkMessageType type, GtkButtonsType buttons, const char* iconName, const char* title, const std::string& text) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title);
    GIcon* icon = g_themed_icon_new_with_default_fallbacks(iconName);  // a symbolic one when that is all the theme has
    GtkWidget* image = gtk_image_new_from_gicon(icon, GTK_ICON_SIZE_DIALOG);
    g_object_unref(icon);
    gtk_widget_show(image);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    return box;
}

int runAndClose(GtkWidget* box) {
    int answer = runBox(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
    return answer;
}

}  // namespace

void showError(const std::string& message) {
    if (!openDisplay()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return;
    }
    runAndClose(messageBox(GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, errorIcon, caption, message));
}

bool askYesNo(const std::string& title, const std::string& question) {
    if (!openDisplay()) return false;
    GtkWidget* box = messageBox(GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, questionIcon, title.c_str(), question);
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    gtk_window_present(GTK_WINDOW(box));
    return runAndClose(box) == GTK_RESPONSE_YES;
}
