// The node script of a door server writes DOOR32.SYS before anybody knows
// who calls: a guest's name, 60 minutes and "HINTORA serve" stand there as
// placeholders. An rlogin line knows better once its hand-over is decided,
// so the member's caller replaces them before the caller's clock starts.
#include "kit/dropfiles/line_caller.h"

#include <cmath>

#include "driver/platform/line_port.h"
#include "driver/platform/platform.h"
#include "kit/base/door_state.h"
#include "kit/base/text_edits.h"

void TakeLineCaller() {
  LinePort* port = CurrentPlatform().lines;
  if (!port) return;
  std::optional<LineCaller> caller = port->Caller(static_cast<int>(std::lround(door.commPort)));
  if (!caller) return;
  // Controls shown as '?': the name goes to the log, the survey and the
  // sysop's terminal.
  std::string name;
  for (char c : caller->handle.substr(0, LineCaller::kMostHandleColumns))
    name += static_cast<unsigned char>(c) < ' ' || c == 127 ? '?' : c;
  door.userName = name;
  std::size_t blank = name.find(' ');
  door.firstName = name.substr(0, blank);
  door.lastName = blank == std::string::npos ? "" : TrimBlanks(name.substr(blank + 1));
  door.timeLimit = static_cast<float>(caller->minutes);
  door.boardName = caller->boardName;
  if (!caller->charset.empty() && door.charsetAsked.empty()) door.charsetAsked = caller->charset;
}
