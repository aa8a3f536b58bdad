// A small model of the sysop's terminal for the renderer's tests: it takes
// the bytes the renderer writes and keeps what a terminal would show, and
// records anything a renderer must never send (a raw control character, a
// sequence it does not use).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

struct ShownCell {
  uint32_t glyph = 0;  // 0: never drawn
  int attribute = -1;
};

// The CP437 glyph table of the fixture file: code -> Unicode character.
inline std::map<int, uint32_t> LoadGlyphFixture() {
  std::map<int, uint32_t> glyphs;
  std::ifstream in(std::string(HINTORA_FIXTURES) + "/screen/cp437_glyphs.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int code;
    std::string unicode;
    fields >> code >> unicode;
    glyphs[code] = static_cast<uint32_t>(std::stoul(unicode.substr(2), nullptr, 16));
  }
  return glyphs;
}

class TerminalModel {
 public:
  static constexpr int kRows = 60;
  static constexpr int kColumns = 200;

  void Feed(const std::string& bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      uint8_t c = static_cast<uint8_t>(bytes[i]);
      if (c == 0x1B) {
        i = Sequence(bytes, i);
      } else if (!strict && (c == '\a' || c == '\r' || c == '\n')) {
        if (c == '\a') ++bells;
        if (c == '\n') ++row;
        if (c == '\r') column = 0;
        ++i;
      } else if (c < 0x20 || c == 0x7F) {
        ADD_FAILURE() << "raw control byte " << int(c) << " at " << i;
        ++i;
      } else {
        uint32_t glyph = 0;
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        glyph = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length; ++k) glyph = (glyph << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
        i += length;
        if (row < kRows && column < kColumns) cells[row][column] = {glyph, attribute};
        ++column;
        ++glyphsDrawn;
      }
    }
  }

  // Off: the bell and the line ends of the program's last words are
  // accepted and counted.
  bool strict = true;
  int bells = 0;
  ShownCell cells[kRows][kColumns];
  int row = 0, column = 0;
  int attribute = -1;
  bool cursorVisible = true;
  int glyphsDrawn = 0;
  int moves = 0;
  int clears = 0;
  int sequences = 0;

 private:
  // PC colours from ANSI colour digits.
  static int Pc(int ansi) {
    static const int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kMap[ansi];
  }

  std::size_t Sequence(const std::string& b, std::size_t i) {
    ++sequences;
    if (i + 1 >= b.size() || b[i + 1] != '[') {
      ADD_FAILURE() << "ESC without [ at " << i;
      return i + 1;
    }
    std::size_t j = i + 2;
    bool privateMode = j < b.size() && b[j] == '?';
    if (privateMode) ++j;
    std::string params;
    while (j < b.size() && ((b[j] >= '0' && b[j] <= '9') || b[j] == ';')) params += b[j++];
    if (j >= b.size()) {
      ADD_FAILURE() << "unfinished sequence";
      return j;
    }
    char final = b[j];
    std::vector<int> n;
    std::istringstream in(params);
    std::string part;
    while (std::getline(in, part, ';')) n.push_back(part.empty() ? 0 : std::stoi(part));
    if (privateMode && params == "25" && (final == 'l' || final == 'h')) {
      cursorVisible = final == 'h';
    } else if (final == 'H') {
      row = n.size() > 0 && n[0] ? n[0] - 1 : 0;
      column = n.size() > 1 && n[1] ? n[1] - 1 : 0;
      ++moves;
    } else if (final == 'J' && params == "2") {
      for (auto& r : cells)
        for (auto& c : r) c = ShownCell{' ', 7};
      ++clears;
    } else if (final == 'm') {
      if (n.empty()) n.push_back(0);
      int fg = 7, bg = 0, bright = 0, blink = 0;
      for (int p : n) {
        if (p == 0) fg = 7, bg = 0, bright = 0, blink = 0;
        else if (p == 1) bright = 8;
        else if (p == 5) blink = 0x80;
        else if (p >= 30 && p <= 37) fg = Pc(p - 30);
        else if (p >= 90 && p <= 97) fg = Pc(p - 90), bright = 8;
        else if (p >= 40 && p <= 47) bg = Pc(p - 40);
        else ADD_FAILURE() << "unexpected SGR " << p;
      }
      attribute = blink | (bg << 4) | bright | fg;
    } else {
      ADD_FAILURE() << "unexpected sequence final " << final << " params " << params;
    }
    return j + 1;
  }
};
