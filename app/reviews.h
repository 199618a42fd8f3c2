// The product's public reviews page and the launcher that opens it in the default browser.
#pragma once

#include <optional>
#include <string>

// The one configured address; the front end holds the same value.
inline constexpr const char* reviewsPageAddress = "https://www.orvane.com/apps/lectorna/#reviews";

// Opens the reviews page in the desktop's default browser; an error text, or nothing on success.
std::optional<std::string> openOfficialReviewPage();
