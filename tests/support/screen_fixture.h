// A door test with a fresh in-memory screen installed as the video port and
// both windows undefined, so each test starts from a blank PC screen.
#pragma once

#include <string>

#include "driver/platform/console/memory_video.h"
#include "driver/window_writer.h"
#include "kit/door/start_door.h"
#include "support/door_fixture.h"

class ScreenTest : public DoorTest {
 protected:
  ScreenTest() {
    ResetWindows();
    Platform p = CurrentPlatform();
    p.video = &video;
    InstallPlatform(p);
  }
  ~ScreenTest() override {
    Platform p = CurrentPlatform();
    p.video = nullptr;
    InstallPlatform(p);
    ResetWindows();
  }

  // The door's layout: window 1 rows 1-23, window 2 rows 24-25, ANSI on.
  void DefineDoorWindows() { ::DefineDoorWindows(); }

  void Write(int window, const std::string& text) {
    int error = 99;
    WriteWindow(window, text, error);
    ASSERT_EQ(error, 0);
  }

  // The characters of a screen row (1-based), columns first..last (1-based).
  std::string Text(int row, int first = 1, int last = 80) const {
    std::string text;
    for (int column = first; column <= last; ++column)
      text += static_cast<char>(video.CellAt(row - 1, column - 1) & 0xFF);
    return text;
  }

  int Attribute(int row, int column) const { return video.CellAt(row - 1, column - 1) >> 8; }

  std::pair<int, int> Cursor(int window) const {
    int row = 0, column = 0, error = 99;
    GetWindowCursor(window, row, column, error);
    EXPECT_EQ(error, 0);
    return {row, column};
  }

  MemoryVideo video;
};
