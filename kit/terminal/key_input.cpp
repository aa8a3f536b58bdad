#include "kit/terminal/key_input.h"

#include <algorithm>
#include <cmath>

#include "driver/platform/video_port.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/base/visit_clock.h"
#include "kit/base/who_line.h"
#include "kit/terminal/chat.h"
#include "kit/terminal/cursor_report.h"
#include "kit/terminal/key_decoder.h"
#include "kit/terminal/output.h"
#include "kit/terminal/status_line.h"
#include "kit/terminal/upcalls.h"

namespace {

// The caller's bytes as keys (Enter, DEL, UTF-8): one decoder for every
// loop that takes the caller's keys.
KeyDecoder callerKeys;
// The answer of the caller's terminal, picked out of the caller's bytes
// while the door listens for it and, after a question left unanswered,
// while a late answer may still come. A report begun at the end of the
// listening is finished by the bytes after it.
CursorReportFilter reportFilter;

// Bytes the caller sent while the door listened for its terminal's answer,
// taken as keys before any newer ones: a fixed ring, so what the caller
// sends meanwhile costs the door no more than a full receive ring does
// (what does not fit is dropped, as there).
constexpr int kKeptCapacity = 1024;
uint8_t kept[kKeptCapacity];
int keptStart = 0;
int keptCount = 0;

void Keep(uint8_t byte) {
  if (keptCount == kKeptCapacity) return;
  kept[(keptStart + keptCount++) % kKeptCapacity] = byte;
}

bool TakeKept(uint8_t& byte) {
  if (keptCount == 0) return false;
  byte = kept[keptStart];
  keptStart = (keptStart + 1) % kKeptCapacity;
  --keptCount;
  return true;
}

// Keys beyond what a person types or pastes: once kBurstKeys keys were
// taken without the receive ring running dry, at most kFloodKeysPerTurn are
// taken in each kFloodTurnSeconds; the rest wait in the ring (which drops
// what it cannot hold, as a UART's does). A flood of any key at any prompt
// then costs the door little, and no person meets the pace.
constexpr int kBurstKeys = 256;
constexpr int kFloodKeysPerTurn = 200;
constexpr double kFloodTurnSeconds = 0.05;
int burstKeys = 0;
int turnKeys = 0;
double turnEnd = 0;

// True while the pace holds the caller's keys back.
bool KeysHeldBack() {
  if (burstKeys < kBurstKeys) return false;
  double now = ElapsedExact(ClockNow());
  if (now >= turnEnd) {
    turnEnd = now + kFloodTurnSeconds;
    turnKeys = 0;
  }
  return turnKeys >= kFloodKeysPerTurn;
}

void CountKeyTaken() {
  if (++burstKeys > kBurstKeys) ++turnKeys;
}

// Until then, the answer of a terminal that was asked where its cursor is
// and answered too late is taken out of what the caller sends, once.
double lateReportUntil = 0;

// Closes the late answer's window once its time is up: a report begun in
// it is the caller's keys after all.
void CloseLateWindowWhenDue() {
  if (lateReportUntil > 0 && ElapsedExact(ClockNow()) >= lateReportUntil) {
    lateReportUntil = 0;
    reportFilter.LetGo();
  }
}

// The caller's next byte: those kept while the door listened first, then
// those the report filter let out, then the receive ring's, one at a time
// (through the filter while a late answer may come). False when none waits.
bool NextCallerByte(uint8_t& byte) {
  while (true) {
    if (TakeKept(byte) || reportFilter.Next(byte)) return true;
    int count = 0, error = 0;
    GetReceiveCount(PortNumber(), count, error);
    if (count == 0) {
      burstKeys = 0;
      // Nothing more has come: a report begun was keys (ESC alone).
      if (reportFilter.Holding() == 0) return false;
      reportFilter.LetGo();
      continue;
    }
    std::string received = ReceiveString(PortNumber(), 1, error);
    if (received.empty()) return false;
    byte = static_cast<uint8_t>(received[0]);
    if (lateReportUntil == 0) return true;
    if (reportFilter.Take(byte) > 0) lateReportUntil = 0;
  }
}

void GiveTimeWarning(float minutes, const char* text) {
  if (door.lastTimeWarning == minutes) return;
  door.timeCheckArmed = "N";
  NewLines(1);
  PrintLine(text, 1, 1, 12);
  door.lastTimeWarning = minutes;
}

// Flips a -1/0 flag; any other value stays as it is.
void Toggle(float& flag) {
  if (flag == -1) flag = 0;
  else if (flag == 0) flag = -1;
}

// Flips one of the two exit flags and switches the other off: at most one
// of them is ever on.
void ToggleExclusive(float& flag, float& other) {
  if (flag != -1 && flag != 0) return;
  Toggle(flag);
  other = 0;
}

}  // namespace

float MinutesLeft() { return door.endMinute - ElapsedMinute(ClockNow()); }

bool TimeWarningDue(float left) {
  return (left == 5 && door.lastTimeWarning != 5) || (left == 3 && door.lastTimeWarning != 3) ||
         (left == 1 && door.lastTimeWarning != 1) || (door.lastTimeWarning != 99 && left <= 0);
}

void CheckTimeLeft(float left) {
  if (left == 5) GiveTimeWarning(5, "You have 5 minutes remaining.");
  if (left == 3) GiveTimeWarning(3, "You have 3 minutes remaining.");
  if (left == 1) GiveTimeWarning(1, "You have 1 minute remaining.");
  if (door.lastTimeWarning != 99 && left <= 0) {
    NewLines(2);
    door.timeCheckArmed = "N";
    door.lastTimeWarning = 99;
    PrintLine("Sorry, but your time is up!", 1, 1, 12);
    SysopLog("Call ended: the caller's time is up");
    CloseDoor();
  }
}

