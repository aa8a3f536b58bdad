// The sysop's side of a node's console socket: `hintora --watch [NODE]`
// draws the node's local screen in the sysop's own terminal and passes the
// sysop's keys on; `hintora --who` lists the running doors. Only a door
// that runs as the run directory's owner, or as root, is believed; what it
// sends is shown as text, never passed to the terminal as controls; the
// sysop's shell runs only on the sysop's own F5; and nothing a door does
// (or fails to do) can keep the watch from ending on Ctrl-] or a signal.
#pragma once

#include <string>
#include <vector>

// `hintora --watch [NODE]`; words are those after --watch. Returns the
// program's exit code.
int RunWatch(const std::vector<std::string>& words);
// `hintora --who`.
int RunWho();
