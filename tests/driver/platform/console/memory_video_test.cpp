// The in-memory screen keeps the rows of a page in any order, so that a
// scroll of whole rows moves no cells. These tests hold it against the
// plainest screen there is: flat memory where a scroll moves every cell.
#include "driver/platform/console/memory_video.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

namespace {

constexpr int kRowBytes = 2 * kScreenColumns;

// Flat video memory, each row in its place.
struct FlatScreen {
  uint8_t colour[kColourPages * kVideoPageBytes];
  uint8_t mono[kVideoPageBytes];

  FlatScreen() {
    for (std::size_t i = 0; i < sizeof colour; i += 2) {
      colour[i] = ' ';
      colour[i + 1] = 0x07;
    }
    for (std::size_t i = 0; i < sizeof mono; i += 2) {
      mono[i] = ' ';
      mono[i + 1] = 0x07;
    }
  }
  uint8_t* Byte(uint16_t segment, uint32_t offset) {
    if (segment == kColourSegment && offset < sizeof colour) return colour + offset;
    if (segment == kMonoSegment && offset < sizeof mono) return mono + offset;
    return nullptr;
  }
  uint16_t ReadCell(uint16_t segment, uint16_t offset) {
    uint8_t* low = Byte(segment, offset);
    uint8_t* high = Byte(segment, offset + 1u);
    return low && high ? static_cast<uint16_t>(*low | *high << 8) : 0;
  }
  void WriteCell(uint16_t segment, uint16_t offset, uint16_t cell) {
    uint8_t* low = Byte(segment, offset);
    uint8_t* high = Byte(segment, offset + 1u);
    if (!low || !high) return;
    *low = static_cast<uint8_t>(cell);
    *high = static_cast<uint8_t>(cell >> 8);
  }
  uint8_t* Page(bool monochrome, int page) {
    return monochrome ? mono : colour + std::clamp(page, 0, kColourPages - 1) * kVideoPageBytes;
  }
  void Fill(uint8_t* row, int left, int right, uint16_t cell) {
    for (int column = left; column <= right; ++column) {
      row[2 * column] = static_cast<uint8_t>(cell);
      row[2 * column + 1] = static_cast<uint8_t>(cell >> 8);
    }
  }
  void ScrollUp(bool monochrome, int page, int top, int left, int bottom, int right, uint8_t attribute) {
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, kScreenRows - 1);
    right = std::min(right, kScreenColumns - 1);
    if (top > bottom || left > right) return;
    uint8_t* memory = Page(monochrome, page);
    for (int row = top; row < bottom; ++row)
      std::memmove(memory + row * kRowBytes + 2 * left, memory + (row + 1) * kRowBytes + 2 * left,
                   2 * static_cast<std::size_t>(right - left + 1));
    Fill(memory + bottom * kRowBytes, left, right, static_cast<uint16_t>(' ' | attribute << 8));
  }
  void ClearRect(bool monochrome, int page, int top, int left, int bottom, int right, uint8_t attribute) {
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, kScreenRows - 1);
    right = std::min(right, kScreenColumns - 1);
    uint8_t* memory = Page(monochrome, page);
    for (int row = top; row <= bottom; ++row)
      Fill(memory + row * kRowBytes, left, right, static_cast<uint16_t>(' ' | attribute << 8));
  }
};

// Every cell of both segments, the frame and CellAt agree with the model.
void ExpectSameMemory(MemoryVideo& video, FlatScreen& flat, const std::string& step) {
  for (uint32_t offset = 0; offset < kColourPages * kVideoPageBytes; ++offset)
    ASSERT_EQ(video.ReadCell(kColourSegment, static_cast<uint16_t>(offset)),
              flat.ReadCell(kColourSegment, static_cast<uint16_t>(offset)))
        << step << ", colour offset " << offset;
  for (uint32_t offset = 0; offset < kVideoPageBytes + 2; ++offset)
    ASSERT_EQ(video.ReadCell(kMonoSegment, static_cast<uint16_t>(offset)),
              flat.ReadCell(kMonoSegment, static_cast<uint16_t>(offset)))
        << step << ", mono offset " << offset;
  ScreenFrame frame;
  video.ReadFrame(frame);
  bool monochrome = (video.equipmentWord & 0x30) == 0x30;
  const uint8_t* page0 = flat.Page(monochrome, 0);
  for (int row = 0; row < kScreenRows; ++row)
    for (int column = 0; column < kScreenColumns; ++column) {
      uint16_t cell = static_cast<uint16_t>(page0[row * kRowBytes + 2 * column] |
                                            page0[row * kRowBytes + 2 * column + 1] << 8);
      ASSERT_EQ(frame.cells[row][column], cell) << step << ", frame row " << row << " column " << column;
      ASSERT_EQ(video.CellAt(row, column), cell) << step << ", CellAt " << row << "," << column;
    }
}

