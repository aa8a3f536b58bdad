// The window's ANSI interpreter: a three-state machine over the bytes that
// are not control characters, so that the sysop's copy of the caller's
// screen shows the same colours and positions.
#include <algorithm>
#include <iterator>

#include "driver/platform/console/pc_colours.h"
#include "driver/window_cells.h"

namespace {

enum AnsiState : uint8_t { kNormal = 0, kAfterEscape = 1, kInSequence = 2 };

constexpr uint8_t kEscape = 27;
constexpr int kParameterSlots = 10;
// Counts and coordinates are 8-bit; larger values reach the window's edge.
constexpr int kLargestCount = 255;

int Count(uint16_t parameter) {
  int n = std::min<int>(parameter, kLargestCount);
  return n == 0 ? 1 : n;
}

void ApplyGraphicRendition(Channel& w, uint16_t p) {
  uint8_t a = w.attribute;
  if (p == 0) a = 7;
  else if (p == 1) a |= 0x08;
  else if (p == 2) a &= static_cast<uint8_t>(~0x08);
  else if (p == 4) a = static_cast<uint8_t>((a & ~0x07) | 1);
  else if (p == 5) a |= 0x80;
  else if (p == 7) a = static_cast<uint8_t>((a & 0x88) | ((a & 0x07) << 4) | ((a >> 4) & 0x07));
  else if (p == 8) a = 0;
  else if (p >= 30 && p <= 37) a = static_cast<uint8_t>((a & ~0x07) | PcColourOfAnsiDigit(p - 30));
  else if (p >= 40 && p <= 47) a = static_cast<uint8_t>((a & ~0x70) | (PcColourOfAnsiDigit(p - 40) << 4));
  w.attribute = a;
}

void MoveTo(Channel& w, int row, int column) {
  w.cursorRow = static_cast<uint8_t>(row);
  w.cursorColumn = static_cast<uint8_t>(column);
  PlaceCursor(w);
}

// Erase in display: 2 clears the window and homes the cursor as FF does;
// 0 erases from the cursor to the window's end and 1 from its start to the
// cursor, as the caller's terminal does, the cursor staying put.
void EraseInDisplay(Channel& w, uint16_t how) {
  if (how == 2) {
    ClearWholeWindow(w);
    PlaceCursor(w);
  } else if (how == 0) {
    BlankCells(w, w.cursorRow, w.cursorColumn, w.right);
    for (int row = w.cursorRow + 1; row <= w.bottom; ++row) BlankCells(w, row, w.left, w.right);
  } else if (how == 1) {
    for (int row = w.top; row < w.cursorRow; ++row) BlankCells(w, row, w.left, w.right);
    BlankCells(w, w.cursorRow, w.left, std::min<int>(w.cursorColumn, w.right));
  }
}

// Acts on the final character of ESC [ ... ; false when it is not one of
// ours and is to be shown as an ordinary character.
bool FinishSequence(Channel& w, uint8_t final) {
  uint16_t current = w.ansiParams[w.ansiParamIndex];
  int n = Count(current);
  int row = w.cursorRow;
  int column = w.cursorColumn;
  switch (final) {
    case 'A':
      if (row != w.top) MoveTo(w, std::max<int>(row - n, w.top), column);
      return true;
    case 'B':
      if (row != w.bottom) MoveTo(w, std::min<int>(row + n, w.bottom), column);
      return true;
    case 'C':
      if (column != w.right) MoveTo(w, row, std::min<int>(column + n, w.right));
      return true;
    case 'D':
      if (column != w.left) MoveTo(w, row, std::max<int>(column - n, w.left));
      return true;
    case 'H':
    case 'f': {
      int toRow = Count(w.ansiParams[0]) - 1;
      int toColumn = Count(w.ansiParams[1]) - 1;
      MoveTo(w, std::clamp<int>(toRow, w.top, std::max(w.top, w.bottom)),
             std::clamp<int>(toColumn, w.left, std::max(w.left, w.right)));
      return true;
    }
    case 's':
      w.savedCursor = static_cast<uint16_t>(w.cursorColumn | (w.cursorRow << 8));
      return true;
    case 'u':
      // Kept inside the window: a restore with nothing saved (0, 0) would
      // otherwise put the status window's cursor on the main window's rows.
      MoveTo(w, std::clamp<int>(w.savedCursor >> 8, w.top, std::max(w.top, w.bottom)),
             std::clamp<int>(w.savedCursor & 0xFF, w.left, std::max(w.left, w.right)));
      return true;
    case 'J':
      EraseInDisplay(w, current);
      return true;
    case 'K':
      BlankCells(w, w.cursorRow, w.cursorColumn, w.right);
      return true;
    case 'h':
      if (n == 7) w.wordWrap = 1;
      return true;
    case 'l':
      w.wordWrap = 0;
      return true;
    case 'm':
      for (w.sgrIndex = 0; w.sgrIndex <= w.ansiParamCount; ++w.sgrIndex)
        ApplyGraphicRendition(w, w.ansiParams[w.sgrIndex]);
      return true;
    default:
      return false;
  }
}

}  // namespace

bool WriteAnsiCharacter(Channel& w, uint8_t byte) {
  switch (w.ansiState) {
    case kNormal:
      if (byte == kEscape) {
        w.ansiState = kAfterEscape;
        w.ansiParamCount = 0;
        w.ansiParamIndex = 0;
        std::fill(std::begin(w.ansiParams), std::end(w.ansiParams), 0);
        return true;
      }
      break;
    case kAfterEscape:
      if (byte == '[') {
        w.ansiState = kInSequence;
        return true;
      }
      w.ansiState = kNormal;  // the ESC is dropped, the byte shows
      break;
    default:
      if (byte == '=') return true;
      if (byte == ';') {
        if (w.ansiParamCount < kParameterSlots - 1) {
          ++w.ansiParamCount;
          w.ansiParamIndex = w.ansiParamCount;
        }
        return true;
      }
      if (byte >= '0' && byte <= '9') {
        uint16_t& p = w.ansiParams[w.ansiParamIndex];
        p = static_cast<uint16_t>(10 * (p % 256) + (byte - '0'));
        return true;
      }
      w.ansiState = kNormal;
      if (FinishSequence(w, byte)) return true;
      break;
  }
  WritePlainCharacter(w, byte);
  return false;
}
