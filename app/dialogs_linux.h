// The desktop toolkit's start and the start-up error box.
#pragma once

#include <string>

// Starts GTK once on the calling thread, which becomes the UI thread; false without a display.
bool openDisplay();

typedef struct _GtkDialog GtkDialog;

// Runs a modal box to its answer; while it runs, answerRunningBox can end it.
int runBox(GtkDialog* box);
// Answers the innermost box running, if any, as if it were cancelled; false when none runs.
bool answerRunningBox();

// A modal error box captioned "Lectorna" with one OK button; returns once it is dismissed.
// Without a display the message goes to standard error instead.
void showError(const std::string& message);
