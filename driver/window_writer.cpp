// The window writer: window lookup, DefineWindow, the control characters,
// the end-of-line rule and the small operations. The ANSI interpreter is in
// ansi_writer.cpp.
#include "driver/window_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "driver/platform/video_port.h"
#include "driver/window_cells.h"

namespace {

constexpr uint16_t kSegmentUndetermined = 255;
constexpr uint8_t kHighestColourPage = 3;
constexpr uint16_t kStatusRegisterOffset = 6;
constexpr uint16_t kEquipmentVideoBits = 0x30;
constexpr uint16_t kEquipmentMonochrome = 0x30;
constexpr uint8_t kDefaultTabWidth = 8;
// A real adapter flips its retrace bit thousands of times a frame; a screen
// that never does must not hang the door.
constexpr int kRetraceWaitLimit = 65536;

uint16_t videoSegmentCache = kSegmentUndetermined;
uint8_t noSnow = 0;

Channel* LookupWindow(int window, int& error) {
  InitialiseDriverLibrary();
  if (window < 1 || window > kChannelCount) {
    error = kErrBadWindow;
    return nullptr;
  }
  return &channels[window - 1];
}

void WaitForRetrace(const Channel& w) {
  if (!w.snowPort) return;
  VideoPort& video = ScreenVideo();
  int guard = 0;
  while ((video.ReadStatusRegister(w.snowPort) & 1) && ++guard < kRetraceWaitLimit) {
  }
  guard = 0;
  while (!(video.ReadStatusRegister(w.snowPort) & 1) && ++guard < kRetraceWaitLimit) {
  }
}

// Tab stops every tabWidth columns, counted from the window's left edge.
void Tab(Channel& w) {
  int width = w.tabWidth ? w.tabWidth : kDefaultTabWidth;
  int target = w.left + ((w.cursorColumn - w.left) / width + 1) * width;
  if (w.cursorColumn < w.left) target = w.left;
  if (target > w.right) {
    w.cursorColumn = w.left;
    LineFeed(w);
  } else {
    w.cursorColumn = static_cast<uint8_t>(target);
  }
  RecomputeCursorCell(w);
}

// Runs when an ordinary character was written in the right column and the
// column moved past it: a new line, taking the last word along when word
// wrap is on.
void EndOfLine(Channel& w, uint8_t written) {
  int space = -1;
  if (w.wordWrap && written != ' ') {
    for (int column = w.right; column > w.left; --column)
      if ((ReadVideoCell(w, CellOffset(w, w.cursorRow, column)) & 0xFF) == ' ') {
        space = column;
        break;
      }
  }
  if (space < 0) {
    w.cursorColumn = w.left;
    LineFeed(w);
    RecomputeCursorCell(w);
    return;
  }
  // The word is saved before the line feed: in a window one row high the
  // scroll takes its row away, and the row above belongs to someone else.
  int length = w.right - space;
  uint16_t word[256];
  for (int i = 0; i < length; ++i) word[i] = ReadVideoCell(w, CellOffset(w, w.cursorRow, space + 1 + i));
  bool scrolls = w.cursorRow >= w.bottom;
  int sourceRow = scrolls ? w.cursorRow - 1 : w.cursorRow;
  bool sourceVisible = !scrolls || w.top < w.bottom;
  LineFeed(w);
  uint16_t blank = static_cast<uint16_t>(' ' | (w.attribute << 8));
  for (int i = 0; i < length; ++i) {
    WriteVideoCell(w, CellOffset(w, w.cursorRow, w.left + i), word[i]);
    if (sourceVisible) WriteVideoCell(w, CellOffset(w, sourceRow, space + 1 + i), blank);
  }
  w.cursorColumn = static_cast<uint8_t>(w.left + length);
  PlaceCursor(w);
}

// Bytes the writer acts on itself, and the ESC that starts a sequence: all
// below 32, so one mask tells them.
constexpr uint32_t kActedOn = 1u << '\r' | 1u << '\n' | 1u << '\b' | 1u << '\a' | 1u << '\t' | 1u << '\f' | 1u << 27;
bool IsOrdinary(uint8_t byte) { return byte >= 32 || !((kActedOn >> byte) & 1); }

// Writes the run of ordinary characters that starts at `at`, as far as the
// window's right edge, at once: each is the cell the plain writer would
// put there, and the last one applies the end-of-line rule if it filled the
// row. Answers how many bytes it took; 0 leaves the byte to the one-by-one
// path (a control character, an escape sequence under way, a screen that
// needs the retrace wait, a cursor outside the window).
std::size_t WritePlainRun(Channel& w, const std::string& text, std::size_t at) {
  if (w.snowPort || (w.charWriter == CharWriter::kAnsi && w.ansiState != 0) || w.cursorColumn > w.right)
    return 0;
  std::size_t room = static_cast<std::size_t>(w.right - w.cursorColumn) + 1;
  const char* bytes = text.data() + at;
  const int limit = static_cast<int>(std::min(text.size() - at, room));
  // One pass makes the cells while it looks for the run's end: each byte
  // spread into the low half of a cell, the attribute put over them all,
  // sixteen (or eight) at a time up to the first byte below 32 (text is
  // nearly all printable), then byte by byte.
  uint16_t cells[256 + 16];  // a last sixteen may be made past the run
  const uint16_t attribute = static_cast<uint16_t>(w.attribute << 8);
  int count = 0;
#ifdef __SSE2__
  const __m128i attributes16 = _mm_set1_epi16(static_cast<short>(attribute));
  const __m128i below32 = _mm_set1_epi8(31);
  const std::size_t readable = text.size() - at;
  while (count < limit) {
    __m128i sixteen;
    if (readable - count >= 16) {
      sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + count));
    } else {
      char last[16] = {};  // the text's end: what lies past it is not read
      std::memcpy(last, bytes + count, readable - count);
      sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(last));
    }
    unsigned below = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(sixteen, below32), sixteen)));
    int plain = std::countr_zero(below | 1u << std::min(16, limit - count));
    __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + count), _mm_or_si128(_mm_unpacklo_epi8(sixteen, zero), attributes16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + count + 8), _mm_or_si128(_mm_unpackhi_epi8(sixteen, zero), attributes16));
    count += plain;
    if (plain < 16) break;  // a byte below 32, or the run's room is full
  }
