// The reading frame that every drop-file reader runs its parse step in.
#include "kit/dropfiles/drop_readers.h"

#include <cmath>

#include "driver/platform/files/held_file.h"
#include "driver/platform/files/write_back.h"
#include "kit/base/door_state.h"
#include "kit/base/file_exists.h"
#include "kit/base/start_failure.h"
#include "kit/base/sysop_log.h"
#include "kit/base/visit_clock.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/terminal/comm_port.h"
#include "kit/terminal/key_input.h"

namespace {

constexpr float kDefaultForeColour = 7;

// Ends the door before anything reaches the caller: no port, no write-back.
[[noreturn]] void StopBeforeTheCall(const std::string& text) {
  ShowDropFileProblem(text);
  EndFailedStart(text);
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
  bool held = HoldFile(door.dropFilePath, door.dropFileHeld, why);
  // A door killed while it wrote the drop file back left its copy (with the
  // caller's password) beside the BBS's file.
  if (held)
    for (const std::string& gone : RemoveStrandedTemporaries(door.dropFileHeld))
      SysopLog("Removed ( " + gone + " ), a copy of the drop file that a killed door left.");
  if (!held || !ReadHeldFile(door.dropFileHeld, contents, why)) {
    SysopLog("The drop file ( " + door.dropFilePath + " ) cannot be read: " + why + ".");
    StopBeforeTheCall("Could not read ( " + door.dropFilePath + " )!");
  }
  std::string problem = parse(contents);
  if (!problem.empty()) StopBeforeTheCall(problem);
  if (door.connectSpeed != 1) OpenCommPort(irqToken, addrToken);
  StartCallerClock();
  door.foreColour = kDefaultForeColour;
}
