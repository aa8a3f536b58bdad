// DOOR32.SYS: eleven lines, the drop file of BBS packages that hand the door
// the caller's line as an inherited descriptor (a socket or a serial line)
// instead of a COM port. The BBS does not read it back, so nothing is written
// at closing.
#include <cmath>
#include <optional>

#include "driver/platform/line_port.h"
#include "driver/platform/lines/line_name.h"
#include "driver/platform/platform.h"
#include "kit/base/door_state.h"
#include "kit/base/text_edits.h"
#include "kit/base/text_file.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/dropfiles/drop_readers.h"

namespace {

// The rate a remote line reports when the BBS writes none (telnet BBSes
// often write 0): the status line shows it and the port opens at it.
constexpr int32_t kSpeedWhenNoneGiven = 38400;
// Emulation codes: 0 ASCII, 1 ANSI, 2 AVATAR, 3 RIP and 4 maximum graphics
// (both shown as ANSI here).
constexpr int kEmulationAvatar = 2;
constexpr int kEmulationMaximum = 4;

// The value of a line that holds a plain decimal number and nothing else;
// -1 when it holds anything else (the number lines that choose the line
// must never be guessed at).
long long PlainNumber(const std::string& line) {
  std::string text = LineText(line);
  if (text.empty() || text.size() > 9) return -1;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::string ParseDoor32(const std::string& contents) {
  std::vector<std::string> lines = SplitLines(contents);
  if (lines.size() < kDoor32LinesNeeded) return TooFewLines(lines.size(), kDoor32LinesNeeded);
  auto text = [&](std::size_t n) { return LineText(LineAt(lines, n)); };
  auto number = [&](std::size_t n) { return LineNumber(LineAt(lines, n)); };

  long long comm = PlainNumber(LineAt(lines, 1));
  if (comm < static_cast<long long>(Door32Comm::kLocal) || comm > static_cast<long long>(Door32Comm::kTelnet))
    return "The drop file ( " + door.dropFilePath + " ) names no known line type on line 1: \"" + text(1) +
           "\" (0 local, 1 serial, 2 telnet)!";
  long long handle = PlainNumber(LineAt(lines, 2));
  if (handle < 0)
    return "The drop file ( " + door.dropFilePath + " ) names no descriptor on line 2: \"" + text(2) + "\"!";

  // The inherited descriptor stands in for COM1.
  constexpr int kHandedOverPort = 1;
  Door32Comm type = static_cast<Door32Comm>(comm);
  std::optional<LineSpec> line = Door32Line(type, static_cast<int>(handle));
  LinePort* port = CurrentPlatform().lines;
  if (port) port->HandOver(kHandedOverPort, line);
  if (!line) {
    door.connectSpeed = 1;
    door.commPort = 0;
  } else {
    door.commPort = kHandedOverPort;
    // Checked before anything is read from or written to it: a handle the
    // BBS never passed on, or one that is a file or a pipe, stops the door.
    // It stays handed over even so: nothing for the sysop goes there.
    if (port) {
      std::string fault = port->HandOverFault(*line);
      if (!fault.empty())
        return "The drop file ( " + door.dropFilePath + " ) names handle " + std::to_string(handle) + " for the " +
               (type == Door32Comm::kTelnet ? "caller's telnet socket" : "caller's line") + ", but it is " + fault +
               "!";
    }
    door.connectSpeed = WholeInt32(number(3));
    if (door.connectSpeed <= 1) door.connectSpeed = kSpeedWhenNoneGiven;
  }
  door.dataBits = 8;
  door.userRecordNumber = static_cast<float>(number(5));
  // The real name as the other drop files give it; the handle when the BBS
  // keeps no real name.
  door.userName = text(6).empty() ? text(7) : text(6);
  std::size_t blank = door.userName.find(' ');
  door.firstName = door.userName.substr(0, blank);
  door.lastName = blank == std::string::npos ? "" : TrimBlanks(door.userName.substr(blank + 1));
  door.callerRecord.securityLevel = WholeInt32(number(8));
  door.timeLimit = static_cast<float>(std::floor(number(9)));
  long long emulation = PlainNumber(LineAt(lines, 10));
  door.graphicsMode = emulation == kEmulationAvatar                         ? 2
                      : emulation >= 1 && emulation <= kEmulationMaximum ? 1
                                                                           : 0;
  door.node = static_cast<float>(number(11));
  door.pageBell = 0;
  door.callerAlarm = 0;
  return "";
}

void ReadDoor32(const std::string& irqToken, const std::string& addrToken) {
  ReadDropFileWith(ParseDoor32, irqToken, addrToken);
}
