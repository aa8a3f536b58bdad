// The PC text screen kept in memory: video memory at the colour segment
// (four 4096-byte pages) and the monochrome segment, the BIOS cursor of each
// page, scrolling and clearing rectangles, the cursor's visibility and the
// BIOS answers of an 80-column colour adapter with an EGA. The same screen
// serves the tests and the running door, where the renderer draws page 0 on
// the sysop's terminal.
#pragma once

#include <cstdint>

#include "driver/platform/video_port.h"

class MemoryVideo : public VideoPort {
 public:
  MemoryVideo();

  uint16_t ReadCell(uint16_t segment, uint16_t offset) override;
  void WriteCell(uint16_t segment, uint16_t offset, uint16_t cell) override;
  void ReadCells(uint16_t segment, uint16_t offset, uint16_t* cells, int count) override;
  uint64_t CellChanges(uint16_t segment, uint16_t first, uint16_t last) override;
  void WriteCells(uint16_t segment, uint16_t offset, const uint16_t* cells, int count) override;
  uint8_t ReadStatusRegister(uint16_t port) override;
  void ScrollUp(int page, int top, int left, int bottom, int right, uint8_t attribute) override;
  void ClearRect(int page, int top, int left, int bottom, int right, uint8_t attribute) override;
  void SetCursor(int page, int row, int column) override;
  void HideCursor() override;
  void ShowCursor() override;
  void Bell() override;
  bool Watched() override { return watched_; }
  uint16_t BiosEquipmentWord() override { return equipmentWord; }
  uint16_t BiosScreenColumns() override { return screenColumns; }
  uint16_t BiosVideoPort() override { return videoPort; }
  bool EgaAnswers() override { return egaPresent; }

  // Back to a blank screen, cursor home and shown, no bells, the BIOS
  // answers of a colour EGA.
  void Reset();

  // Page 0 of the displayed segment, as the sysop sees it.
  void ReadFrame(ScreenFrame& frame) const;
  uint16_t CellAt(int row, int column) const;  // page 0, 0-based
  bool CursorVisible() const { return cursorVisible_; }
  void CursorOf(int page, int& row, int& column) const;

  // Nobody will see this screen again: the door has no console.
  void NobodyWatches() { watched_ = false; }
  // Somebody sees it again (the sysop attached through the node's socket).
  void SomebodyWatches() {
    watchBegan_ = true;
    watched_ = true;
  }
  bool WatchBegan() override {
    bool began = watchBegan_;
    watchBegan_ = false;
    return began;
  }
  void NoteTextWindow(const TextWindow& window) override { textWindow_ = window; }
  // The window the door's words are in, as the window writer last told.
  const TextWindow& LastTextWindow() const { return textWindow_; }

  // Counts every change of what the sysop could see, so the renderer draws
  // only when it moved on.
  uint64_t ChangeCount() const { return changes_; }
  int BellCount() const { return bells_; }

  // The BIOS answers; tests change them to play another adapter.
  uint16_t equipmentWord = 0x0020;  // bits 4-5 = 10: 80 x 25 colour
  uint16_t screenColumns = kScreenColumns;
  uint16_t videoPort = 0x3D4;
  bool egaPresent = true;
  int statusReads = 0;

 private:
  static constexpr int kRowBytes = 2 * kScreenColumns;
  // The rows of a page lie in memory in any order: a table per page says
  // where each row's cells are, so a scroll of whole rows reorders the rows
  // instead of moving their cells. Tables 0 to 3 are the colour pages, the
  // last the monochrome page. Every address goes through them, so the
  // memory reads as if each row were in its place.
  //
  // The rows a page last scrolled whole (a window's rows) form a ring over
  // their part of the table: a scroll of them turns the ring one place, so
  // it costs the same for 1 row as for 22. A scroll of other rows first
  // writes the turn back into the table.
  static constexpr int kMonoTable = kColourPages;
  // A page's rows; its last bytes lie past them, in their place.
  static constexpr uint32_t kRowsBytes = kRowBytes * kScreenRows;
  bool Monochrome() const { return (equipmentWord & 0x30) == 0x30; }
  // The memory a segment names, or null.
  const uint8_t* SegmentMemory(uint16_t segment) const {
    return segment == kColourSegment ? colourMemory_ : segment == kMonoSegment ? monoMemory_ : nullptr;
  }
  // A byte of video memory at segment:offset, or null outside it.
  uint8_t* Byte(uint16_t segment, uint32_t offset);
  // A stretch of count cells that lies in one piece, or null.
  uint8_t* Run(uint16_t segment, uint16_t offset, int count);
  // The memory and the table of a page as the window writer's page number
  // names it, on the adapter the BIOS answers for.
  uint8_t* PageMemory(int page, int& table, uint32_t& firstByte);
  uint8_t* RowAt(int page, int row);
  const uint8_t* RowAt(int page, int row) const {
    return const_cast<MemoryVideo*>(this)->RowAt(page, row);
  }
  void FillRow(uint8_t* row, int left, int right, uint16_t cell);
  // Moves the watched count on when the bytes [begin, end) of a memory, as
  // addressed, meet the watched stretch.
  void Touched(const uint8_t* memory, uint32_t begin, uint32_t end) {
    if (memory == watchMemory_ && begin < watchEnd_ && watchBegin_ < end) ++watchedChanges_;
  }
  void TouchedRect(int page, int top, int left, int bottom, int right);

  uint8_t colourMemory_[kColourPages * kVideoPageBytes];
  uint8_t monoMemory_[kVideoPageBytes];
  struct RowTable {
    uint8_t slot[kScreenRows];  // where each row's cells lie, ring unturned
    uint8_t ringTop = 0;        // the ring's rows: ringTop .. ringTop + ringRows - 1
    uint8_t ringRows = 0;       // 0: no ring
    uint8_t turn = 0;           // row ringTop is slot[ringTop + turn]
  };
  // Where a row's cells lie, the ring's turn applied.
  static int SlotOf(const RowTable& table, int row) {
    unsigned inRing = static_cast<unsigned>(row - table.ringTop);
    if (inRing >= table.ringRows) return table.slot[row];
    unsigned at = inRing + table.turn;
    if (at >= table.ringRows) at -= table.ringRows;
    return table.slot[table.ringTop + at];
  }
  // Writes the ring's turn back into the table and makes the rows
  // top..bottom the ring.
  static void MakeRing(RowTable& table, int top, int bottom);

  RowTable rows_[kColourPages + 1];
  int cursorRow_[8] = {};
  int cursorColumn_[8] = {};
  bool cursorVisible_ = true;
  bool watched_ = true;
  bool watchBegan_ = false;
  TextWindow textWindow_;
  uint64_t changes_ = 0;
  int bells_ = 0;
  bool retrace_ = false;
  uint16_t blankRow_[kScreenColumns];  // FillRow's last cell, a row of it
  uint16_t blankRowCell_ = 0;
  bool blankRowValid_ = false;
  const uint8_t* watchMemory_ = nullptr;
  uint32_t watchBegin_ = 0, watchEnd_ = 0;
  uint64_t watchedChanges_ = 0;
};
