/*
 * DrawStatusLine draws rows 24 and 25 of the local screen while window 2 is selected, then selects
 * window 1 again and puts its cursor back where it was. The top row shows the node (on a network),
 * the speed or "Local", the user, flag letters, the graphics mode and the minutes left. The bottom
 * row shows the kit name, the door's title centred within 48 columns, the time in, the X and N
 * flags and the clock.
 */
#include "kit/startup/status_line.h"

#include <cmath>

#include "driver/platform/platform.h"
#include "driver/platform/memory_video.h"
#include "driver/window_writer.h"
#include "kit/startup/door_helpers.h"
#include "kit/startup/door_state.h"
#include "kit/startup/text_file.h"
#include "kit/terminal/output.h"

namespace {

constexpr float kTopRow = 24;
constexpr float kBottomRow = 25;
constexpr float kLastColumn = 80;
constexpr int kTitleWidth = 48;

void Print(const std::string& text) { PrintLocal(text, 0); }

std::string SpeedText() {
  return TrimBlanks(RemoteCall() ? std::to_string(door.connectSpeed) : std::string("Local"));
}

std::string NodeText() {
  std::string text = TrimBlanks(NumberText(door.node));
  // A one-digit node gets a trailing blank so it fills the same two columns as the blanks shown
  // without a network.
  if (text.size() == 1) text += ' ';
  return text;
}

}  // namespace

void DrawStatusLine() {
  int mainRow = 1, mainColumn = 1, error = 0;
  // The main window's cursor is saved here so that it can be put back once both rows are drawn.
  GetWindowCursor(1, mainRow, mainColumn, error);
  VideoPort& video = ScreenVideo();
  video.HideCursor();
  door.window = 2;

  LocateLocal(kTopRow, 1);
  if (door.network == 1) {
    SetLocalColour(14, 4);
    Print(NodeText());
  } else {
    SetLocalColour(0, 7);
    Print("  ");
  }
  LocateLocal(kTopRow, 3);
  SetLocalColour(0, 7);
  Print(" (" + SpeedText() + ") " + door.userName);
  LocateLocal(kTopRow, 40);
  // Each letter is shown only when its field is -1.
  Print(std::string("(") + (door.printerOn == -1 ? "P" : "") + (door.pageBell == -1 ? "B" : "") +
        (door.callerAlarm == -1 ? "A" : "") + ")");
  LocateLocal(kTopRow, 46);
  // A mode the door does not know (a DORINFO may hold any number) names none.
  const char* mode = door.graphicsMode == 2 ? "AVT" : door.graphicsMode == 1 ? "GR" : door.graphicsMode == 0 ? "NGR" : "";
  Print(std::string("(") + mode + ")");
  LocateLocal(kTopRow, 62);
  Print("Timeleft : " + NumberText(door.minutesLeft));
  PadLocalToColumn(kLastColumn);

  LocateLocal(kBottomRow, 1);
  SetLocalColour(1, 7);
  Print(" Lintel 4.0B");
  SetLocalColour(0, 7);
  std::string title = door.doorName + " " + door.doorVersion;
  // A 20-character title gets 14 blanks in front of it; a title longer than 48 characters gets
  // none.
  int blanks = (kTitleWidth - static_cast<int>(title.size())) / 2;
  Print(std::string(blanks > 0 ? blanks : 0, ' ') + title);
  LocateLocal(kBottomRow, 68);
  Print(door.timeIn);
  SetLocalColour(23, 0);
  Print(std::string(door.exitAfterCall == -1 ? "X" : "") + (door.sysopNext == -1 ? "N" : ""));
  SetLocalColour(0, 7);
  // When both flags are 0, one blank is printed before the clock.
  if (door.exitAfterCall == 0 && door.sysopNext == 0) Print(" ");
  Print(TimeOfDay().substr(0, 5));
  PadLocalToColumn(kLastColumn);

  video.ShowCursor();
  SetLocalColour(door.inputColour, door.backColour);
  door.window = 1;
  SetWindowCursor(1, mainRow, mainColumn, error);
}
