/*
 * Keeps a text screen in memory, addressed the DOS way by segment and offset: a colour and a mono
 * video memory as byte arrays, a cursor for each of eight pages, a bell count and change counters.
 * Every write (WriteCell, WriteCells, ScrollUp, ClearRect) raises changes_ and passes the changed
 * bytes to Touched or TouchedRect. CellChanges hands out a counter for one watched stretch.
 * ReadFrame and CellAt read the displayed page for the renderer, and ScreenVideo falls back to one
 * static instance when no video port is installed.
 */
#include "driver/platform/memory_video.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "driver/platform/platform.h"

namespace {

// Low byte (the character) first, attribute second: cell 0x0741 is stored as 0x41 then 0x07.
void PutCell(uint8_t* at, uint16_t cell) {
  at[0] = static_cast<uint8_t>(cell & 0xFF);
  at[1] = static_cast<uint8_t>(cell >> 8);
}

uint16_t GetCell(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// Video memory holds each cell character first, attribute second: on a
// little-endian machine that is a cell's own layout, so a run is one copy.
constexpr bool kCellsAsStored = std::endian::native == std::endian::little;

// The i + 1 < bytes test leaves an odd last byte alone instead of writing past the end.
void FillBlank(uint8_t* memory, std::size_t bytes) {
  for (std::size_t i = 0; i + 1 < bytes; i += 2) PutCell(memory + i, kBlankCell);
}

}  // namespace

// Cells are compared byte for byte, then the cursor's place and visibility.
bool SameFrame(const ScreenFrame& a, const ScreenFrame& b) {
  return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.cursorRow == b.cursorRow &&
         a.cursorColumn == b.cursorColumn && a.cursorVisible == b.cursorVisible;
}

MemoryVideo::MemoryVideo() { Reset(); }

// Both counters are raised, not zeroed, so a count taken before the reset never matches one taken
// after it.
void MemoryVideo::Reset() {
  FillBlank(colourMemory_, sizeof colourMemory_);
  FillBlank(monoMemory_, sizeof monoMemory_);
  std::fill(std::begin(cursorRow_), std::end(cursorRow_), 0);
  std::fill(std::begin(cursorColumn_), std::end(cursorColumn_), 0);
  cursorVisible_ = true;
  bells_ = 0;
  ++changes_;
  ++watchedChanges_;
  equipmentWord = 0x0020;
  screenColumns = kScreenColumns;
  videoPort = 0x3D4;
  egaPresent = true;
  statusReads = 0;
}

uint8_t* MemoryVideo::Memory(uint16_t segment, uint16_t offset) {
  // Both bytes of the cell must lie inside: an offset on the last byte of a memory gives nullptr.
  if (segment == kColourSegment && offset + 1u < sizeof colourMemory_) return colourMemory_ + offset;
  if (segment == kMonoSegment && offset + 1u < sizeof monoMemory_) return monoMemory_ + offset;
  return nullptr;  // outside video memory: reads give 0, writes vanish
}

uint16_t MemoryVideo::ReadCell(uint16_t segment, uint16_t offset) {
  const uint8_t* at = Memory(segment, offset);
  return at ? GetCell(at) : 0;
}

// A run that lies wholly inside video memory is one stretch of it.
uint8_t* MemoryVideo::Run(uint16_t segment, uint16_t offset, int count) {
  // The first test refuses a run that would wrap the 16-bit offset (0xFFF0 with 9 cells reaches
  // 0x10002). Since each memory is one array, a run whose first and last cells are both inside
  // lies wholly inside.
  if (count <= 0 || offset + 2u * count > 0x10000u) return nullptr;
  uint8_t* first = Memory(segment, offset);
  return first && Memory(segment, static_cast<uint16_t>(offset + 2 * (count - 1))) ? first : nullptr;
}

void MemoryVideo::ReadCells(uint16_t segment, uint16_t offset, uint16_t* cells, int count) {
  if (const uint8_t* at = Run(segment, offset, count)) {
    if constexpr (kCellsAsStored) std::memcpy(cells, at, 2 * static_cast<std::size_t>(count));
    else for (int i = 0; i < count; ++i) cells[i] = GetCell(at + 2 * i);
    return;
  }
  // A run that leaves video memory goes to VideoPort's own ReadCells.
  VideoPort::ReadCells(segment, offset, cells, count);
}

void MemoryVideo::WriteCells(uint16_t segment, uint16_t offset, const uint16_t* cells, int count) {
  if (uint8_t* at = Run(segment, offset, count)) {
    if constexpr (kCellsAsStored) std::memcpy(at, cells, 2 * static_cast<std::size_t>(count));
    else for (int i = 0; i < count; ++i) PutCell(at + 2 * i, cells[i]);
    ++changes_;
    Touched(at, at + 2 * count);
    return;
  }
  VideoPort::WriteCells(segment, offset, cells, count);
}

void MemoryVideo::WriteCell(uint16_t segment, uint16_t offset, uint16_t cell) {
  uint8_t* at = Memory(segment, offset);
  if (!at) return;
  PutCell(at, cell);
  ++changes_;
  Touched(at, at + 2);
}

// first and last are offsets of the first and last cell, so end moves 2 bytes on to take in the
// whole last cell. A stretch that is not wholly inside one memory gets a new count on every call,
// so its caller always sees a change.
uint64_t MemoryVideo::CellChanges(uint16_t segment, uint16_t first, uint16_t last) {
  const uint8_t* begin = Memory(segment, first);
  const uint8_t* end = Memory(segment, last);
  if (!begin || !end || end < begin) return ++watchedChanges_;  // nothing there to watch
  end += 2;
  if (begin != watchBegin_ || end != watchEnd_) {
    watchBegin_ = begin;
    watchEnd_ = end;
    ++watchedChanges_;  // a count from another stretch never matches
  }
  return watchedChanges_;
}

// A status register that flips at every read, so a wait for the retrace
// edge always ends.
uint8_t MemoryVideo::ReadStatusRegister(uint16_t) {
  ++statusReads;
  retrace_ = !retrace_;
  return retrace_ ? 0x01 : 0x00;
}

// Mono memory has a single page. A colour page is clamped, so -1 shows page 0 and a page past the
// last shows the last one.
const uint8_t* MemoryVideo::DisplayedPage(int page) const {
  if (Monochrome()) return monoMemory_;
  return colourMemory_ + (std::clamp(page, 0, kColourPages - 1) * kVideoPageBytes);
}

uint8_t* MemoryVideo::DisplayedPage(int page) {
  // Shares the const lookup; the bytes belong to this object, so writing through them is allowed.
  return const_cast<uint8_t*>(static_cast<const MemoryVideo*>(this)->DisplayedPage(page));
}

// Does no clipping of its own: ScrollUp and ClearRect clamp the window before they call it.
void MemoryVideo::FillRow(uint8_t* page, int row, int left, int right, uint16_t cell) {
  uint8_t* at = page + 2 * (row * kScreenColumns + left);
  int count = right - left + 1;
  if (count <= 0) return;
  if constexpr (kCellsAsStored) {
    // A scroll blanks a row for every line of a listing, nearly always with
    // the same cell: the row of it is kept and copied.
    if (blankRowCell_ != cell || !blankRowValid_) {
      // The row is only refilled when a different cell is asked for, so repeated scrolls with one
      // attribute cost just the memcpy.
      std::fill(std::begin(blankRow_), std::end(blankRow_), cell);
      blankRowCell_ = cell;
      blankRowValid_ = true;
    }
    std::memcpy(at, blankRow_, 2 * static_cast<std::size_t>(count));
  } else {
    for (int i = 0; i < count; ++i) PutCell(at + 2 * i, cell);
  }
}

// Rows top+1 to bottom move up by one and row bottom is blanked. memmove is needed because source
// and target overlap. For the full screen from row 0, kScreenRows - 1 rows of 2 * kScreenColumns
// bytes move.
void MemoryVideo::ScrollUp(int page, int top, int left, int bottom, int right, uint8_t attribute) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenColumns - 1);
  if (top > bottom || left > right) return;
  uint8_t* memory = DisplayedPage(page);
  std::size_t width = 2 * static_cast<std::size_t>(right - left + 1);
  if (left == 0 && right == kScreenColumns - 1) {
    // Whole rows lie one after another: they move up in one piece.
    std::memmove(memory + 2 * top * kScreenColumns, memory + 2 * (top + 1) * kScreenColumns,
                 width * static_cast<std::size_t>(bottom - top));
  } else {
    for (int row = top; row < bottom; ++row)
      std::memmove(memory + 2 * (row * kScreenColumns + left),
                   memory + 2 * ((row + 1) * kScreenColumns + left), width);
  }
  // The blank is a space with the attribute in the high byte: attribute 0x07 gives 0x0720.
  FillRow(memory, bottom, left, right, static_cast<uint16_t>(' ' | (attribute << 8)));
  ++changes_;
  TouchedRect(memory, top, left, bottom, right);
}