#else
  if constexpr (std::endian::native == std::endian::little) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    const uint64_t attributes = attribute * 0x0001000100010001u;
    for (; count + 8 <= limit; count += 8) {
      uint64_t eight;
      std::memcpy(&eight, bytes + count, 8);
      if ((eight - 32 * kOnes) & ~eight & kHighs) break;
      for (int half = 0; half < 2; ++half) {
        uint64_t spread = static_cast<uint32_t>(eight >> (32 * half));
        spread = (spread | spread << 16) & 0x0000FFFF0000FFFFu;
        spread = (spread | spread << 8) & 0x00FF00FF00FF00FFu;
        spread |= attributes;
        std::memcpy(cells + count + 4 * half, &spread, 8);
      }
    }
  }
#endif
  for (; count < limit && IsOrdinary(static_cast<uint8_t>(bytes[count])); ++count)
    cells[count] = static_cast<uint16_t>(static_cast<uint8_t>(bytes[count]) | attribute);
  if (count == 0) return 0;
  const std::size_t end = at + static_cast<std::size_t>(count);
  ScreenVideo().WriteCells(w.videoSegment, w.cursorCell, cells, count);
  w.cursorCell = static_cast<uint16_t>(w.cursorCell + 2 * count);
  w.cursorColumn = static_cast<uint8_t>(w.cursorColumn + count);
  if (w.cursorColumn > w.right || w.cursorColumn == 0) EndOfLine(w, static_cast<uint8_t>(text[end - 1]));
  return end - at;
}

void ResetWindow(Channel& w) {
  Channel fresh;
  w.charWriter = fresh.charWriter;
  w.pageOffset = fresh.pageOffset;
  w.cursorColumn = fresh.cursorColumn;
  w.cursorRow = fresh.cursorRow;
  w.videoSegment = fresh.videoSegment;
  w.cursorCell = fresh.cursorCell;
  w.snowPort = fresh.snowPort;
  w.screenColumns = fresh.screenColumns;
  w.page = fresh.page;
  w.top = fresh.top;
  w.left = fresh.left;
  w.bottom = fresh.bottom;
  w.right = fresh.right;
  w.wordWrap = fresh.wordWrap;
  w.attribute = fresh.attribute;
  w.tabWidth = fresh.tabWidth;
  std::copy(std::begin(fresh.ansiParams), std::end(fresh.ansiParams), std::begin(w.ansiParams));
  w.ansiParamIndex = fresh.ansiParamIndex;
  w.savedCursor = fresh.savedCursor;
  w.sgrIndex = fresh.sgrIndex;
  w.ansiParamCount = fresh.ansiParamCount;
  w.ansiState = fresh.ansiState;
}

}  // namespace