// Thousands of random writes, runs (across rows and pages too), scrolls and
// clears on both adapters, checked against the flat screen after each batch.
TEST(MemoryVideoRows, ReadsAsFlatMemoryWhateverTheScrollsDid) {
  MemoryVideo video;
  FlatScreen flat;
  std::mt19937 random(20261213);
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  int lastTop = 0, lastBottom = 21;  // a listing scrolls the same rows again and again
  for (int batch = 0; batch < 40; ++batch) {
    if (batch == 20) video.equipmentWord = 0x0030;  // a monochrome adapter from here on
    bool monochrome = (video.equipmentWord & 0x30) == 0x30;
    for (int step = 0; step < 200; ++step) {
      uint16_t segment = pick(0, 3) == 0 ? kMonoSegment : kColourSegment;
      int page = pick(0, 4);
      int top = pick(-1, 25), bottom = pick(-1, 25), left = pick(-1, 80), right = pick(-1, 80);
      uint8_t attribute = static_cast<uint8_t>(pick(0, 255));
      switch (pick(0, 6)) {
        case 0:
        case 1: {  // a run, anywhere, odd offsets and the page's last 96 bytes included
          int count = pick(1, 200);
          uint16_t offset = static_cast<uint16_t>(pick(0, 5) == 0 ? pick(3990, 4100) : pick(0, 17000));
          std::vector<uint16_t> cells(count);
          for (uint16_t& cell : cells) cell = static_cast<uint16_t>(pick(0, 0xFFFF));
          video.WriteCells(segment, offset, cells.data(), count);
          for (int i = 0; i < count; ++i) flat.WriteCell(segment, static_cast<uint16_t>(offset + 2 * i), cells[i]);
          std::vector<uint16_t> back(count), expected(count);
          uint16_t from = static_cast<uint16_t>(pick(0, 17000));
          video.ReadCells(segment, from, back.data(), count);
          for (int i = 0; i < count; ++i) expected[i] = flat.ReadCell(segment, static_cast<uint16_t>(from + 2 * i));
          ASSERT_EQ(back, expected) << "ReadCells at " << from << " in batch " << batch;
          break;
        }
        case 2: {  // one cell, at a row's last byte too
          uint16_t offset = static_cast<uint16_t>(pick(0, 1) ? pick(0, 17000) : pick(0, 24) * kRowBytes + 159);
          uint16_t cell = static_cast<uint16_t>(pick(0, 0xFFFF));
          video.WriteCell(segment, offset, cell);
          flat.WriteCell(segment, offset, cell);
          break;
        }
        case 3:
        case 4:  // the listing's scroll: whole rows, mostly the rows scrolled last
          if (pick(0, 3) != 0) {
            top = lastTop;
            bottom = lastBottom;
          }
          lastTop = top;
          lastBottom = bottom;
          video.ScrollUp(page, top, 0, bottom, kScreenColumns - 1, attribute);
          flat.ScrollUp(monochrome, page, top, 0, bottom, kScreenColumns - 1, attribute);
          break;
        case 5:
          video.ScrollUp(page, top, left, bottom, right, attribute);
          flat.ScrollUp(monochrome, page, top, left, bottom, right, attribute);
          break;
        default:
          video.ClearRect(page, top, left, bottom, right, attribute);
          flat.ClearRect(monochrome, page, top, left, bottom, right, attribute);
          break;
      }
    }
    ExpectSameMemory(video, flat, "batch " + std::to_string(batch));
  }
}

// The status rows are watched by a count of changes to their cells: a
// scroll of the rows above moves their order but never the watched cells,
// while a scroll or a write that reaches them does.
TEST(MemoryVideoRows, TheWatchedRowsCountOnlyWhatReachesThem) {
  MemoryVideo video;
  const uint16_t first = 23 * kRowBytes, last = 24 * kRowBytes + kRowBytes - 2;
  uint64_t count = video.CellChanges(kColourSegment, first, last);
  for (int i = 0; i < 50; ++i) video.ScrollUp(0, 0, 0, 22, kScreenColumns - 1, 0x07);
  uint16_t cells[kScreenColumns];
  std::fill(std::begin(cells), std::end(cells), static_cast<uint16_t>('x' | 0x0700));
  video.WriteCells(kColourSegment, 22 * kRowBytes, cells, kScreenColumns);
  EXPECT_EQ(video.CellChanges(kColourSegment, first, last), count);

  video.ScrollUp(0, 20, 0, 23, kScreenColumns - 1, 0x07);
  uint64_t afterScroll = video.CellChanges(kColourSegment, first, last);
  EXPECT_NE(afterScroll, count);
  video.WriteCell(kColourSegment, last, 'y' | 0x0700);
  EXPECT_NE(video.CellChanges(kColourSegment, first, last), afterScroll);
  // The same offsets of the other segment are other cells.
  uint64_t colourCount = video.CellChanges(kColourSegment, first, last);
  video.WriteCell(kMonoSegment, last, 'z' | 0x0700);
  EXPECT_EQ(video.CellChanges(kColourSegment, first, last), colourCount);
}

}  // namespace
