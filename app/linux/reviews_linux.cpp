// The review-page launcher: the desktop's default handler for the address, through GIO.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "reviews.h"

namespace {

// GIO's own launch leaves the browser to whoever adopts orphans; we reap it ourselves instead.
void reapLater(GDesktopAppInfo*, GPid pid, gpointer) {
    // The wait lasts until the browser exits, so it runs in a detached thread and the caller
    // returns at once. A signal can cut waitpid short with EINTR, and the loop then waits again.
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Takes ownership of the error: the message is copied before g_clear_error frees it. A null error
// gives the fallback text.
std::string failure(GError* error, const char* otherwise) {
    std::string message = error ? error->message : otherwise;
    g_clear_error(&error);
    return message;
}

}  // namespace

std::optional<std::string> openOfficialReviewPage() {
    GError* error = nullptr;
    const std::string address = reviewsPageAddress();
    gchar* scheme = g_uri_parse_scheme(address.c_str());
    GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
    g_free(scheme);
    if (!handler) return "no handler for the address";
    // A one-element list on the stack that borrows the address's characters, so the address must
    // outlive the launch call.
    GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the child to the pid callback; without reapLater it would
    // stay a zombie.
    gboolean launched = G_IS_DESKTOP_APP_INFO(handler)
        ? g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler), &uris, nullptr,
                                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                                    nullptr, nullptr, reapLater, nullptr, &error)
        : g_app_info_launch_uris(handler, &uris, nullptr, &error);
    g_object_unref(handler);
    if (launched) return std::nullopt;
    return failure(error, "the handler did not start");
}
