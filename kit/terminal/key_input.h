// Key input, time limits and the carrier: the primitives the line editor
// and the file display poll, and the sysop's function keys.
#pragma once

#include <string>

#include "driver/platform/console/pc_keys.h"

// A wait with no deadline of its own (the next minute still ends it).
constexpr double kNoDeadline = 1e18;

// Minutes from now to the end of the caller's time, counted on across
// midnight from the start of the visit; 0 or less once the end has passed.
float MinutesLeft();
// The 5-, 3- and 1-minute warnings once each; ends the visit at 0.
void CheckTimeLeft(float left);
// True when CheckTimeLeft(left) would print a warning or the time-up.
bool TimeWarningDue(float left);
// Waits s seconds on the clock, watching the carrier.
void DelaySeconds(float seconds);
void LocalKeyPressed(int& flag, std::string& key);
void RemoteKeysWaiting(int& count);
void ReadRemoteKey(std::string& key);
std::string PollRemoteKey();
void EchoKey(const std::string& key);
void EraseLastChar(std::string& line);
// Acts on an extended local key (0 + scan code); deadline is the inactivity
// deadline in elapsed seconds, moved after a shell.
void HandleSysopKey(const std::string& key, double& deadline);

// Blocks in the platform's wait until something happens (a byte from the
// caller, a key or a resize at the console, a signal) or the next moment the
// door has work of its own: the next minute (the status line's clock and the
// time checks) or `until`, in elapsed seconds of the visit. Every polling
// loop of the door waits here instead of spinning. A SIGHUP or SIGTERM ends
// the call first, as a lost carrier.
void WaitForInput(double until = kNoDeadline);
// The same wait without the termination check, for the close path.
void WaitForEvent(double until = kNoDeadline);


// Starts the caller's key decoding afresh (tests, a new call): the Enter
// pairing, a partial UTF-8 character, the pace, bytes kept, a report begun.
void ForgetCarriageReturn();

// Listens for the caller's terminal to say where its cursor is ("ESC [ row
// ; column R"): takes the bytes waiting in the receive ring one by one, at
// the keys' pace, until a report ends; every other byte is kept to be taken
// as a key before any newer one (a bounded number of them: the rest is
// dropped, as a full receive ring drops it). Returns the report's column,
// 0 when none ended. `took` is false when no byte could be taken (none
// waits, or the pace holds them back): the moment to wait.
int ListenForCursorReport(bool& took);
// For the next `seconds`, one cursor position report is taken out of what
// the caller sends as the keys are taken (a terminal that answered a
// question too late); a report the listening left begun is finished here.
void ExpectLateCursorReport(double seconds);