void DelaySeconds(float seconds) {
  // Whole seconds of the steady count, as the clock's seconds tick over:
  // the first may be short, the others are whole.
  double target = ElapsedSeconds() + std::floor(seconds);
  while (ElapsedSeconds() < target) {
    if (!CarrierPresent()) CarrierLost();
    WaitForInput(target);
  }
}

void LocalKeyPressed(int& flag, std::string& key) {
  key.clear();
  KeyboardPort* keyboard = CurrentPlatform().keyboard;
  flag = (keyboard && keyboard->ReadKey(key)) ? 1 : 0;
  if (!flag) key.clear();
}

void RemoteKeysWaiting(int& count) {
  count = 0;
  if (!RemoteCall()) return;
  if (!CarrierPresent()) CarrierLost();
  int error = 0;
  GetReceiveCount(PortNumber(), count, error);
  count += keptCount + reportFilter.Waiting();
  if (count == 0) burstKeys = 0;
  else if (KeysHeldBack()) count = 0;
}

void ReadRemoteKey(std::string& key) {
  if (!RemoteCall()) return;
  if (!CarrierPresent()) CarrierLost();
  if (callerKeys.utf8() != door.callerUtf8) callerKeys.SetUtf8(door.callerUtf8);
  if (KeysHeldBack()) return;
  CloseLateWindowWhenDue();
  uint8_t byte = 0;
  while (NextCallerByte(byte)) {
    int decoded = callerKeys.Take(byte);
    if (decoded != KeyDecoder::kNoKey) {
      key.assign(1, static_cast<char>(decoded));
      CountKeyTaken();
      NoteCallerKey(ClockNow().steady);
      return;
    }
  }
}

std::string PollRemoteKey() {
  std::string key;
  if (!RemoteCall()) return key;
  int count = 0;
  RemoteKeysWaiting(count);
  if (count > 0) ReadRemoteKey(key);
  return key;
}

void EchoKey(const std::string& key) {
  const std::string& shown = door.echoMask.empty() ? key : door.echoMask;
  PrintLocal(shown, 0);
  SendRemote(shown);
}

void EraseLastChar(std::string& line) {
  if (line.empty()) return;
  line.pop_back();
  PrintLocal("\b \b", 0);
  SendRemote("\b \b");
}

void HandleSysopKey(const std::string& key, double& deadline) {
  if (key.size() < 2 || key[0] != '\0') return;
  switch (static_cast<unsigned char>(key[1])) {
    case kScanF8:
      NewLines(3);
      PrintLine("Sysop requested you return to " + door.boardName + "...", 1, 1, 12);
      SysopLog("Call ended: the sysop sent the caller back (F8)");
      CloseDoor();
    case kScanF3:
      Toggle(door.printerOn);
      DrawStatusLine();
      break;
    case kScanF4:
      Toggle(door.pageBell);
      DrawStatusLine();
      break;
    case kScanF5:
      // No shell where nobody named a terminal and no sysop watches: a
      // remote call's door never starts one on a guess.
      if (!CurrentPlatform().process->ShellAvailable()) break;
      ShellToDos();
      deadline = ElapsedSeconds() + door.inactivitySeconds;
      break;
    case kScanF7:
      Toggle(door.callerAlarm);
      DrawStatusLine();
      break;
    case kScanAltX:
      ToggleExclusive(door.exitAfterCall, door.sysopNext);
      DrawStatusLine();
      break;
    case kScanAltN:
      ToggleExclusive(door.sysopNext, door.exitAfterCall);
      DrawStatusLine();
      break;
    default:
      break;
  }
}

void WaitForInput(double until) {
  if (TakeTerminationRequest()) CarrierLost();
  WaitForEvent(until);
  // The sysop attached to a door nobody watched: its status rows, left
  // undrawn, are drawn for them now.
  if (ScreenVideo().WatchBegan()) DrawStatusLine();
}

void WaitForEvent(double until) {
  // Keys held back by the pace are taken again when its turn ends.
  if (burstKeys >= kBurstKeys && turnEnd < until) until = turnEnd;
  ClockReading now = ClockNow();
  double elapsed = ElapsedExact(now);
  // The next minute on either clock: the time checks count minutes of the
  // visit, the status line shows the wall clock's.
  double wait = std::min(60 - std::fmod(elapsed, 60), 60 - std::fmod(now.seconds, 60));
  if (until - elapsed < wait) wait = until - elapsed;
  if (wait < 0) wait = 0;
  CurrentPlatform().events->Wait(static_cast<int>(std::ceil(wait * 1000)));
}

void ForgetCarriageReturn() {
  callerKeys.Reset();
  reportFilter.Reset();
  keptStart = keptCount = 0;
  burstKeys = turnKeys = 0;
  turnEnd = 0;
  lateReportUntil = 0;
}

int ListenForCursorReport(bool& took) {
  took = false;
  if (!RemoteCall()) return 0;
  if (!CarrierPresent()) CarrierLost();
  int count = 0, error = 0;
  GetReceiveCount(PortNumber(), count, error);
  if (count == 0) burstKeys = 0;
  while (count > 0 && !KeysHeldBack()) {
    std::string received = ReceiveString(PortNumber(), 1, error);
    if (received.empty()) break;
    took = true;
    CountKeyTaken();
    int column = reportFilter.Take(static_cast<uint8_t>(received[0]));
    for (uint8_t byte = 0; reportFilter.Next(byte);) Keep(byte);
    if (column != CursorReportFilter::kNoReport) return column;
    GetReceiveCount(PortNumber(), count, error);
  }
  return 0;
}

void ExpectLateCursorReport(double seconds) { lateReportUntil = ElapsedExact(ClockNow()) + seconds; }