uint16_t CellOffset(const Channel& w, int row, int column) {
  return static_cast<uint16_t>(w.pageOffset + 2 * (row * w.screenColumns + column));
}

uint16_t ReadVideoCell(const Channel& w, uint16_t offset) {
  WaitForRetrace(w);
  return ScreenVideo().ReadCell(w.videoSegment, offset);
}

void WriteVideoCell(const Channel& w, uint16_t offset, uint16_t cell) {
  WaitForRetrace(w);
  ScreenVideo().WriteCell(w.videoSegment, offset, cell);
}

void RecomputeCursorCell(Channel& w) { w.cursorCell = CellOffset(w, w.cursorRow, w.cursorColumn); }

void PlaceCursor(Channel& w) {
  RecomputeCursorCell(w);
  ScreenVideo().SetCursor(w.page, w.cursorRow, w.cursorColumn);
}

void WritePlainCharacter(Channel& w, uint8_t byte) {
  WriteVideoCell(w, w.cursorCell, static_cast<uint16_t>(byte | (w.attribute << 8)));
  w.cursorCell = static_cast<uint16_t>(w.cursorCell + 2);
}

void LineFeed(Channel& w) {
  if (w.cursorRow >= w.bottom)
    ScreenVideo().ScrollUp(w.page, w.top, w.left, w.bottom, w.right, w.attribute);
  else
    ++w.cursorRow;
  RecomputeCursorCell(w);
}

void ClearWholeWindow(Channel& w) {
  ScreenVideo().ClearRect(w.page, w.top, w.left, w.bottom, w.right, w.attribute);
  w.cursorRow = w.top;
  w.cursorColumn = w.left;
  RecomputeCursorCell(w);
}

void BlankCells(Channel& w, int row, int first, int last) {
  uint16_t blank = static_cast<uint16_t>(' ' | (w.attribute << 8));
  for (int column = first; column <= last; ++column) WriteVideoCell(w, CellOffset(w, row, column), blank);
}

// The screen keeps where the first window lies (video_port.h).
void TellScreenTheWindow() {
  const Channel& w = channels[0];
  TextWindow window;
  window.defined = w.top != kUndefinedTop;
  window.top = w.top;
  window.left = w.left;
  window.bottom = w.bottom;
  window.right = w.right;
  ScreenVideo().NoteTextWindow(window);
}

void ResetWindows() {
  for (Channel& w : channels) ResetWindow(w);
  TellScreenTheWindow();
  videoSegmentCache = kSegmentUndetermined;
  noSnow = 0;
}

void DefineWindow(int window, int page, int top, int left, int bottom, int right, int& error) {
  Channel* w = LookupWindow(window, error);
  if (!w) return;
  w->page = static_cast<uint8_t>(page);
  w->top = static_cast<uint8_t>(top - 1);
  w->left = static_cast<uint8_t>(left - 1);
  w->bottom = static_cast<uint8_t>(bottom - 1);
  w->right = static_cast<uint8_t>(right - 1);
  if (w == &channels[0]) TellScreenTheWindow();
  VideoPort& video = ScreenVideo();
  w->screenColumns = video.BiosScreenColumns();
  if (videoSegmentCache == kSegmentUndetermined) {
    if ((video.BiosEquipmentWord() & kEquipmentVideoBits) == kEquipmentMonochrome) {
      videoSegmentCache = kMonoSegment;
      noSnow = 1;
    } else {
      videoSegmentCache = kColourSegment;
      noSnow = video.EgaAnswers() ? 1 : 0;
    }
  }
  w->videoSegment = videoSegmentCache;
  w->snowPort = 0;
  if (w->videoSegment == kMonoSegment) {
    w->page = 0;
    w->pageOffset = 0;
  } else {
    if (!noSnow) w->snowPort = static_cast<uint16_t>(video.BiosVideoPort() + kStatusRegisterOffset);
    if (w->page > kHighestColourPage) {
      error = kErrBadPage;
      return;
    }
    w->pageOffset = static_cast<uint16_t>(w->page * kVideoPageBytes);
  }
  w->cursorRow = w->top;
  w->cursorColumn = w->left;
  PlaceCursor(*w);
  error = 0;
}

