#include "dialogs_linux.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace {

constexpr const char* programName = "lectorna";  // matches the desktop entry and the icon name
constexpr const char* caption = "Lectorna";

}  // namespace

bool openDisplay() {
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
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), caption);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
}
