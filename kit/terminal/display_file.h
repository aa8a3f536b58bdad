// Typing a text file to both screens, page by page.
#pragma once

#include <string>

// The More prompt every 24 lines when pauseEachScreen is 1, the
// Press-any-key pause at the end when waitAtEnd is 1. A blank, Ctrl-K or
// Ctrl-X from either keyboard stops the listing.
void DisplayFile(const std::string& fileName, float pauseEachScreen, float waitAtEnd);
