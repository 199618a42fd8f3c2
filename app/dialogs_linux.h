// The desktop toolkit's start and the start-up error box.
#pragma once

#include <string>

// Starts GTK once on the calling thread, which becomes the UI thread; false without a display.
bool openDisplay();

// A modal error box captioned "Lectorna" with one OK button; returns once it is dismissed.
// Without a display the message goes to standard error instead.
void showError(const std::string& message);
