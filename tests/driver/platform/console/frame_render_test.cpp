/*
 * Checks that FrameDifference turns a change between two ScreenFrames into terminal output, either
 * byte for byte or by feeding it to a TerminalModel and reading back glyphs, attributes and the
 * cursor. A null first frame means nothing is shown yet, and the model counts one clear.
 * RenderOptions narrow the output to eight colours or to a smaller terminal. AppendPlainRows
 * writes a block of rows as text, with or without colour. Each cell holds the code page byte in
 * its low half and the PC attribute in its high half.
 */
#include "driver/platform/console/frame_render.h"

#include <gtest/gtest.h>

#include <random>

#include "driver/channel.h"
#include "support/screen_fixture.h"
#include "terminal_model.h"

namespace {

ScreenFrame BlankFrame() {
  ScreenFrame frame;
  for (auto& row : frame.cells)
    for (auto& cell : row) cell = kBlankCell;
  return frame;
}

// Every cell of the frame as the model shows it, in the frame's colours.
void ExpectShows(const TerminalModel& terminal, const ScreenFrame& frame, const std::map<int, uint32_t>& glyphs,
                 int rows = kScreenRows, int columns = kScreenColumns) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      uint16_t cell = frame.cells[r][c];
      // The glyph is looked up by the cell's low byte, so the glyphs map must hold an entry for
      // every code the frame uses.
      ASSERT_EQ(terminal.cells[r][c].glyph, glyphs.at(cell & 0xFF)) << "row " << r << " column " << c;
      ASSERT_EQ(terminal.cells[r][c].attribute, cell >> 8) << "row " << r << " column " << c;
    }
}

}  // namespace

TEST(FrameRender, NothingChangedSendsNothing) {
  ScreenFrame frame = BlankFrame();
  EXPECT_EQ(FrameDifference(&frame, frame), "");
}

TEST(FrameRender, OneCellIsOneMoveOneColourOneGlyph) {
  ScreenFrame before = BlankFrame();
  ScreenFrame after = before;
  // Attribute 0x4E has red 4 in its high nibble, giving 41, and light yellow 0xE in its low
  // nibble, giving 93. Code 01 is written as UTF-8 ☺. Row 4, column 9 becomes the 1-based move
  // 5;10, and the cursor is hidden while drawing and then sent home and shown.
  after.cells[4][9] = 0x4E01;  // a smiley, yellow on red
  EXPECT_EQ(FrameDifference(&before, after), "\x1b[?25l\x1b[5;10H\x1b[0;93;41m\xe2\x98\xba\x1b[1;1H\x1b[?25h");
}

TEST(FrameRender, EightColourTerminalShowsBrightAsBold) {
  ScreenFrame before = BlankFrame();
  ScreenFrame after = before;
  // In attribute 0x9E, bit 7 gives blink 5, background 1 gives blue 44, and light yellow 0xE gives
  // bold 1 with 33, since there is no 93.
  after.cells[0][0] = 0x9E00 | 'A';  // blinking yellow on blue
  RenderOptions eight;
  eight.sixteenColours = false;
  EXPECT_NE(FrameDifference(&before, after, eight).find("\x1b[0;1;5;33;44mA"), std::string::npos);
}

TEST(FrameRender, AdjacentCellsNeedOneMove) {
  ScreenFrame before = BlankFrame();
  ScreenFrame after = before;
  for (int c = 10; c < 15; ++c) after.cells[2][c] = 0x0700 | 'x';
  TerminalModel terminal;
  terminal.Feed(FrameDifference(&before, after));
  EXPECT_EQ(terminal.glyphsDrawn, 5);
  EXPECT_EQ(terminal.moves, 2);  // to the run, and the cursor back home
}

TEST(FrameRender, CursorMoveAloneMovesOnlyTheCursor) {
  ScreenFrame before = BlankFrame();
  ScreenFrame after = before;
  after.cursorRow = 3;
  after.cursorColumn = 7;
  // Only the cursor changed, so no cells are drawn and no hide is sent, just the move and the
  // show.
  EXPECT_EQ(FrameDifference(&before, after), "\x1b[4;8H\x1b[?25h");
  after = before;
  after.cursorVisible = false;
  EXPECT_EQ(FrameDifference(&before, after), "\x1b[?25l");
}

// Random frames drawn one after another leave the terminal showing the last.
TEST(FrameRender, DifferencesReproduceEveryFrame) {
  std::mt19937 random(1234);
  std::map<int, uint32_t> glyphs = LoadGlyphFixture();
  TerminalModel terminal;
  ScreenFrame shown = BlankFrame();
  terminal.Feed(FrameDifference(nullptr, shown));
  EXPECT_EQ(terminal.clears, 1);
  for (int round = 0; round < 20; ++round) {
    ScreenFrame next = shown;
    // The first round changes up to 2000 cells, so most of the screen is redrawn at once. The
    // seeded generator makes every run draw the same frames.
    int changes = round == 0 ? 2000 : static_cast<int>(random() % 300);
    for (int k = 0; k < changes; ++k)
      next.cells[random() % kScreenRows][random() % kScreenColumns] = static_cast<uint16_t>(random());
    next.cursorRow = static_cast<int>(random() % kScreenRows);
    next.cursorColumn = static_cast<int>(random() % kScreenColumns);
    terminal.Feed(FrameDifference(&shown, next));
    ExpectShows(terminal, next, glyphs);
    EXPECT_EQ(terminal.row, next.cursorRow);
    EXPECT_EQ(terminal.column, next.cursorColumn);
    shown = next;
  }
}