void MemoryVideo::ClearRect(int page, int top, int left, int bottom, int right, uint8_t attribute) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenColumns - 1);
  uint8_t* memory = DisplayedPage(page);
  for (int row = top; row <= bottom; ++row)
    FillRow(memory, row, left, right, static_cast<uint16_t>(' ' | (attribute << 8)));
  // changes_ rises even for an empty window, where FillRow wrote nothing.
  ++changes_;
  if (top <= bottom && left <= right) TouchedRect(memory, top, left, bottom, right);
}

void MemoryVideo::SetCursor(int page, int row, int column) {
  // Only eight cursor slots: page 9 uses the slot of page 1.
  page &= 7;
  // Setting the same place again counts no change.
  if (cursorRow_[page] == row && cursorColumn_[page] == column) return;
  cursorRow_[page] = row;
  cursorColumn_[page] = column;
  ++changes_;
}

void MemoryVideo::CursorOf(int page, int& row, int& column) const {
  row = cursorRow_[page & 7];
  column = cursorColumn_[page & 7];
}

void MemoryVideo::HideCursor() {
  if (cursorVisible_) ++changes_;
  cursorVisible_ = false;
}

void MemoryVideo::ShowCursor() {
  if (!cursorVisible_) ++changes_;
  cursorVisible_ = true;
}

// Only counted: changes_ is left as it is.
void MemoryVideo::Bell() { ++bells_; }

// Always reads the displayed page 0; a cell outside the screen reads as 0.
uint16_t MemoryVideo::CellAt(int row, int column) const {
  if (row < 0 || row >= kScreenRows || column < 0 || column >= kScreenColumns) return 0;
  return GetCell(DisplayedPage(0) + 2 * (row * kScreenColumns + column));
}

void MemoryVideo::ReadFrame(ScreenFrame& frame) const {
  const uint8_t* memory = DisplayedPage(0);
  for (int row = 0; row < kScreenRows; ++row)
    for (int column = 0; column < kScreenColumns; ++column)
      frame.cells[row][column] = GetCell(memory + 2 * (row * kScreenColumns + column));
  frame.cursorRow = cursorRow_[0];
  frame.cursorColumn = cursorColumn_[0];
  frame.cursorVisible = cursorVisible_;
}

VideoPort& ScreenVideo() {
  // An installed video port always wins over the fallback.
  if (VideoPort* installed = CurrentPlatform().video) return *installed;
  // Made only where no screen was installed: its 20 KB stay untouched in a
  // door that has one.
  static MemoryVideo fallback;
  return fallback;
}
