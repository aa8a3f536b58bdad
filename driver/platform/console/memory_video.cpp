/*
 * Keeps the PC's text screen in byte arrays for the colour and monochrome segments and answers the
 * VideoPort calls on them. Each page has a row table mapping the row a program addresses to the
 * storage row holding it; Byte, Run and RowAt all go through SlotOf, so a whole-width scroll only
 * turns a ring of rows and moves no cells. Every change bumps changes_ and reports its byte range
 * to Touched, while CellChanges hands out a count for one watched stretch. CellAt and ReadFrame
 * read page 0 in screen order, with page 0's cursor.
 */
#include "driver/platform/console/memory_video.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "driver/platform/platform.h"

namespace {

// A cell holds the character in its low byte and the attribute in its high byte, and memory stores
// them in that order.
void PutCell(uint8_t* at, uint16_t cell) {
  at[0] = static_cast<uint8_t>(cell & 0xFF);
  at[1] = static_cast<uint8_t>(cell >> 8);
}

uint16_t GetCell(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// Video memory holds each cell character first, attribute second: on a
// little-endian machine that is a cell's own layout, so a run is one copy.
constexpr bool kCellsAsStored = std::endian::native == std::endian::little;

// An odd last byte is left as it is.
void FillBlank(uint8_t* memory, std::size_t bytes) {
  for (std::size_t i = 0; i + 1 < bytes; i += 2) PutCell(memory + i, kBlankCell);
}

}  // namespace

bool SameFrame(const ScreenFrame& a, const ScreenFrame& b) {
  return std::memcmp(a.cells, b.cells, sizeof a.cells) == 0 && a.cursorRow == b.cursorRow &&
         a.cursorColumn == b.cursorColumn && a.cursorVisible == b.cursorVisible;
}

MemoryVideo::MemoryVideo() { Reset(); }

// Row tables go back to identity with no ring, and both counts rise, so a frame or count taken
// before the reset no longer matches.
void MemoryVideo::Reset() {
  FillBlank(colourMemory_, sizeof colourMemory_);
  FillBlank(monoMemory_, sizeof monoMemory_);
  for (RowTable& table : rows_) {
    for (int row = 0; row < kScreenRows; ++row) table.slot[row] = static_cast<uint8_t>(row);
    table.ringRows = table.ringTop = table.turn = 0;
  }
  std::fill(std::begin(cursorRow_), std::end(cursorRow_), 0);
  std::fill(std::begin(cursorColumn_), std::end(cursorColumn_), 0);
  cursorVisible_ = true;
  watched_ = true;
  bells_ = 0;
  ++changes_;
  ++watchedChanges_;
  equipmentWord = 0x0020;
  screenColumns = kScreenColumns;
  videoPort = 0x3D4;
  egaPresent = true;
  statusReads = 0;
}

// Within the rows, the row number (offset within the page divided by kRowBytes) goes through the
// page's row table while the byte within the row is kept. Bytes after the last row of a page map
// straight through.
uint8_t* MemoryVideo::Byte(uint16_t segment, uint32_t offset) {
  uint8_t* memory = nullptr;
  int table = 0;
  if (segment == kColourSegment && offset < sizeof colourMemory_) {
    memory = colourMemory_;
    table = static_cast<int>(offset / kVideoPageBytes);
  } else if (segment == kMonoSegment && offset < sizeof monoMemory_) {
    memory = monoMemory_;
    table = kMonoTable;
  } else {
    return nullptr;  // outside video memory: reads give 0, writes vanish
  }
  uint32_t page = offset - offset % kVideoPageBytes;
  uint32_t within = offset % kVideoPageBytes;
  if (within >= kRowsBytes) return memory + offset;  // past the rows
  return memory + page + SlotOf(rows_[table], static_cast<int>(within / kRowBytes)) * kRowBytes + within % kRowBytes;
}

// Each byte is mapped on its own, because at an odd offset ending a row the cell's two bytes lie
// in different storage rows. If either byte is outside video memory, the whole cell reads as 0.
uint16_t MemoryVideo::ReadCell(uint16_t segment, uint16_t offset) {
  const uint8_t* low = Byte(segment, offset);
  const uint8_t* high = Byte(segment, offset + 1u);
  return low && high ? static_cast<uint16_t>(*low | (*high << 8)) : 0;  // a cell may straddle two rows
}

// A run inside one row (or past the rows) is one stretch of memory.
uint8_t* MemoryVideo::Run(uint16_t segment, uint16_t offset, int count) {
  // Returns null when the run crosses from one row into the next, from the rows into the tail, or
  // out of the page. For example, a run starting on a row's last cell with count 2 ends in the
  // next row. The callers then hand such a run to VideoPort's own ReadCells or WriteCells.
  if (count <= 0) return nullptr;
  uint32_t last = offset + 2u * static_cast<uint32_t>(count) - 1;
  uint32_t within = offset % kVideoPageBytes;
  uint32_t lastWithin = within + (last - offset);
  bool oneStretch = within < kRowsBytes ? within / kRowBytes == lastWithin / kRowBytes : lastWithin < kVideoPageBytes;
  if (!oneStretch) return nullptr;
  return Byte(segment, offset);  // the last byte lies in the same page
}

void MemoryVideo::ReadCells(uint16_t segment, uint16_t offset, uint16_t* cells, int count) {
  if (const uint8_t* at = Run(segment, offset, count)) {
    if constexpr (kCellsAsStored) std::memcpy(cells, at, 2 * static_cast<std::size_t>(count));
    else for (int i = 0; i < count; ++i) cells[i] = GetCell(at + 2 * i);
    return;
  }
  VideoPort::ReadCells(segment, offset, cells, count);
}

void MemoryVideo::WriteCells(uint16_t segment, uint16_t offset, const uint16_t* cells, int count) {
  if (uint8_t* at = Run(segment, offset, count)) {
    if constexpr (kCellsAsStored) std::memcpy(at, cells, 2 * static_cast<std::size_t>(count));
    else for (int i = 0; i < count; ++i) PutCell(at + 2 * i, cells[i]);
    // Touched gets the logical byte range, end exclusive, in the same offsets the program used.
    ++changes_;
    Touched(SegmentMemory(segment), offset, offset + 2u * count);
    return;
  }
  VideoPort::WriteCells(segment, offset, cells, count);
}

void MemoryVideo::WriteCell(uint16_t segment, uint16_t offset, uint16_t cell) {
  uint8_t* low = Byte(segment, offset);
  uint8_t* high = Byte(segment, offset + 1u);
  // A cell with either byte outside video memory is not written at all, and no change is counted.
  if (!low || !high) return;
  *low = static_cast<uint8_t>(cell & 0xFF);
  *high = static_cast<uint8_t>(cell >> 8);
  ++changes_;
  Touched(SegmentMemory(segment), offset, offset + 2u);
}

// Asked again for the same stretch, the count comes back as it stands. Any other stretch moves the
// watch there and bumps the count, so a caller comparing with its last answer sees a change.
uint64_t MemoryVideo::CellChanges(uint16_t segment, uint16_t first, uint16_t last) {
  const uint8_t* memory = SegmentMemory(segment);
  uint32_t end = last + 2u;
  // The stretch watched already: the status rows, asked before every line.
  if (memory && memory == watchMemory_ && first == watchBegin_ && end == watchEnd_) return watchedChanges_;
  // An inverted stretch or one outside memory bumps the count and leaves the watch where it was.
  if (!Byte(segment, first) || !Byte(segment, last + 1u) || last < first) return ++watchedChanges_;  // nothing there to watch
  watchMemory_ = memory;
  watchBegin_ = first;
  watchEnd_ = end;
  return ++watchedChanges_;  // a count from another stretch never matches
}

// A status register that flips at every read, so a wait for the retrace
// edge always ends.
uint8_t MemoryVideo::ReadStatusRegister(uint16_t) {
  // retrace_ alternates, so two reads in a row give 1 then 0, or 0 then 1.
  ++statusReads;
  retrace_ = !retrace_;
  return retrace_ ? 0x01 : 0x00;
}

uint8_t* MemoryVideo::PageMemory(int page, int& table, uint32_t& firstByte) {
  // The monochrome segment has a single page, so page is ignored there; a colour page outside
  // 0..kColourPages-1 is clamped to the nearest.
  if (Monochrome()) {
    table = kMonoTable;
    firstByte = 0;
    return monoMemory_;
  }
  table = std::clamp(page, 0, kColourPages - 1);
  firstByte = static_cast<uint32_t>(table * kVideoPageBytes);
  return colourMemory_;
}

uint8_t* MemoryVideo::RowAt(int page, int row) {
  int table = 0;
  uint32_t firstByte = 0;
  uint8_t* memory = PageMemory(page, table, firstByte);
  // Row is not checked here; ScrollUp and ClearRect clamp it and CellAt and ReadFrame keep it
  // inside 0..kScreenRows-1.
  return memory + firstByte + SlotOf(rows_[table], row) * kRowBytes;
}

void MemoryVideo::TouchedRect(int page, int top, int left, int bottom, int right) {
  int table = 0;
  uint32_t firstByte = 0;
  const uint8_t* memory = PageMemory(page, table, firstByte);
  // The range runs in screen order from the top-left cell to just past the bottom-right one, so it
  // also covers the cells outside the rectangle on the rows between.
  Touched(memory, firstByte + 2 * (top * kScreenColumns + left), firstByte + 2 * (bottom * kScreenColumns + right) + 2);
}

void MemoryVideo::FillRow(uint8_t* row, int left, int right, uint16_t cell) {
  uint8_t* at = row + 2 * left;
  int count = right - left + 1;
  // left and right are inclusive columns; an empty span writes nothing.
  if (count <= 0) return;
  if constexpr (kCellsAsStored) {
    // A scroll blanks a row for every line of a listing, nearly always with
    // the same cell: the row of it is kept and copied.
    if (blankRowCell_ != cell || !blankRowValid_) {
      // The cached row is refilled only when the cell differs from the last one filled.
      std::fill(std::begin(blankRow_), std::end(blankRow_), cell);
      blankRowCell_ = cell;
      blankRowValid_ = true;
    }
    std::memcpy(at, blankRow_, 2 * static_cast<std::size_t>(count));
  } else {
    for (int i = 0; i < count; ++i) PutCell(at + 2 * i, cell);
  }
}

void MemoryVideo::ScrollUp(int page, int top, int left, int bottom, int right, uint8_t attribute) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenColumns - 1);
  // The sides are clamped to the screen; an empty rectangle changes nothing and counts no change.
  if (top > bottom || left > right) return;
  int table = 0;
  uint32_t firstByte = 0;
  uint8_t* memory = PageMemory(page, table, firstByte) + firstByte;
  RowTable& rows = rows_[table];
  if (left == 0 && right == kScreenColumns - 1) {
    // Whole rows: the ring turns, the top row's cells becoming the new
    // bottom row, and no cell moves.
    if (rows.ringTop != top || rows.ringRows != bottom - top + 1) MakeRing(rows, top, bottom);
    if (++rows.turn == rows.ringRows) rows.turn = 0;
  } else {
    // A partial-width scroll copies each row's span from the row below, top down, so no source is
    // overwritten before it is read.
    std::size_t width = 2 * static_cast<std::size_t>(right - left + 1);
    for (int row = top; row < bottom; ++row)
      std::memmove(memory + SlotOf(rows, row) * kRowBytes + 2 * left, memory + SlotOf(rows, row + 1) * kRowBytes + 2 * left, width);
  }
  // The bottom row, which after a turn holds the old top row's cells, is blanked with spaces in
  // the given attribute.
  FillRow(memory + SlotOf(rows, bottom) * kRowBytes, left, right, static_cast<uint16_t>(' ' | (attribute << 8)));
  ++changes_;
  TouchedRect(page, top, left, bottom, right);
}

