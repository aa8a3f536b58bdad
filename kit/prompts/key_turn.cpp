/*
 * Runs one turn of a loop that waits for a key. WatchTurn refreshes the minutes left, places and
 * prints the time warnings, ends the call at the idle deadline, and redraws the status line when
 * it changes. TakeKeyTurn then wraps a chat line, runs the sysop's function keys, chooses between
 * the sysop's and the caller's key by KeyOrder, or waits. StartCallWatch sets the first deadline,
 * and each accepted key needs a MoveDeadline call to keep the call open.
 */
#include "kit/prompts/key_turn.h"

#include "driver/platform/console/pc_keys.h"
#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/base/visit_clock.h"
#include "kit/terminal/chat.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/output.h"
#include "kit/terminal/status_line.h"
#include "kit/terminal/upcalls.h"

namespace {

constexpr char kEscape = 27;
constexpr float kWarningsBelowMinutes = 7;
constexpr int kChatWrapColumn = 79;

// An extended PC key arrives as a zero byte followed by its scan code.
bool IsExtended(const std::string& key) { return key.size() == 2 && key[0] == '\0'; }

}  // namespace

CallWatch StartCallWatch() {
  CallWatch watch;
  MoveDeadline(watch);
  return watch;
}

// Example: at 1000 elapsed seconds, with inactivitySeconds of 300, the deadline becomes 1300.
void MoveDeadline(CallWatch& watch) { watch.deadline = ElapsedSeconds() + door.inactivitySeconds; }

void WatchTurn(CallWatch& watch) {
  ClockReading now = ClockNow();
  door.minutesLeft = MinutesLeft();
  if (door.minutesLeft < kWarningsBelowMinutes) {
    // The cursor is moved only when a warning row is set and a warning is actually due.
    bool below = watch.warningRow > 0 && TimeWarningDue(door.minutesLeft);
    if (below) LocateCursor(static_cast<float>(watch.warningRow), 1);
    CheckTimeLeft(door.minutesLeft);
    if (below) {
      // A warning takes two rows: the blank line before it and its own.
      int row = 0, column = 0, error = 0;
      GetWindowCursor(door.window, row, column, error);
      int expected = watch.warningRow + 2;
      // A cursor short of the expected row means the window scrolled. Example: warningRow 23 with
      // the cursor now at 24 gives an expected row of 25, so scrolled grows by 1.
      if (row < expected) watch.scrolled += expected - row;
      watch.warningRow = row;
    }
  }

  if (ElapsedSeconds(now) >= watch.deadline) {
    if (watch.warningRow > 0) LocateCursor(static_cast<float>(watch.warningRow), 1);
    PrintLine("Sorry, but your keyboard time has expired!", 1, 1, 12);
    SysopLog("Call ended: keyboard time expired (inactivity)");
    CloseDoor();
  }

  std::string clock = TimeOfDay(now).substr(0, 5);
  // shownClock starts empty, so the first turn always draws the status line.
  if (clock != watch.shownClock || door.minutesLeft != watch.shownMinutesLeft) {
    watch.shownClock = clock;
    watch.shownMinutesLeft = door.minutesLeft;
    DrawStatusLine();
  }
}

TurnKey TakeKeyTurn(CallWatch& watch, ChatState chat, KeyOrder order) {
  TurnKey turn;
  WatchTurn(watch);
  int row = 0, column = 0, error = 0;
  GetWindowCursor(door.window, row, column, error);
  // At column 79 during a chat, the turn only wraps the line and returns kNone without reading a
  // key.
  if (chat == ChatState::kChatting && column == kChatWrapColumn) {
    WrapChatLine();
    return turn;
  }

  int local = 0;
  std::string key;
  LocalKeyPressed(local, key);
  if (local && IsExtended(key)) {
    int scan = static_cast<unsigned char>(key[1]);
    if (scan == kScanF10 && chat == ChatState::kMayStart) {
      turn.kind = TurnKey::kStartChat;
      return turn;
    }
    // What the shell and the send-back print goes below a light-bar menu's
    // prompt, not over it.
    if (watch.warningRow > 0 && (scan == kScanF5 || scan == kScanF8))
      LocateCursor(static_cast<float>(watch.warningRow), 1);
    HandleSysopKey(key, watch.deadline);
    return turn;
  }
  if (local && key[0] == kEscape && chat == ChatState::kChatting) {
    turn.kind = TurnKey::kEndChat;
    return turn;
  }
  // The caller is read by this one call, whichever loop asks.
  if (!local || order == KeyOrder::kCallerOverLocal) {
    std::string callerKey = PollRemoteKey();
    if (!callerKey.empty()) {
      key = callerKey;
      turn.fromCaller = true;
    }
  }
  if (key.empty()) {
    // With no key from either side, the turn waits until input arrives or the deadline passes,
    // then returns kNone.
    WaitForInput(watch.deadline);
    return turn;
  }
  turn.kind = TurnKey::kKey;
  turn.key = key;
  return turn;
}
