// The door's line in the sysop's `hintora --who`: the node, the caller, the
// minutes left, the seconds since the caller's last key, what the caller is
// doing and the kind of line. What it tells beyond the door's record is
// kept here, where the line is made: the activity (set by the application's
// menus and by the chat) and when the caller's last key came (set by the
// key input).
#pragma once

#include <string>

// What the caller is doing now: "menu", "listing", "survey" or "chat". The
// text must live as long as the program (a literal).
void SetCallActivity(const char* activity);
const char* CallActivity();
// A key of the caller's was taken at this reading of the steady clock.
void NoteCallerKey(double steady);

// The node once the call has started (the application names the door
// right after StartDoor), else -1: the console socket opens only then.
int NodeOfCall();
std::string WhoLine();

// Back to program start (tests start from here).
void ResetWhoLine();