void MemoryVideo::MakeRing(RowTable& table, int top, int bottom) {
  uint8_t inPlace[kScreenRows];
  for (int row = 0; row < kScreenRows; ++row) inPlace[row] = static_cast<uint8_t>(SlotOf(table, row));
  std::memcpy(table.slot, inPlace, sizeof inPlace);
  table.ringTop = static_cast<uint8_t>(top);
  table.ringRows = static_cast<uint8_t>(bottom - top + 1);
  table.turn = 0;
}

void MemoryVideo::ClearRect(int page, int top, int left, int bottom, int right, uint8_t attribute) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kScreenRows - 1);
  right = std::min(right, kScreenColumns - 1);
  for (int row = top; row <= bottom; ++row)
    FillRow(RowAt(page, row), left, right, static_cast<uint16_t>(' ' | (attribute << 8)));
  // A change is counted even for an empty rectangle, but only a nonempty one is reported to
  // Touched.
  ++changes_;
  if (top <= bottom && left <= right) TouchedRect(page, top, left, bottom, right);
}

void MemoryVideo::SetCursor(int page, int row, int column) {
  // Pages are taken modulo 8, so page 9 sets page 1's cursor. Setting the same place counts no
  // change.
  page &= 7;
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
  // A change is counted only when visibility flips.
  if (cursorVisible_) ++changes_;
  cursorVisible_ = false;
}

