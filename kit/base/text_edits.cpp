/*
 * Trims blanks, cuts a 1-based range out of a text and upper-cases the ASCII letters, each
 * returning a new string.
 */
#include "kit/base/text_edits.h"

#include <algorithm>

std::string TrimBlanks(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

std::string CutRange(const std::string& text, int first, int last) {
  std::string head = first > 1 ? text.substr(0, std::min<std::size_t>(first - 1, text.size())) : "";
  // A first of 1 or less keeps no head; a last past the end keeps no tail, so CutRange("abcdef",
  // 2, 4) gives "aef".
  std::string tail = last < 0 ? text : (static_cast<std::size_t>(last) < text.size() ? text.substr(last) : "");
  return head + tail;
}

std::string UpperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}
