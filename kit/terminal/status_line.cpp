#include "kit/terminal/status_line.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "driver/platform/video_port.h"
#include "driver/platform/platform.h"
#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/base/text_edits.h"
#include "kit/base/text_file.h"
#include "kit/base/visit_clock.h"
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
  if (text.size() == 1) text += ' ';
  return text;
}

// Everything the status rows show, read before drawing them.
struct StatusInputs {
  float network = 0, node = 0, printerOn = 0, pageBell = 0, callerAlarm = 0, graphicsMode = 0;
  float minutesLeft = 0, exitAfterCall = 0, sysopNext = 0;
  int32_t connectSpeed = 0;
  std::string userName, doorName, doorVersion, timeIn;
};

// The same test as comparing CurrentInputs with them, without copying the
// texts, the minute aside: it runs before every line of a listing.
bool SameAsNow(const StatusInputs& in) {
  return in.network == door.network && in.node == door.node && in.printerOn == door.printerOn &&
         in.pageBell == door.pageBell && in.callerAlarm == door.callerAlarm &&
         in.graphicsMode == door.graphicsMode && in.minutesLeft == door.minutesLeft &&
         in.exitAfterCall == door.exitAfterCall && in.sysopNext == door.sysopNext &&
         in.connectSpeed == door.connectSpeed &&
         in.userName == door.userName && in.doorName == door.doorName && in.doorVersion == door.doorVersion &&
         in.timeIn == door.timeIn;
}

StatusInputs CurrentInputs() {
  StatusInputs in;
  in.network = door.network;
  in.node = door.node;
  in.printerOn = door.printerOn;
  in.pageBell = door.pageBell;
  in.callerAlarm = door.callerAlarm;
  in.graphicsMode = door.graphicsMode;
  in.minutesLeft = door.minutesLeft;
  in.exitAfterCall = door.exitAfterCall;
  in.sysopNext = door.sysopNext;
  in.connectSpeed = door.connectSpeed;
  in.userName = door.userName;
  in.doorName = door.doorName;
  in.doorVersion = door.doorVersion;
  in.timeIn = door.timeIn;
  return in;
}

// The status rows as last drawn: what they showed, the minute of the day
// on the clock's quick reading, the video's count of changes to their
// cells and where the status window's cursor stood. A
// listing redraws them before every line; while none of this has changed,
// drawing them again would put the same cells back, so it is left out.
struct DrawnStatus {
  bool valid = false;
  StatusInputs inputs;
  int quickMinute = -1;
  uint64_t cellChanges = 0;
  int row = 0, column = 0;
};
DrawnStatus drawn;

bool StillAsDrawn(int quickMinute) {
  if (!drawn.valid || drawn.quickMinute != quickMinute || !SameAsNow(drawn.inputs)) return false;
  int row = 0, column = 0, error = 0;
  GetWindowCursor(2, row, column, error);
  if (error != 0 || row != drawn.row || column != drawn.column) return false;
  uint64_t changes = WindowCellChanges(2, error);
  return error == 0 && changes == drawn.cellChanges;
}

void RememberDrawn(const StatusInputs& inputs, int quickMinute) {
  int error = 0, cursorError = 0;
  drawn.quickMinute = quickMinute;
  drawn.cellChanges = WindowCellChanges(2, error);
  GetWindowCursor(2, drawn.row, drawn.column, cursorError);
  drawn.valid = error == 0 && cursorError == 0;
  drawn.inputs = inputs;
}

// How every drawing ends: the cursor shown again, the status window left in
// the input colour, and the main window's cursor back where it was.
void FinishDrawing(int mainRow, int mainColumn) {
  int error = 0;
  ScreenVideo().ShowCursor();
  door.window = 2;
  SetLocalColour(door.inputColour, door.backColour);
  door.window = 1;
  SetWindowCursor(1, mainRow, mainColumn, error);
}

}  // namespace

void DrawStatusLine() {
  // A headless door's status rows can never be seen, and nothing the caller
  // receives depends on them (the main window's cursor is not theirs): they
  // are left undrawn, the kit's window set back as a drawing leaves it.
  if (!ScreenVideo().Watched()) {
    door.window = 1;
    return;
  }
  int mainRow = 1, mainColumn = 1, error = 0;
  GetWindowCursor(1, mainRow, mainColumn, error);
  // The quick reading tells whether the minute moved on; a drawing reads
  // the clock itself.
  int quickMinute = ClockMinuteOfDay();
  if (StillAsDrawn(quickMinute)) {
    FinishDrawing(mainRow, mainColumn);
    return;
  }
  ClockReading now = ClockNow();
  StatusInputs inputs = CurrentInputs();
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
  Print(std::string(" ") + kKitTitle);
  SetLocalColour(0, 7);
  std::string title = door.doorName + " " + door.doorVersion;
  int blanks = (kTitleWidth - static_cast<int>(title.size())) / 2;
  Print(std::string(blanks > 0 ? blanks : 0, ' ') + title);
  LocateLocal(kBottomRow, 68);
  Print(door.timeIn);
  SetLocalColour(23, 0);
  Print(std::string(door.exitAfterCall == -1 ? "X" : "") + (door.sysopNext == -1 ? "N" : ""));
  SetLocalColour(0, 7);
  if (door.exitAfterCall == 0 && door.sysopNext == 0) Print(" ");
  Print(TimeOfDay(now).substr(0, 5));
  PadLocalToColumn(kLastColumn);

  RememberDrawn(inputs, quickMinute);
  FinishDrawing(mainRow, mainColumn);
}
