// Turning the in-memory screen into the bytes that draw it on the sysop's
// terminal: ANSI cursor and colour sequences and UTF-8 glyphs. Pure
// functions from frames to bytes, so drawing is tested without a terminal.
// Only cells are drawn: a character in a cell is always shown as its CP437
// glyph, so no byte the caller sent ever reaches the terminal as it was.
#pragma once

#include <cstddef>
#include <string>

#include "driver/platform/video_port.h"

// Room for the worst frame (every cell in a new colour), kept in fixed
// storage so that the last draw at program end allocates nothing.
constexpr std::size_t kRenderBufferBytes = 64 * 1024;

struct RenderBuffer {
  char data[kRenderBufferBytes];
  std::size_t size = 0;
  void Clear() { size = 0; }
  void Put(const char* bytes, std::size_t count);
  void Put(const char* text);
  void PutNumber(int number);
};

struct RenderOptions {
  // The terminal's size; cells beyond it are not drawn.
  int height = kScreenRows;
  int width = kScreenColumns;
  // Bright foregrounds as SGR 90-97 on a 16-colour terminal, else as bold.
  bool sixteenColours = true;
};

// Appends the bytes that turn the terminal from showing `before` into
// showing `after`; with no `before` (an unknown screen) the terminal is
// cleared and every cell drawn. Nothing is appended when nothing changed.
void AppendFrameDifference(const ScreenFrame* before, const ScreenFrame& after, const RenderOptions& options,
                           RenderBuffer& out);
std::string FrameDifference(const ScreenFrame* before, const ScreenFrame& after,
                            const RenderOptions& options = RenderOptions());

// The SGR sequence that selects a PC text attribute.
void AppendAttribute(uint8_t attribute, const RenderOptions& options, RenderBuffer& out);

// The text of a rectangle of the frame (0-based, inclusive) as UTF-8 lines
// ending in CR LF, trailing blanks dropped, from its first to its last row
// that holds anything: what the sysop is left with when the door ended
// before it ever drew the screen. With `colours` each run of cells is put in
// its colours and every line ends with the colours reset; without, the
// lines are the text only.
void AppendPlainRows(const ScreenFrame& frame, int top, int left, int bottom, int right, RenderBuffer& out,
                     const RenderOptions* colours = nullptr);
