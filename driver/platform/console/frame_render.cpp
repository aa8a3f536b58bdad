/*
 * Turns screen frames into terminal bytes in a fixed RenderBuffer. AppendFrameDifference walks
 * only the cells that differ from the previous frame. It moves the cursor only when the next
 * changed cell is not where the last glyph left it, sends an SGR only when the attribute changes,
 * and writes each character as its CP437 glyph in UTF-8. AppendPlainRows writes a rectangle as
 * text lines instead. Once the buffer is full, Put drops whatever no longer fits.
 */
#include "driver/platform/console/frame_render.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "driver/platform/console/cp437.h"
#include "driver/platform/console/pc_colours.h"

namespace {

// Rows and columns are 0-based here and 1-based in CUP, so MoveTo(0, 0) sends ESC [1;1H.
void MoveTo(int row, int column, RenderBuffer& out) {
  out.Put("\x1b[");
  out.PutNumber(row + 1);
  out.Put(";");
  out.PutNumber(column + 1);
  out.Put("H");
}

// Cp437ToUtf8 writes at most 3 bytes, so 4 is room enough.
void PutGlyph(uint8_t code, RenderBuffer& out) {
  char utf8[4];
  out.Put(utf8, Cp437ToUtf8(code, utf8));
}

}  // namespace

// A full buffer keeps its first bytes and drops the rest, so an overflowing frame is cut short
// rather than written past the array.
void RenderBuffer::Put(const char* bytes, std::size_t count) {
  count = std::min(count, sizeof data - size);
  std::memcpy(data + size, bytes, count);
  size += count;
}

void RenderBuffer::Put(const char* text) { Put(text, std::strlen(text)); }

// Negative numbers are written as 0. Digits come out lowest first and are put back in reverse: 205
// is stored as 5,0,2 and put as 2,0,5.
void RenderBuffer::PutNumber(int number) {
  char digits[12];
  int n = 0;
  unsigned value = number < 0 ? 0u : static_cast<unsigned>(number);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) Put(&digits[--n], 1);
}

// Bits 0-2 are the foreground, bit 3 brightness, bits 4-6 the background and bit 7 blink, giving
// at most five parameters: reset, bold, blink, foreground and background. With sixteenColours,
// 0x9E gives 0;5;9f;4b, where f and b are the ANSI digits of PC colours 6 and 1. Without it,
// brightness becomes a 1 and the foreground stays 3f.
void AppendAttribute(uint8_t attribute, const RenderOptions& options, RenderBuffer& out) {
  int foreground = attribute & 0x07;
  bool bright = attribute & 0x08;
  int background = (attribute >> 4) & 0x07;
  // Every change starts from the terminal's normal rendition, so nothing of
  // the cell before (bold, blink) is left on.
  int parameters[5] = {0};
  std::size_t count = 1;
  if (bright && !options.sixteenColours) parameters[count++] = 1;
  if (attribute & 0x80) parameters[count++] = 5;
  parameters[count++] = (bright && options.sixteenColours ? 90 : 30) + AnsiDigitOfPcColour(foreground);
  parameters[count++] = 40 + AnsiDigitOfPcColour(background);
  char code[kSgrBytes];
  out.Put(code, FormatSgr(parameters, count, code));
}

void AppendFrameDifference(const ScreenFrame* before, const ScreenFrame& after, const RenderOptions& options,
                           RenderBuffer& out) {
  const int rows = std::min(options.height, kScreenRows);
  const int columns = std::min(options.width, kScreenColumns);
  // With no known screen, colours are reset before the clear, so the cleared screen does not take
  // the colours the terminal was left in.
  if (!before) out.Put("\x1b[0m\x1b[H\x1b[2J");
  // -1 means unknown, so the first changed cell always gets a move and an SGR.
  int atRow = -1;
  int atColumn = -1;
  int attribute = -1;
  bool drew = false;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      uint16_t cell = after.cells[row][column];
      if (before && before->cells[row][column] == cell) continue;
      if (!drew) {
        out.Put("\x1b[?25l");  // no cursor flying over the screen while drawing
        drew = true;
      }
      // After drawing column c the cursor stands at c+1, so a run of changed cells in one row
      // needs a single move.
      if (atRow != row || atColumn != column) MoveTo(row, column, out);
      if (attribute != cell >> 8) {
        attribute = cell >> 8;
        AppendAttribute(static_cast<uint8_t>(attribute), options, out);
      }
      PutGlyph(static_cast<uint8_t>(cell & 0xFF), out);
      atRow = row;
      // After the terminal's last column the cursor waits to wrap: its place
      // is not to be trusted.
      atColumn = column + 1 < options.width ? column + 1 : -1;
    }
  }
  // The cursor is placed last, because drawing moves it; it is put back whenever anything was
  // drawn, even if its place did not change.
  bool cursorChanged = !before || before->cursorRow != after.cursorRow ||
                       before->cursorColumn != after.cursorColumn ||
                       before->cursorVisible != after.cursorVisible;
  if (after.cursorVisible) {
    if (drew || cursorChanged) {
      // Clamped into the drawn area: a cursor row of 30 on a terminal of 25 rows lands on row 24.
      MoveTo(std::clamp(after.cursorRow, 0, std::max(rows - 1, 0)),
             std::clamp(after.cursorColumn, 0, std::max(columns - 1, 0)), out);
      out.Put("\x1b[?25h");
    }
  } else if (!drew && cursorChanged) {
    out.Put("\x1b[?25l");
  }
}

// The buffer is 64 KB, so it is taken from the heap, not the stack.
std::string FrameDifference(const ScreenFrame* before, const ScreenFrame& after, const RenderOptions& options) {
  auto out = std::make_unique<RenderBuffer>();
  AppendFrameDifference(before, after, options, *out);
  return std::string(out->data, out->size);
}

void AppendPlainRows(const ScreenFrame& frame, int top, int left, int bottom, int right, RenderBuffer& out,
                     const RenderOptions* colours) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenColumns - 1);
  // Gives the last column of the row holding a code other than space, 0 or 255, or left-1 when the
  // row is blank across the rectangle.
  auto lastFilled = [&](int row) {
    int last = left - 1;
    for (int column = left; column <= right; ++column) {
      uint8_t code = frame.cells[row][column] & 0xFF;
      if (code != ' ' && code != 0 && code != 255) last = column;
    }
    return last;
  };
  // Blank rows above the first and below the last filled row are left out; blank rows between them
  // still give an empty line.
  int first = top;
  while (first <= bottom && lastFilled(first) < left) ++first;
  int last = bottom;
  while (last >= first && lastFilled(last) < left) --last;
  for (int row = first; row <= last; ++row) {
    int end = lastFilled(row);
    int attribute = -1;
    for (int column = left; column <= end; ++column) {
      int cellAttribute = frame.cells[row][column] >> 8;
      if (colours && cellAttribute != attribute) {
        AppendAttribute(static_cast<uint8_t>(cellAttribute), *colours, out);
        attribute = cellAttribute;
      }
      PutGlyph(frame.cells[row][column] & 0xFF, out);
    }
    // Only a line that set a colour is reset, so an empty line is just CR LF.
    if (colours && attribute != -1) out.Put("\x1b[0m");
    out.Put("\r\n");
  }
}
