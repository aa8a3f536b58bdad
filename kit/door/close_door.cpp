#include "kit/door/close_door.h"

#include <cmath>

#include "driver/dos_services.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/base/visit_clock.h"
#include "kit/dropfiles/drop_kinds.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/output.h"

namespace {

// How long the last closing words may take to leave the transmit ring
// before the port is given back.
constexpr double kDrainSeconds = 3;

// Lets the caller receive what is still queued, so "Please wait . . ." is
// not cut off when the port closes; gives up when the line goes or stalls.
void DrainTransmitRing(int port) {
  double until = ElapsedSeconds() + kDrainSeconds;
  int sent = 0, queued = 0, error = 0;
  GetTransmitCounts(port, sent, queued, error);
  while (error == 0 && queued > 0 && ElapsedSeconds() < until && CarrierPresent()) {
    WaitForEvent(until);
    GetTransmitCounts(port, sent, queued, error);
  }
}

constexpr int kMaxCloseRoutines = 8;
void (*closeRoutines[kMaxCloseRoutines])();
int closeRoutineCount = 0;

void RunCloseRoutines() {
  // A close that comes again from inside one of them runs none twice.
  static bool running = false;
  if (running) return;
  struct Running {
    Running() { running = true; }
    ~Running() { running = false; }
  } guard;
  for (int i = closeRoutineCount - 1; i >= 0; --i) closeRoutines[i]();
}

}  // namespace

void AtCloseDoor(void (*routine)()) {
  if (closeRoutineCount < kMaxCloseRoutines) closeRoutines[closeRoutineCount++] = routine;
}

void CloseDoor() {
  RunCloseRoutines();
  PrintLine("Closing Door ", 0, 0, 10);
  for (int i = 0; i < 3; ++i) {
    DelaySeconds(1);
    PrintLine(". ", 0, 0, 13);
  }
  PrintLine("@X0CClick!", 0, 1, 12);
  PrintLine("@X0EReturning you to @BOARDNAME@ @X0D. . . @X0FPlease wait @X0D. . .", 0, 1, 14);

  const DropFileKindRow* kind = DropFileKindOfCall();
  if (kind && kind->write) kind->write();

  if (door.network == 1) SetShareRetry(3, 1);
  SysopLog("Door closed with " + std::to_string(std::lround(MinutesLeft())) + " minutes left");

  if (door.connectSpeed != 1 && door.portName != "COM0:") {
    int port = PortNumber();
    int error = 0;
    DrainTransmitRing(port);
    DisableCtsFlow(port, error);
    ClosePort(port, error);
  }
  EndProgram(0);
}
