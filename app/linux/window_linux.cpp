#include "window_linux.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>

#include "children_linux.h"
#include "dialogs_linux.h"
#include "downloads_linux.h"
#include "embedded.h"
#include "files.h"
#include "json.h"

namespace {

constexpr const char* dialogTitle = "Lectorna";
// Named in the engine's user agent, so that the page knows the host will tell it where a download went.
constexpr const char* userAgentName = "Lectorna";
// Per download: the name the page suggested, the name it is saved under, and whether it failed.
constexpr const char* suggestedKey = "lectorna-suggested";
constexpr const char* savedKey = "lectorna-saved";
constexpr const char* failedKey = "lectorna-failed";
constexpr int iconSizes[] = {16, 24, 32, 48, 64, 128, 256};
constexpr gint64 recoveryInterval = 10 * G_USEC_PER_SEC;
constexpr auto sandboxProbeDeadline = std::chrono::seconds(5);
constexpr guint backButton = 8, forwardButton = 9;  // X11's numbers for the mouse's side buttons

// The web process runs confined where the sandbox's launcher is installed and can make the
// namespaces it needs. Where it cannot (some containers, distributions that restrict user
// namespaces), a confined web process dies at start and takes the window with it: the page then
// runs unconfined, and standard error says so once.
bool sandboxUsable() {
    gchar* found = g_find_program_in_path("bwrap");
    if (!found) return false;
    std::string launcher = found;
    g_free(found);
    // The web process's sandbox also mounts a /proc and a /dev of its own, which a container that
    // masks part of its /proc refuses even where the namespaces can be made.
    auto probe = startChild(launcher,
                            {"bwrap", "--ro-bind", "/", "/", "--unshare-all", "--proc", "/proc", "--dev", "/dev", "--die-with-parent", "/bin/true"},
                            {.quietErrors = true});
    if (probe && awaitChild(probe.value().pid, sandboxProbeDeadline) == 0) return true;
    std::fputs("lectorna: the web page runs without its sandbox: bubblewrap cannot create namespaces here\n", stderr);
    return false;
}

// The product icon rendered from the embedded picture; empty when it cannot be read.
// The build renders the icon at each size; decoding a PNG needs no loader beyond gdk-pixbuf's own.
GList* productIcons() {
    GList* icons = nullptr;
    for (int size : iconSizes) {
        auto file = embeddedTree().find("icons/" + std::to_string(size) + ".png");
        if (file == embeddedTree().end()) continue;
        GInputStream* in = g_memory_input_stream_new_from_data(file->second.data(), static_cast<gssize>(file->second.size()), nullptr);
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) icons = g_list_append(icons, icon);
        g_object_unref(in);
    }
    return icons;
}

class gtkWebWindow;
gtkWebWindow* openWindow = nullptr;

