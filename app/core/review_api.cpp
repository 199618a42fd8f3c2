// The product-page routes: the page asks for the product's web address, and asks the host to
// open the public reviews page.
#include "routes.h"
#include "reviews.h"

void openReviewSite(application&, const httpRequest&, httpResponse& res) {
    if (openOfficialReviewPage()) {
        sendError(res, "Could not open the reviews page.", 500);
        return;
    }
    res.status = 204;
}

void getProduct(application&, const httpRequest&, httpResponse& res) {
    std::string out = "{\"address\":";
    appendJSON(out, productPageAddress);
    out += '}';
    sendJSONText(res, std::move(out));
}
