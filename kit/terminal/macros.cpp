/*
 * Turns macro tokens into text and runs the small text commands behind them. ExpandMacro looks the
 * whole token up in a table built on first use, whose functions read the door's state only when
 * called, so each expansion shows current values. Some entries act instead (a bell, a cleared
 * screen, a pause) and give "". @FIRST@, @MORE@ and @WAIT@ go through RunCommand, which fills
 * door.commandName and door.commandArgument, runs RunTextCommand and reads door.commandResult
 * back, so those fields carry each command's input and answer.
 */
#include "kit/terminal/macros.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>

#include "driver/platform/platform.h"
#include "kit/base/door_state.h"
#include "kit/base/text_edits.h"
#include "kit/base/text_file.h"
#include "kit/base/visit_clock.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/output.h"
#include "kit/terminal/upcalls.h"

namespace {

constexpr int kSingleDigits = 7;   // significant digits of a single-precision value
constexpr int kDoubleDigits = 16;  // and of a double

// Values that need more than single-precision digits (byte counts, the security level) go through
// BigNumber instead.
std::string Number(double value) { return NumberText(value, kSingleDigits); }
std::string BigNumber(double value) { return NumberText(value, kDoubleDigits); }

std::string RunCommand(const char* name, const std::string& argument = "") {
  door.commandName = name;
  door.commandArgument = argument;
  RunTextCommand();
  return door.commandResult;
}

std::string SystemDate() {
  ClockReading now = ClockNow();
  char buf[16];
  // The remainders keep each field at most as wide as its format, so "MM-DD-YYYY" and its
  // terminator always fit the 16-byte buffer.
  std::snprintf(buf, sizeof buf, "%02d-%02d-%04d", now.month % 100, now.day % 100, now.year % 10000);
  return buf;
}

// The table is built once, on the first expansion, and never changes after that.
const std::map<std::string, std::function<std::string()>>& MacroTable() {
  static const std::map<std::string, std::function<std::string()>> table = {
      {"@BYTESLEFT@", [] { return BigNumber(door.callerRecord.bytesLeft); }},
      {"@BYTELIMIT@", [] { return BigNumber(door.callerRecord.byteLimit); }},
      {"@CITY@", [] { return door.callerRecord.city.Text(); }},
      {"@DATAPHONE@", [] { return door.callerRecord.dataPhone.Text(); }},
      {"@DLBYTES@", [] { return BigNumber(door.callerRecord.downloadBytes); }},
      {"@DLFILES@", [] { return Number(door.callerRecord.downloads); }},
      {"@EXPDATE@", [] { return door.callerRecord.expiryDate.Text(); }},
      {"@FIRST@", [] { return RunCommand("NAME", door.firstName); }},
      {"@FIRSTU@", [] { return door.firstName; }},
      {"@HOMEPHONE@", [] { return door.callerRecord.homePhone.Text(); }},
      {"@KBLEFT@", [] { return BigNumber(std::floor(door.callerRecord.bytesLeft / 1024)); }},
      {"@LASTDATEON@", [] { return door.callerRecord.lastDateOn.Text(); }},
      {"@LASTTIMEON@", [] { return door.callerRecord.lastTimeOn.Text(); }},
      {"@MINLEFT@", [] { return Number(MinutesLeft()); }},
      {"@NUMTIMESON@", [] { return Number(door.callerRecord.timesOn); }},
      {"@SECURITY@", [] { return BigNumber(door.callerRecord.securityLevel); }},
      {"@TIMELEFT@", [] { return Number(MinutesLeft()); }},
      {"@UPBYTES@", [] { return BigNumber(door.callerRecord.uploadBytes); }},
      {"@UPFILES@", [] { return Number(door.callerRecord.uploads); }},
      {"@USER@", [] { return door.userName; }},
      {"@BOARDNAME@", [] { return door.boardName; }},
      {"@NODE@", [] { return Number(door.node); }},
      {"@SYSDATE@", [] { return SystemDate(); }},
      {"@SYSTIME@", [] { return TimeOfDay().substr(0, 5); }},
      {"@BEEP@", [] { Beep(); return std::string(); }},
      {"@CLS@", [] { ClearScreen(); return std::string(); }},
      {"@MORE@", [] { RunCommand("MORE"); return std::string(); }},
      {"@WAIT@", [] { RunCommand("PRES"); return std::string(); }},
  };
  return table;
}

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Proper case: the first letter and every letter after ".", "'" or a blank
// in capitals, the rest in small letters.
std::string ProperCase(const std::string& argument) {
  if (argument.empty()) return "";
  std::string s = TrimBlanks(argument);
  if (s.empty()) return s;
  // Subtracting 32 moves an ASCII small letter to its capital.
  if (IsLower(s[0])) s[0] = static_cast<char>(s[0] - 32);
  std::size_t i = 1;  // 0-based position of the 1-based position 2
  while (i < s.size()) {
    char c = s[i];
    if (c == '.' || c == '\'' || c == ' ') {
      if (i + 1 < s.size()) {
        if (IsLower(s[i + 1])) s[i + 1] = static_cast<char>(s[i + 1] - 32);
        // Stepping over the letter just capitalised keeps the else branch from lowering it again.
        // That letter is also not tested as a separator, so "a..b" gives "A..b".
        i += 2;
      } else {
        // A separator in the last place has nothing after it to raise.
        i += 1;
      }
    } else {
      if (IsUpper(c)) s[i] = static_cast<char>(c + 32);
      i += 1;
    }
  }
  // Traced example: "o'neil jr.x" gives "O'Neil Jr.X", and "MCDONALD" gives "Mcdonald".
  return s;
}

}  // namespace

std::string ExpandMacro(const std::string& name) {
  const auto& table = MacroTable();
  auto entry = table.find(name);
  // The name must match a whole token, both "@" included. A name that is not in the table gives ""
  // and runs nothing.
  return entry == table.end() ? std::string() : entry->second();
}

void RunTextCommand() {
  door.commandName = UpperCase(door.commandName);
  // Only the first four letters choose the command, so "MOREX" acts as MORE. A name matching none
  // leaves door.commandResult as it was.
  std::string word = door.commandName.substr(0, 4);
  if (word == "MORE") {
    AskMore();
  } else if (word == "PRES") {
    AskAnyKey();
  } else if (word == "NAME") {
    door.commandResult = ProperCase(door.commandArgument);
  }
}