class gtkWebWindow final : public browserWindow {
public:
    explicit gtkWebWindow(const windowSettings& settings) : downloads_(settings.downloadsFolder) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), settings.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), settings.width, settings.height);
        if (GList* icons = productIcons()) {
            gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
            gtk_window_set_default_icon_list(icons);
            g_list_free_full(icons, g_object_unref);
        }

        makePrivateFolder(settings.profileFolder);
        std::string cache = settings.profileFolder + "/cache";
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
            "base-data-directory", settings.profileFolder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
        WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        if (sandboxUsable()) webkit_web_context_set_sandbox_enabled(context, TRUE);
        g_signal_connect(context, "download-started", G_CALLBACK(downloadStarted), this);

        // Accelerated compositing compiles its shaders at every start (seconds on software GL) and
        // keeps GL buffers per layer; a page of text and forms paints sooner and smaller without it.
        WebKitSettings* browser = webkit_settings_new_with_settings("enable-developer-extras", FALSE,
            "javascript-can-access-clipboard", TRUE, "hardware-acceleration-policy",
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
        webkit_settings_set_user_agent_with_application_details(browser, userAgentName, nullptr);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", browser, nullptr));
        g_object_unref(browser);
        g_object_unref(context);
        g_signal_connect(view_, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
                             return TRUE;
                         }), nullptr);
        g_signal_connect(view_, "script-dialog", G_CALLBACK(scriptDialog), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(webProcessEnded), this);
        g_signal_connect(view_, "button-press-event", G_CALLBACK(sideButton), nullptr);
        g_signal_connect(view_, "button-release-event", G_CALLBACK(sideButton), nullptr);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

        g_signal_connect(window_, "notify::is-active", G_CALLBACK(activated), this);
        g_signal_connect(window_, "destroy", G_CALLBACK(destroyed), this);
        gtk_widget_show_all(window_);
        openWindow = this;
    }

    ~gtkWebWindow() override {
        openWindow = nullptr;
        destroy();
        if (closeRetry_) g_source_remove(closeRetry_);
        std::lock_guard lock(queueMu_);
        if (queueSource_) g_source_remove(queueSource_);
    }

    void setMinimumSize(int width, int height) override {
        if (!window_) return;
        GdkGeometry hints{};
        hints.min_width = width;
        hints.min_height = height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }

    void navigate(const std::string& address) override {
        if (view_) webkit_web_view_load_uri(view_, address.c_str());
    }

    void evaluate(const std::string& script) override {
        if (view_) webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void dispatch(std::function<void()> task) override {
        std::lock_guard lock(queueMu_);
        queue_.push_back(std::move(task));
        if (!queueSource_) queueSource_ = g_idle_add(runQueue, this);
    }

    void present(const std::string& startupId) override {
        if (!window_) return;
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_unmaximize(window);
        gtk_window_deiconify(window);
        if (!startupId.empty()) gtk_window_set_startup_id(window, startupId.c_str());
        // Window managers let a window forward only for a recent user time; the server's clock is that.
        guint32 time = GDK_CURRENT_TIME;
        GdkWindow* surface = gtk_widget_get_window(window_);
        if (surface && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
        gtk_window_present_with_time(window, time);
    }

    // Like the close button; a box of the page is answered first, since its grab swallows the request.
    void requestClose() {
        answerRunningBox();
        if (window_) gtk_window_close(GTK_WINDOW(window_));
        if (window_ && !closeRetry_) closeRetry_ = g_timeout_add(100, retryClose, this);
    }

    void run() override {
        if (window_) gtk_main();
    }

    void destroy() override {
        if (window_) gtk_widget_destroy(window_);
    }

private:
    static gboolean runQueue(gpointer self) {
        auto* w = static_cast<gtkWebWindow*>(self);
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(w->queueMu_);
            tasks.swap(w->queue_);
            w->queueSource_ = 0;
        }
        for (auto& task : tasks) task();
        return G_SOURCE_REMOVE;
    }

    static void activated(GtkWindow* window, GParamSpec*, gpointer self) {
        auto* w = static_cast<gtkWebWindow*>(self);
        if (gtk_window_is_active(window) && w->view_) gtk_widget_grab_focus(GTK_WIDGET(w->view_));
    }

    static void destroyed(GtkWidget*, gpointer self) {
        auto* w = static_cast<gtkWebWindow*>(self);
        bool running = w->window_ && gtk_main_level() > 0;
        w->window_ = nullptr;
        w->view_ = nullptr;
        if (running) gtk_main_quit();
    }

    // Once the answered box is gone the close goes through; a grab of anything else (the file
    // picker) would swallow it again, so then the window goes at once.
    static gboolean retryClose(gpointer self) {
        auto* w = static_cast<gtkWebWindow*>(self);
        if (w->window_ && answerRunningBox()) return G_SOURCE_CONTINUE;
        w->closeRetry_ = 0;
        if (w->window_) gtk_window_close(GTK_WINDOW(w->window_));
        if (w->window_) gtk_widget_destroy(w->window_);
        return G_SOURCE_REMOVE;
    }

    // The page's alert and confirm as the product's own boxes: the engine's would title them with the
    // page address, secret prefix and all.
    static gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) {
        auto type = webkit_script_dialog_get_dialog_type(dialog);
        if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
        auto* w = static_cast<gtkWebWindow*>(self);
        bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
        GtkWidget* box = gtk_message_dialog_new(w->window_ ? GTK_WINDOW(w->window_) : nullptr, GTK_DIALOG_MODAL,
                                                confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                                confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                                webkit_script_dialog_get_message(dialog));
        gtk_window_set_title(GTK_WINDOW(box), dialogTitle);
        gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
        int answer = runBox(GTK_DIALOG(box));
        gtk_widget_destroy(box);
        if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, answer == GTK_RESPONSE_OK);
        return TRUE;
    }

    // The page's process crashed or was killed for its memory: the page comes back, since the
    // reading data lives in the host. One that dies again at once is left alone, not looped.
    static void webProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
        auto* w = static_cast<gtkWebWindow*>(self);
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        gint64 now = g_get_monotonic_time();
        if (w->lastRecovery_ && now - w->lastRecovery_ < recoveryInterval) return;
        w->lastRecovery_ = now;
        webkit_web_view_reload(view);
    }

    // The mouse's back and forward buttons walk the page's history, as in a browser. The engine
    // itself does not, and hands them to the page as a press of no button, the same for both.
    static gboolean sideButton(WebKitWebView* view, GdkEventButton* event, gpointer) {
        if (event->button != backButton && event->button != forwardButton) return FALSE;
        if (event->type == GDK_BUTTON_PRESS) {
            if (event->button == backButton && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
            if (event->button == forwardButton && webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
        }
        return TRUE;
    }

    static void downloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer self) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(decideDestination), self);
        g_signal_connect(download, "failed", G_CALLBACK(downloadFailed), nullptr);
        g_signal_connect(download, "finished", G_CALLBACK(downloadFinished), nullptr);
    }

    // Files the page saves go to Downloads under their suggested name, numbered rather than overwriting.
    static gboolean decideDestination(WebKitDownload* download, const gchar* suggested, gpointer self) {
        auto* w = static_cast<gtkWebWindow*>(self);
        g_object_set_data_full(G_OBJECT(download), suggestedKey, g_strdup(suggested ? suggested : ""), g_free);
        std::string path;
        if (!w->downloads_.empty() && g_mkdir_with_parents(w->downloads_.c_str(), 0755) == 0)
            path = freeDownloadPath(w->downloads_, downloadName(suggested ? suggested : ""));
        gchar* uri = path.empty() ? nullptr : g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri) {
            webkit_download_cancel(download);
            return TRUE;
        }
        std::string name = path.substr(path.rfind('/') + 1);
        g_object_set_data_full(G_OBJECT(download), savedKey, g_strdup(name.c_str()), g_free);
        webkit_download_set_allow_overwrite(download, FALSE);
        webkit_download_set_destination(download, uri);
        g_free(uri);
        return TRUE;
    }

    static void downloadFailed(WebKitDownload* download, GError*, gpointer) {
        g_object_set_data(G_OBJECT(download), failedKey, GINT_TO_POINTER(1));
    }

    // Once the file is written (or given up), the page learns its name in Downloads: the engine emits
    // "finished" after "failed" too.
    static void downloadFinished(WebKitDownload* download, gpointer) {
        if (!openWindow) return;
        auto text = [download](const char* key) {
            auto* value = static_cast<const char*>(g_object_get_data(G_OBJECT(download), key));
            return std::string(value ? value : "");
        };
        bool failed = g_object_get_data(G_OBJECT(download), failedKey) != nullptr || text(savedKey).empty();
        std::string detail = "{\"suggested\":";
        appendJSONString(detail, text(suggestedKey));
        if (failed) {
            detail += ",\"failed\":true}";
        } else {
            detail += ",\"name\":";
            appendJSONString(detail, text(savedKey));
            detail += "}";
        }
        openWindow->evaluate("window.dispatchEvent(new CustomEvent(\"orvane:download\", {detail: " + detail + "}))");
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::string downloads_;
    guint closeRetry_ = 0;
    gint64 lastRecovery_ = 0;
    std::mutex queueMu_;
    std::deque<std::function<void()>> queue_;
    guint queueSource_ = 0;
};

gboolean closeRequested(gpointer) {
    if (openWindow) openWindow->requestClose();
    else answerRunningBox();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void watchCloseSignals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, closeRequested, nullptr);
}

std::unique_ptr<browserWindow> createWindow(const windowSettings& settings) {
    if (!openDisplay()) return nullptr;
    return std::make_unique<gtkWebWindow>(settings);
}
