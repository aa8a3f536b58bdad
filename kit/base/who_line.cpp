#include "kit/base/who_line.h"

#include <cmath>
#include <cstdio>

#include "driver/platform/line_port.h"
#include "driver/platform/platform.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/base/visit_clock.h"

namespace {

constexpr const char* kActivityAtStart = "menu";
constexpr int kNameColumns = 24;

const char* activity = kActivityAtStart;
// When the caller's last key came, on the steady clock; 0 before the first.
double lastCallerKeySteady = 0;

}  // namespace

void SetCallActivity(const char* now) { activity = now; }

const char* CallActivity() { return activity; }

void NoteCallerKey(double steady) { lastCallerKeySteady = steady; }

int NodeOfCall() { return door.doorName.empty() ? -1 : static_cast<int>(door.node); }

std::string WhoLine() {
  double now = ClockNow().steady;
  double since = lastCallerKeySteady > 0 ? lastCallerKeySteady : VisitStartSteady();
  long idle = since > 0 && now > since ? std::lround(now - since) : 0;
  // The name as the caller's PC characters in UTF-8, controls as '?', so no
  // byte of it reaches the sysop's terminal as a control; one column each.
  std::string name;
  std::size_t shown = 0;
  for (char c : door.userName.substr(0, kNameColumns)) {
    std::string character(1, static_cast<unsigned char>(c) < ' ' || c == 127 ? '?' : c);
    name += VisibleLogText(character);
    ++shown;
  }
  name.append(kNameColumns - shown, ' ');
  // A door server's caller: the line names the member BBS that sent them.
  std::string carrier = CallerLineKind();
  LinePort* port = CurrentPlatform().lines;
  if (std::optional<LineCaller> caller = port ? port->Caller(static_cast<int>(door.commPort)) : std::nullopt)
    carrier += " rlogin [" + caller->memberTag + "]";
  char line[200];
  std::snprintf(line, sizeof line, "%-4d  %s  %4d  %4ld  %-7s  %s", NodeOfCall(), name.c_str(),
                static_cast<int>(door.minutesLeft), idle, activity, carrier.c_str());
  return line;
}

void ResetWhoLine() {
  activity = kActivityAtStart;
  lastCallerKeySteady = 0;
}
