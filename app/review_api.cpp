// The review-page route: the page asks the host to open the public reviews page.
#include "http.h"
#include "reviews.h"

void openReviewSite(application&, const httpRequest&, httplib::Response& res) {
    if (openOfficialReviewPage()) {
        sendError(res, "Could not open the reviews page.", 500);
        return;
    }
    res.status = 204;
}
