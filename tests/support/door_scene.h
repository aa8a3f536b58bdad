// A BBS node laid out as a BBS lays it out for the real door program: the
// catalogue, a door configuration file, a netmail directory and one drop
// file of each kind naming COM1, and the caller's moves through the menus.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_process.h"

enum class DropKind { kPcb14, kPcb12, kDoorSys, kCallinfo, kDorinfo };

struct NodeSetup {
  DropKind kind = DropKind::kDoorSys;
  bool ansi = true;
  int minutes = 60;     // the caller's time as the drop file grants it
  int zone = 1;         // -1 switches the survey off
  bool remote = true;   // false: the drop file says the call is local
};

struct Node {
  NodeSetup setup;
  std::string directory;      // the door's working directory
  std::string dropFile;       // full path of the drop file
  std::string dropBefore;     // its bytes as the BBS wrote them
  std::string userName;       // as the door reads it
  std::string netmail;        // the netmail directory, ending in "/"
  std::vector<std::string> args;
};

// Lays a node out in `directory` (which must exist).
Node LayOutNode(const std::string& directory, const NodeSetup& setup);

// How the door is started for the node: its arguments, working directory
// and the caller's line on a pty.
DoorRun RunFor(const Node& node, bool console = false);

std::string KindName(DropKind kind);

// The node's drop file after a visit in which the sysop switched nothing:
// written back as its kind requires, the minutes left within the visit's
// few minutes of what was granted. carrierLost: the line dropped during the
// visit.
void ExpectWrittenBack(const Node& node, bool carrierLost = false);

// Splits a text file at CR LF (a last line without one counts too).
std::vector<std::string> CrLfLines(const std::string& text);

// The message files of a netmail directory, sorted by name.
std::vector<std::string> MessageFiles(const std::string& netmail);

// Processes still in the session that `sid` leads (the door and anything it
// started), other than zombies.
int SessionMembers(pid_t sid);

// The caller picks item `n` of the menu on the screen: the light bar
// (Backspace over the "1" already typed, the digit, Enter) for an ANSI
// caller, the number and Enter for a plain-text one.
void ChooseItem(DoorProcess& door, bool ansi, int n);

// The row of a screen begins with the text.
::testing::AssertionResult RowBegins(const TerminalScreen& screen, int row, const std::string& text);

// ANSI colour indexes as TerminalScreen reports them (the PC's light red,
// yellow and blue).
constexpr int kAnsiBlue = 4;
constexpr int kAnsiLightRed = 9;
constexpr int kAnsiYellow = 11;
constexpr int kAnsiBlack = 0;
constexpr int kAnsiLightGrey = 7;

// Everything the caller received, rendered on an 80x25 ANSI-BBS screen.
std::string CallerScreen(const DoorProcess& door);
// The sysop's console rendered from its bytes (no form feeds there). The
// console is drawn by a screen library that moves the cursor over blanks
// already on the screen, so texts are looked for on the rendered screen,
// not in the bytes.
std::string ConsoleText(const DoorProcess& door);
// Waits until the rendered console shows `text`; false after `seconds`.
bool WaitForConsoleText(DoorProcess& door, const std::string& text, double seconds);

// The last `count` characters of the caller's stream, for failure messages.
std::string Tail(const std::string& bytes, std::size_t count = 600);

// The ANSI caller's main menu, exactly as the door draws it.
extern const char* const kAnsiMainMenu;
// The plain-text caller's main menu.
extern const char* const kPlainMainMenu;
// The closing messages after the last menu, as an ANSI caller gets them.
extern const char* const kAnsiClosing;
extern const char* const kPlainClosing;