void EnableWindowAnsi(int window, int& error) {
  Channel* w = LookupWindow(window, error);
  if (!w) return;
  w->charWriter = CharWriter::kAnsi;
  w->ansiState = 0;
  error = 0;
}

void WriteWindow(int window, const std::string& text, int& error) {
  Channel* w = LookupWindow(window, error);
  if (!w) return;
  if (text.empty()) {
    error = 0;
    return;
  }
  if (w->top == kUndefinedTop) {
    error = kErrWindowUndefined;
    return;
  }
  const std::size_t length = text.size();
  for (std::size_t at = 0; at < length; ++at) {
    uint8_t byte = static_cast<uint8_t>(text[at]);
    if (std::size_t run = IsOrdinary(byte) ? WritePlainRun(*w, text, at) : 0) {
      at += run - 1;
      continue;
    }
    switch (byte) {
      case '\r':
        w->cursorColumn = w->left;
        RecomputeCursorCell(*w);
        break;
      case '\n':
        LineFeed(*w);
        break;
      case '\b':
        if (w->cursorColumn != w->left) --w->cursorColumn;
        RecomputeCursorCell(*w);
        break;
      case '\a':
        ScreenVideo().Bell();
        break;
      case '\t':
        Tab(*w);
        break;
      case '\f':
        ClearWholeWindow(*w);
        break;
      default: {
        bool consumed = false;
        if (w->charWriter == CharWriter::kAnsi)
          consumed = WriteAnsiCharacter(*w, byte);
        else
          WritePlainCharacter(*w, byte);
        if (consumed) break;
        ++w->cursorColumn;
        if (w->cursorColumn > w->right || w->cursorColumn == 0) EndOfLine(*w, byte);
      }
    }
  }
  PlaceCursor(*w);
  error = 0;
}

void GetWindowCursor(int window, int& row, int& column, int& error) {
  Channel* w = LookupWindow(window, error);
  if (!w) return;
  row = w->cursorRow + 1;
  column = w->cursorColumn + 1;
  error = 0;
}

void SetWindowCursor(int window, int row, int column, int& error) {
  Channel* w = LookupWindow(window, error);
  if (!w) return;
  // The clamps compare as signed 8-bit values, as the door's callers expect.
  int8_t r = static_cast<int8_t>(row - 1);
  int8_t c = static_cast<int8_t>(column - 1);
  if (r < static_cast<int8_t>(w->top)) r = static_cast<int8_t>(w->top);
  if (r > static_cast<int8_t>(w->bottom)) r = static_cast<int8_t>(w->bottom);
  if (c < static_cast<int8_t>(w->left)) c = static_cast<int8_t>(w->left);
  if (c > static_cast<int8_t>(w->right)) c = static_cast<int8_t>(w->right);
  w->cursorRow = static_cast<uint8_t>(r);
  w->cursorColumn = static_cast<uint8_t>(c);
  PlaceCursor(*w);
  error = 0;
}

void ClearWindow(int window, int& error) {
  Channel* w = LookupWindow(window, error);
  if (!w) return;
  ClearWholeWindow(*w);
  PlaceCursor(*w);
  error = 0;
}

void SetWindowAttribute(int window, int attribute, int& error) {
  Channel* w = LookupWindow(window, error);
  if (!w) return;
  w->attribute = static_cast<uint8_t>(attribute);
  error = 0;
}

uint64_t WindowCellChanges(int window, int& error) {
  Channel* w = LookupWindow(window, error);
  if (!w) return 0;
  if (w->top == kUndefinedTop) {
    error = kErrWindowUndefined;
    return 0;
  }
  error = 0;
  return ScreenVideo().CellChanges(w->videoSegment, CellOffset(*w, w->top, w->left),
                                   CellOffset(*w, w->bottom, w->right));
}
