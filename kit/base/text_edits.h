// The small text edits nearly every part of the kit makes: blanks trimmed,
// a range cut out, letters made capitals.
#pragma once

#include <string>

std::string TrimBlanks(const std::string& text);
// The text without the characters at positions first..last (1-based).
std::string CutRange(const std::string& text, int first, int last);
// The letters a to z as capitals; every other byte as it is.
std::string UpperCase(std::string text);
