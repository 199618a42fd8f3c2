// The review-page launcher: the desktop's default handler for the address, through GIO.
#include <gio/gio.h>

#include "reviews.h"

std::optional<std::string> openOfficialReviewPage() {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(reviewsPageAddress, nullptr, &error)) return std::nullopt;
    std::string message = error ? error->message : "no handler for the address";
    g_clear_error(&error);
    return message;
}
