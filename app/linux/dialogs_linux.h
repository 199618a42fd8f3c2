// The desktop toolkit's start, the start-up error box and the Yes/No question.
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

// A Yes/No question with the question icon, no parent, kept above other windows and brought forward;
// true only for Yes. False at once without a display.
bool askYesNo(const std::string& title, const std::string& question);
