/*
 * Stands in for a drop-file reader in local mode. It asks the sysop at the console for a name and
 * for ANSI graphics, and fills the door fields that a reader fills, with a connectSpeed of 1
 * marking the call as local. It starts the caller's clock with a fixed 500-minute limit.
 */
#include "kit/dropfiles/local_login.h"

#include "driver/platform/platform.h"
#include "kit/base/door_state.h"
#include "kit/base/text_edits.h"
#include "kit/base/visit_clock.h"
#include "kit/terminal/key_input.h"

namespace {
constexpr float kLocalMinutes = 500;
}

void LocalLogin() {
  door.dataBits = 8;
  door.sysopName = door.sysopFirstName + " " + door.sysopLastName;
  door.connectSpeed = 1;
  door.callerRecord.byteLimit = 999;

  ConsolePort& console = *CurrentPlatform().console;
  console.Clear();
  console.Write("Please enter your full complete name? ", 14, 0);
  std::string name = console.ReadLine();
  // The name is stored upper-cased.
  door.userName = UpperCase(name);
  door.firstName = door.userName.substr(0, door.userName.find(' '));

  console.Write("Do you want ANSI graphics (Y/N)? ", 10, 0);
  std::string answer = console.ReadLine();
  // Only an answer that starts with Y or y turns graphics on; an empty line means no.
  door.graphicsMode = (!answer.empty() && (answer[0] == 'Y' || answer[0] == 'y')) ? 1 : 0;

  door.timeLimit = kLocalMinutes;
  door.commPort = 0;
  StartVisitClock();
  ClockReading now = ClockNow();
  door.endMinute = ElapsedMinute(now) + door.timeLimit;
  door.minutesLeft = MinutesLeft();
  door.timeIn = TimeOfDay(now).substr(0, 5);

  door.pageBell = -1;
  door.callerAlarm = -1;
  door.displayOn = 0;
  door.printerOn = 0;
  door.node = 1;
  door.foreColour = 7;
}
