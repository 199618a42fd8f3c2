// The product's public reviews page and the launcher that opens it in the default browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one configured address of the product's public web page. The page asks the host for it
// (GET api/product), so the review launcher and the page never disagree.
inline constexpr std::string_view productPageAddress = "https://www.orvane.com/apps/lectorna/";
inline constexpr std::string_view reviewsFragment = "#reviews";

inline std::string reviewsPageAddress() { return std::string(productPageAddress) + std::string(reviewsFragment); }

// Opens the reviews page in the desktop's default browser; an error text, or nothing on success.
std::optional<std::string> openOfficialReviewPage();