TEST(FrameRender, SmallTerminalGetsOnlyWhatFits) {
  ScreenFrame frame = BlankFrame();
  for (auto& row : frame.cells)
    for (auto& cell : row) cell = 0x1F00 | '#';
  // The cursor sits at 24,79, outside the 20 by 40 terminal, and must end at its last cell, 19,39.
  frame.cursorRow = 24;
  frame.cursorColumn = 79;
  RenderOptions small;
  small.height = 20;
  small.width = 40;
  TerminalModel terminal;
  terminal.Feed(FrameDifference(nullptr, frame, small));
  EXPECT_EQ(terminal.glyphsDrawn, 20 * 40);
  EXPECT_EQ(terminal.row, 19);
  EXPECT_EQ(terminal.column, 39);
}

TEST(FrameRender, PlainRowsKeepTheTextOnly) {
  ScreenFrame frame = BlankFrame();
  const char* first = "Sorry, time is up";
  for (int c = 0; first[c]; ++c) frame.cells[2][c] = static_cast<uint16_t>(0x1F00 | first[c]);
  frame.cells[4][0] = 0x0700 | 0xC9;  // a box corner
  frame.cells[4][1] = 0x0700 | 0x1B;  // ESC in a cell is a picture
  RenderBuffer* out = new RenderBuffer;
  AppendPlainRows(frame, 0, 0, 22, 79, *out);
  // Blank rows before the first text give nothing and trailing spaces are cut. The blank row 3
  // gives an empty line. 0xC9 comes out as ╔ and ESC as ←.
  EXPECT_EQ(std::string(out->data, out->size), "Sorry, time is up\r\n\r\n\xe2\x95\x94\xe2\x86\x90\r\n");
  delete out;
}

TEST(FrameRender, PlainRowsInTheirColours) {
  ScreenFrame frame = BlankFrame();
  const char* text = "No way";
  for (int c = 0; text[c]; ++c) frame.cells[0][c] = static_cast<uint16_t>((c < 3 ? 0x0C00 : 0x0E00) | text[c]);
  RenderBuffer* out = new RenderBuffer;
  RenderOptions options;
  AppendPlainRows(frame, 0, 0, 22, 79, *out, &options);
  // Each change of attribute gets its own SGR: 0x0C gives 91;40 and 0x0E gives 93;40. A reset
  // comes before the line end.
  EXPECT_EQ(std::string(out->data, out->size), "\x1b[0;91;40mNo \x1b[0;93;40mway\x1b[0m\r\n");
  delete out;
}

// The whole character set written through the window writer comes out as
// the glyphs of the fixture; the control characters the writer acts on are
// put into the cells directly.
TEST_F(ScreenTest, EveryCp437CodeIsDrawnAsItsGlyph) {
  int error = 0;
  DefineWindow(1, 0, 1, 1, 23, 80, error);  // the plain writer shows ESC too
  ASSERT_EQ(error, 0);
  std::string text;
  // The codes the writer acts on are left out, so the remaining 250 fill cells 0 to 249 in order.
  for (int code = 0; code < 256; ++code)
    if (code != 7 && code != 8 && code != 9 && code != 10 && code != 12 && code != 13)
      text += static_cast<char>(code);
  Write(1, text);
  // Cell 400 plus the code lies in row 5, below the written text, at byte offset twice its index.
  for (int code : {7, 8, 9, 10, 12, 13}) video.WriteCell(0xB800, static_cast<uint16_t>(2 * (400 + code)), 0x0700 | code);
  ScreenFrame frame;
  video.ReadFrame(frame);
  std::map<int, uint32_t> glyphs = LoadGlyphFixture();
  ASSERT_EQ(glyphs.size(), 256u);
  TerminalModel terminal;
  terminal.Feed(FrameDifference(nullptr, frame));
  int index = 0;
  for (int code = 0; code < 256; ++code) {
    if (code == 7 || code == 8 || code == 9 || code == 10 || code == 12 || code == 13) continue;
    const ShownCell& shown = terminal.cells[index / 80][index % 80];
    EXPECT_EQ(shown.glyph, glyphs[code]) << "code " << code;
    ++index;
  }
  for (int code : {7, 8, 9, 10, 12, 13})
    EXPECT_EQ(terminal.cells[(400 + code) / 80][(400 + code) % 80].glyph, glyphs[code]) << "code " << code;
}
