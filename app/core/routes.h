// The routes the web service's table names, each route's body limit beside it.
#pragma once

#include <cstddef>

#include "http.h"

struct application;

using routeHandler = void (*)(application&, const httpRequest&, httpResponse&);

// Body limits, one beside each route that takes a body; a route without one takes none.
inline constexpr std::size_t stateBodyLimit = 4194304;
inline constexpr std::size_t speechBodyLimit = 2048;
inline constexpr std::size_t reminderBodyLimit = 512;
inline constexpr std::size_t translationBodyLimit = 64u << 20;  // a translation file
inline constexpr std::size_t moduleRequestBodyLimit = 1024;

// The reader routes (reader_api.cpp).
void getBooks(application&, const httpRequest&, httpResponse&);
void getChapter(application&, const httpRequest&, httpResponse&);
void getSearch(application&, const httpRequest&, httpResponse&);
void getState(application&, const httpRequest&, httpResponse&);
void putState(application&, const httpRequest&, httpResponse&);

// The read-aloud routes (speech_api.cpp).
void getSpeech(application&, const httpRequest&, httpResponse&);
void startSpeech(application&, const httpRequest&, httpResponse&);
void stopSpeech(application&, const httpRequest&, httpResponse&);

// The reminder routes (reminder_api.cpp).
void getReminder(application&, const httpRequest&, httpResponse&);
void setReminder(application&, const httpRequest&, httpResponse&);
void testReminder(application&, const httpRequest&, httpResponse&);

// The translations routes (translations_api.cpp).
void getTranslations(application&, const httpRequest&, httpResponse&);
void getInstalledTranslations(application&, const httpRequest&, httpResponse&);
void putTranslation(application&, const httpRequest&, httpResponse&);
void addInstalledTranslation(application&, const httpRequest&, httpResponse&);
void deleteTranslation(application&, const httpRequest&, httpResponse&);

// The product-page routes (review_api.cpp).
void getProduct(application&, const httpRequest&, httpResponse&);
void openReviewSite(application&, const httpRequest&, httpResponse&);
