/*
 * Shows GTK boxes and tracks the one being run, so other code can cancel it. showError starts GTK
 * through openDisplay, then passes its box to runBox, which records it for answerRunningBox.
 */
#include "dialogs_linux.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace {

constexpr const char* programName = "lectorna";  // matches the desktop entry and the icon name
constexpr const char* caption = "Lectorna";
constexpr const char* errorIcon = "dialog-error";

GtkDialog* runningBox = nullptr;

}  // namespace

int runBox(GtkDialog* box) {
    // Boxes can nest: if B runs while A is open, A is restored once B returns.
    GtkDialog* outer = runningBox;
    runningBox = box;
    int answer = gtk_dialog_run(box);
    runningBox = outer;
    return answer;
}

bool answerRunningBox() {
    if (!runningBox) return false;
    // Ends the nested loop; runBox returns only after control unwinds to it.
    gtk_dialog_response(runningBox, GTK_RESPONSE_CANCEL);
    return true;
}

bool openDisplay() {
    // Initialised once, so a failed start is remembered and not retried.
    static const bool ready = [] {
        g_set_prgname(programName);
        g_set_application_name(caption);
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return ready;
}

void showError(const std::string& message) {
    if (!openDisplay()) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return;
    }
    // Passing the text through "%s" keeps percent signs in it literal.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption);
    // GTK 3 no longer draws the message type's icon by itself.
    GIcon* icon = g_themed_icon_new_with_default_fallbacks(errorIcon);  // a symbolic one when that is all the theme has
    GtkWidget* image = gtk_image_new_from_gicon(icon, GTK_ICON_SIZE_DIALOG);
    g_object_unref(icon);
    gtk_widget_show(image);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(box), image);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    runBox(GTK_DIALOG(box));
    // The loop below handles pending events so the box can disappear before returning.
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
}
