// The PC text screen as the window writer reaches it: video memory cells,
// the BIOS cursor and scroll services, the bell and the BIOS data it asks
// for. The Linux side keeps an in-memory 80 x 25 screen that a renderer
// draws on the sysop's terminal.
#pragma once

#include <cstdint>

// The PC's text screen: 80 x 25 cells, video memory at the colour segment
// (four pages) or the monochrome one.
constexpr int kScreenRows = 25;
constexpr int kScreenColumns = 80;
constexpr uint16_t kColourSegment = 0xB800;
constexpr uint16_t kMonoSegment = 0xB000;
constexpr int kVideoPageBytes = 4096;
constexpr int kColourPages = 4;
constexpr uint16_t kBlankCell = 0x0720;  // a blank in light grey on black

// What the sysop sees: page 0 of the screen, one cell per position
// (character in the low byte, attribute in the high), and the cursor.
struct ScreenFrame {
  uint16_t cells[kScreenRows][kScreenColumns];
  int cursorRow = 0;
  int cursorColumn = 0;
  bool cursorVisible = true;
};

bool SameFrame(const ScreenFrame& a, const ScreenFrame& b);

// Where the door writes its words: the window writer's first window, rows
// and columns 0-based and inclusive; not defined until the door defines it.
struct TextWindow {
  bool defined = false;
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
};

class VideoPort {
 public:
  virtual ~VideoPort() = default;
  // A cell is the character in the low byte and the attribute in the high.
  virtual uint16_t ReadCell(uint16_t segment, uint16_t offset) = 0;
  virtual void WriteCell(uint16_t segment, uint16_t offset, uint16_t cell) = 0;
  // count cells in a row from offset on, as ReadCell and WriteCell take
  // them one by one; a screen in memory may move them at once.
  virtual void ReadCells(uint16_t segment, uint16_t offset, uint16_t* cells, int count) {
    for (int i = 0; i < count; ++i) cells[i] = ReadCell(segment, static_cast<uint16_t>(offset + 2 * i));
  }
  virtual void WriteCells(uint16_t segment, uint16_t offset, const uint16_t* cells, int count) {
    for (int i = 0; i < count; ++i) WriteCell(segment, static_cast<uint16_t>(offset + 2 * i), cells[i]);
  }
  // A count that moves on whenever a cell from offset first to offset last
  // of the segment may have changed, so a drawer can tell that the cells it
  // left are as it left them without reading them back. One stretch is
  // watched at a time; asking about another starts a new count. A screen
  // that cannot tell answers a new count every time.
  virtual uint64_t CellChanges(uint16_t segment, uint16_t first, uint16_t last) {
    (void)segment;
    (void)first;
    (void)last;
    return ++unwatchedChanges_;
  }
  // False once nobody can ever see the screen (a door with no console):
  // what only a viewer would read is then left undrawn.
  virtual bool Watched() { return true; }
  // True once after somebody began to watch a screen nobody saw: what was
  // left undrawn for nobody is drawn now.
  virtual bool WatchBegan() { return false; }
  // The window writer tells the screen where its first window lies each
  // time it defines or resets it, so that a screen drawn only at the
  // program's end (a door that stopped before its first draw) can leave
  // the door's words for the sysop without reaching into the writer.
  virtual void NoteTextWindow(const TextWindow& window) { (void)window; }
  // The colour adapter's status register (bit 0: in horizontal retrace).
  virtual uint8_t ReadStatusRegister(uint16_t port) = 0;
  // Rows and columns are 0-based and inclusive.
  virtual void ScrollUp(int page, int top, int left, int bottom, int right, uint8_t attribute) = 0;
  virtual void ClearRect(int page, int top, int left, int bottom, int right, uint8_t attribute) = 0;
  virtual void SetCursor(int page, int row, int column) = 0;
  virtual void HideCursor() = 0;
  virtual void ShowCursor() = 0;
  virtual void Bell() = 0;
  // BIOS data: equipment word (0040:0010), screen columns (0040:004A),
  // video controller base port (0040:0063), and whether an EGA answers.
  virtual uint16_t BiosEquipmentWord() = 0;
  virtual uint16_t BiosScreenColumns() = 0;
  virtual uint16_t BiosVideoPort() = 0;
  virtual bool EgaAnswers() = 0;

 private:
  uint64_t unwatchedChanges_ = 0;
};

// The screen the window writer and the kit draw on: the installed video
// port, or else one in-memory screen kept for the whole program, so that
// nothing breaks where no screen was installed.
VideoPort& ScreenVideo();
