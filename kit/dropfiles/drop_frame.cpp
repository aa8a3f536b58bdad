// The frames every drop-file layout runs in: the reading frame around a
// parse step at start and the write-back frame around a build step at the
// end, and the drop file held between them.

#include "driver/platform/files/files.h"
#include "driver/platform/files/held_file.h"
#include "driver/platform/files/write_back.h"
#include "kit/base/door_state.h"
#include "kit/base/file_exists.h"
#include "kit/base/start_failure.h"
#include "kit/base/sysop_log.h"
#include "kit/base/visit_clock.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/dropfiles/line_caller.h"
#include "kit/terminal/comm_port.h"
#include "kit/terminal/key_input.h"

namespace {

constexpr float kDefaultForeColour = 7;

// The drop file as the reading frame found it, its directory held open
// until the door ends, so that the write-back writes the file read, in the
// directory it was read from, or nothing.
HeldFile dropFileHeld;

// Ends the door before anything reaches the caller: no port, no write-back.
[[noreturn]] void StopBeforeTheCall(const std::string& text) {
  ShowDropFileProblem(text);
  EndFailedStart(text);
}

// A write-back problem on the local screen and in the sysop's log.
void ReportWriteBack(const std::string& text) {
  ShowDropFileProblem(text);
  SysopLog(text);
}

}  // namespace

void StartCallerClock() {
  StartVisitClock();
  ClockReading now = ClockNow();
  door.endMinute = ElapsedMinute(now) + door.timeLimit;
  door.minutesLeft = MinutesLeft();
  door.timeIn = TimeOfDay(now).substr(0, 5);
}

void ReadDropFileWith(DropFileParser parse, const std::string& irqToken, const std::string& addrToken) {
  door.dataBits = 8;
  door.sysopName = door.sysopFirstName + " " + door.sysopLastName;
  if (FileExists(door.dropFilePath) == 0) StopBeforeTheCall("Could not find ( " + door.dropFilePath + " )!");
  // Held from here until the door ends: the write-back then writes the file
  // read here, in the directory it is read from, whatever is renamed or
  // swapped along its path during the call. Through links of the door's own
  // user only, so a link another user planted never makes the door read
  // (and log or write back) a file of its own user.
  std::string why, contents;
  bool held = HoldFile(door.dropFilePath, dropFileHeld, why);
  // A door killed while it wrote the drop file back left its copy (with the
  // caller's password) beside the BBS's file.
  if (held)
    for (const std::string& gone : RemoveStrandedTemporaries(dropFileHeld))
      SysopLog("Removed ( " + gone + " ), a copy of the drop file that a killed door left.");
  if (!held || !ReadHeldFile(dropFileHeld, contents, why)) {
    SysopLog("The drop file ( " + door.dropFilePath + " ) cannot be read: " + why + ".");
    StopBeforeTheCall("Could not read ( " + door.dropFilePath + " )!");
  }
  std::string problem = parse(contents);
  if (!problem.empty()) StopBeforeTheCall(problem);
  if (door.connectSpeed != 1) OpenCommPort(irqToken, addrToken);
  TakeLineCaller();
  StartCallerClock();
  door.foreColour = kDefaultForeColour;
}

void WriteDropFileWith(DropFileBuilder build) {
  auto notWritten = [](const std::string& why) {
    ShowDropFileProblem("Could not write back ( " + door.dropFilePath + " )!");
    SysopLog("Could not write back ( " + door.dropFilePath + " ): " + why + ".");
  };
  if (NameIsMissing(ResolveFileName(door.dropFilePath))) {
    ReportWriteBack("The drop file ( " + door.dropFilePath + " ) is gone; nothing written back.");
    return;
  }
  std::string why;
  HeldFile& held = dropFileHeld;
  // A drop file no reading frame held (a builder tried on its own) is held
  // from here.
  if (held.directory < 0 && !HoldFile(door.dropFilePath, held, why)) {
    notWritten(why);
    return;
  }
  // Only the file read at the start, in the directory it was read from: a
  // link another user planted, a FIFO, a node directory swapped during the
  // call, or another user's file put in its place is refused before it is
  // read. A file the BBS saved anew as its own is the BBS's new word.
  switch (RefindHeldFile(held, why)) {
    case HeldFileAgain::kTheSameFile:
      break;
    case HeldFileAgain::kItsOwnersNewFile:
      SysopLog("The drop file ( " + door.dropFilePath + " ) was saved anew during the call by its owner (user " +
               std::to_string(held.owner) + "); that file is written back.");
      break;
    case HeldFileAgain::kNotFound:
      notWritten(why);
      return;
  }
  std::string present;
  if (!ReadHeldFile(held, present, why)) {
    notWritten(why);
    return;
  }
  std::string problem;
  std::string contents = build(present, problem);
  if (!problem.empty()) {
    ReportWriteBack(problem);
    return;
  }
  // A door stopped halfway never leaves the BBS half a drop file. A file
  // the door may not replace (another user's, one with a second link, in a
  // node directory only the BBS may write) is rewritten in place.
  switch (WriteHeldFileBack(held, contents, why)) {
    case WriteBackRoute::kReplaced:
      break;
    case WriteBackRoute::kRewrittenInPlace:
      SysopLog("The drop file ( " + door.dropFilePath + " ) was rewritten in place: " + why + ".");
      break;
    case WriteBackRoute::kNotWritten:
      notWritten(why);
      break;
  }
}

void ReleaseDropFile() { ReleaseHeldFile(dropFileHeld); }