void MemoryVideo::ShowCursor() {
  if (!cursorVisible_) ++changes_;
  cursorVisible_ = true;
}

// Bells are only counted here.
void MemoryVideo::Bell() { ++bells_; }

uint16_t MemoryVideo::CellAt(int row, int column) const {
  // Reads page 0 in screen order; a cell off the screen reads as 0.
  if (row < 0 || row >= kScreenRows || column < 0 || column >= kScreenColumns) return 0;
  return GetCell(RowAt(0, row) + 2 * column);
}

void MemoryVideo::ReadFrame(ScreenFrame& frame) const {
  for (int row = 0; row < kScreenRows; ++row) {
    const uint8_t* cells = RowAt(0, row);
    for (int column = 0; column < kScreenColumns; ++column) frame.cells[row][column] = GetCell(cells + 2 * column);
  }
  frame.cursorRow = cursorRow_[0];
  frame.cursorColumn = cursorColumn_[0];
  frame.cursorVisible = cursorVisible_;
}

VideoPort& ScreenVideo() {
  // An installed video always wins over the fallback.
  if (VideoPort* installed = CurrentPlatform().video) return *installed;
  // Made only where no screen was installed: its 20 KB stay untouched in a
  // door that has one.
  static MemoryVideo fallback;
  return fallback;
}
