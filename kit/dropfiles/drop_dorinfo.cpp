// DORINFOx.DEF (RBBS and others): twelve lines, read whole; lines 6, 10, 11
// and 12 are numbers.
#include <cmath>

#include "kit/base/door_state.h"
#include "kit/base/text_edits.h"
#include "kit/base/text_file.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/dropfiles/drop_readers.h"
#include "kit/dropfiles/drop_writers.h"
#include "kit/terminal/key_input.h"

namespace {

// In "9600 BAUD,E,7,1" the data-bits digit stands this far after the blank.
constexpr std::size_t kDataBitsAfterBlank = 8;

}  // namespace

std::string ParseDorinfo(const std::string& contents) {
  std::vector<std::string> lines = SplitLines(contents);
  if (lines.size() < kDorinfoLinesNeeded) return TooFewLines(lines.size(), kDorinfoLinesNeeded);
  auto text = [&](std::size_t n) { return LineText(LineAt(lines, n)); };
  auto number = [&](std::size_t n) { return LineNumber(LineAt(lines, n)); };

  std::string port = text(4);
  // Line 4 names a port. Another BBS's file under a DORINFO name (a
  // CALLINFO.BBS has its security level there) would give the caller's
  // name from its password's line.
  if (UpperCase(port).rfind("COM", 0) != 0)
    return "The drop file ( " + door.dropFilePath + " ) does not fit the DORINFOx.DEF layout!";
  door.commPort = port.size() >= 4 ? static_cast<float>(NumericValue(port.substr(3))) : 0;
  // "2400 BAUD,N,8,1"; a line without a blank is the speed alone, 8 bits.
  std::string line = text(5);
  std::size_t blank = line.find(' ');
  door.connectSpeed = WholeInt32(NumericValue(line.substr(0, blank)));
  door.dataBits = 8;
  if (blank != std::string::npos && blank + kDataBitsAfterBlank < line.size() &&
      line[blank + kDataBitsAfterBlank] == '7')
    door.dataBits = 7;
  if (door.connectSpeed == 0) door.connectSpeed = 1;
  // Lines read whole keep their quotes, commas and inner blanks; only the
  // blanks at the ends of a name go.
  door.firstName = TrimBlanks(LineAt(lines, 7));
  door.lastName = TrimBlanks(LineAt(lines, 8));
  door.userName = door.firstName + " " + door.lastName;
  door.callerRecord.city.Set(LineAt(lines, 9));
  door.graphicsMode = static_cast<float>(number(10));
  door.callerRecord.securityLevel = WholeInt32(number(11));
  door.timeLimit = static_cast<float>(std::floor(number(12)));
  door.pageBell = 0;
  door.callerAlarm = 0;
  door.node = 1;
  return "";
}

std::string BuildDorinfo(const std::string& present, std::string& problem) {
  problem.clear();
  std::vector<std::string> lines = SplitLines(present);
  door.firstName = LineAt(lines, 7);
  door.graphicsMode = static_cast<float>(LineNumber(LineAt(lines, 10)));
  std::string out;
  for (std::size_t n = 1; n <= 5; ++n) out += TextLine(LineAt(lines, n));
  out += NumberLine(LineNumber(LineAt(lines, 6)));
  out += TextLine(door.firstName);
  out += TextLine(LineAt(lines, 8));
  out += TextLine(door.callerRecord.city.Text());
  out += CarriedNumberLine(door.graphicsMode, LineAt(lines, 10));
  out += CarriedNumberLine(door.callerRecord.securityLevel, LineAt(lines, 11));
  out += NumberLine(MinutesLeftToWrite());
  return out;
}

void ReadDorinfo(const std::string& irqToken, const std::string& addrToken) {
  ReadDropFileWith(ParseDorinfo, irqToken, addrToken);
}

void WriteDorinfo() { WriteDropFileWith(BuildDorinfo); }
