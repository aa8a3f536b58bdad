// The window writer's ANSI interpreter: any bytes written to the main and
// the status window of the fakes' in-memory screen. The first byte splits
// the rest between the two windows; every write must stay on the screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/platform/fakes/fake_platform.h"
#include "driver/window_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakePlatform* fake = new FakePlatform();
  fake->Install();
  fake->video.Reset();
  ResetWindows();
  int error = 0;
  DefineWindow(1, 0, 1, 1, 23, 80, error);
  EnableWindowAnsi(1, error);
  DefineWindow(2, 0, 24, 1, 25, 80, error);
  EnableWindowAnsi(2, error);
  if (size < 1) return 0;
  // Pieces of varying length, alternating windows as the selector's bits say.
  const uint8_t selector = data[0];
  size_t position = 1;
  for (int piece = 0; position < size; ++piece) {
    size_t length = 1 + (selector >> (piece % 4) & 0x0F) * 7;
    if (length > size - position) length = size - position;
    int window = ((selector >> (piece % 8)) & 1) ? 2 : 1;
    // Rows outside the window being written must not change: for the main
    // window the status rows; for the status window the main window's first
    // and last rows, where a wrong cursor or scroll would land.
    const int firstRow = window == 1 ? 0 : 23, lastRowIndex = window == 1 ? 22 : 24;
    const int watched[2] = {window == 1 ? 23 : 0, window == 1 ? 24 : 22};
    uint16_t before[2][kScreenColumns];
    for (int i = 0; i < 2; ++i)
      for (int c = 0; c < kScreenColumns; ++c) before[i][c] = fake->video.CellAt(watched[i], c);
    WriteWindow(window, std::string(reinterpret_cast<const char*>(data + position), length), error);
    if (error != 0) std::abort();
    for (int i = 0; i < 2; ++i)
      for (int c = 0; c < kScreenColumns; ++c)
        if (fake->video.CellAt(watched[i], c) != before[i][c]) std::abort();
    position += length;
    int row = 0, column = 0;
    GetWindowCursor(window, row, column, error);
    if (error != 0 || row < firstRow + 1 || row > lastRowIndex + 1 || column < 1 || column > kScreenColumns)
      std::abort();
  }
  return 0;
}
