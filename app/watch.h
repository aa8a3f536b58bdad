// The sysop's side of a node's console socket: `hintora --watch [NODE]`
// draws the node's local screen in the sysop's own terminal and passes the
// sysop's keys on; `hintora --who` lists the running doors.
#pragma once

#include <string>
#include <vector>

// The key that leaves the watch and the door running: Ctrl-] (as telnet).
constexpr char kDetachKey = 0x1D;

// `hintora --watch [NODE]`; words are those after --watch. Returns the
// program's exit code.
int RunWatch(const std::vector<std::string>& words);
// `hintora --who`.
int RunWho();
