// DOOR.SYS: one value per line, lines 1 to 31 read, 31 lines written back.
// A line's text is its value, so a comma inside a city or a conference list
// never moves the later lines.
#include <cmath>

#include "kit/base/door_state.h"
#include "kit/base/text_file.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/dropfiles/drop_readers.h"
#include "kit/dropfiles/drop_writers.h"
#include "kit/terminal/key_input.h"

namespace {

constexpr int32_t kLockedPortSpeed = 19200;
// Digits for the speed and byte-count lines written back, in place of NumberLine's default of 7.
constexpr int kDoubleDigits = 16;

// Only the exact text "Y" is on (-1); "N", "y" or a blank line are off (0). YesText writes "Y"
// only for -1.
float YesFlag(const std::string& line) { return LineText(line) == "Y" ? -1.0f : 0.0f; }
std::string YesText(float flag) { return flag == -1 ? "Y" : "N"; }

// Seven data bits only when the file says so; anything else is an 8-bit line.
float DataBitsOf(const std::string& line) { return LineNumber(line) == 7 ? 7.0f : 8.0f; }

}  // namespace

std::string ParseDoorSys(const std::string& contents) {
  std::vector<std::string> lines = SplitLines(contents);
  if (lines.size() < kDoorSysLinesNeeded)
    return TooFewLines(lines.size(), kDoorSysLinesNeeded);
  auto text = [&](std::size_t n) { return LineText(LineAt(lines, n)); };
  auto number = [&](std::size_t n) { return LineNumber(LineAt(lines, n)); };
  CallerRecord& record = door.callerRecord;

  std::string port = text(1);
  // The port number follows "COM" ("COM2:", "COM10:").
  door.commPort = port.size() >= 4 ? static_cast<float>(NumericValue(port.substr(3))) : 0;
  // Port "COM0" marks a local call: speed 1, so the reading frame opens no port, and port 0.
  if (port.compare(0, 4, "COM0") == 0) {
    door.connectSpeed = 1;
    door.commPort = 0;
  } else {
    door.connectSpeed = WholeInt32(number(2));
    if (text(5) == "Y") door.connectSpeed = kLockedPortSpeed;
  }
  door.dataBits = DataBitsOf(LineAt(lines, 3));
  door.node = static_cast<float>(number(4));
  door.displayOn = YesFlag(LineAt(lines, 6));
  door.printerOn = YesFlag(LineAt(lines, 7));
  door.pageBell = YesFlag(LineAt(lines, 8));
  door.callerAlarm = YesFlag(LineAt(lines, 9));
  door.userName = text(10);
  std::size_t blank = door.userName.find(' ');
  // The first name keeps its trailing blank: "JOHN SMITH" gives "JOHN ".
  door.firstName = blank == std::string::npos ? door.userName : door.userName.substr(0, blank + 1);
  // Read whole: quotes, commas and inner blanks are part of the city.
  record.city.Set(LineAt(lines, 11));
  record.homePhone.Set(text(12));
  record.dataPhone.Set(text(13));
  record.password.Set(text(14));
  record.securityLevel = WholeInt32(number(15));
  record.timesOn = WholeInt16(number(16));
  record.lastDateOn.Set(text(17));
  // Whole minutes only: 45.9 gives 45.
  door.timeLimit = static_cast<float>(std::floor(number(19)));
  // Only "GR" gives colour; "NG", "7E" or anything else give 0.
  door.graphicsMode = text(20) == "GR" ? 1 : 0;
  record.pageLength = WholeInt16(number(21));
  record.expertFlag.Set(text(22));
  record.conferences.Set(text(23));
  record.conference = WholeInt16(number(24));
  record.expirationDate.Set(text(25));
  door.userRecordNumber = static_cast<float>(number(26));
  record.protocol.Set(text(27));
  record.uploads = WholeInt16(number(28));
  record.downloads = WholeInt16(number(29));
  record.downloadBytes = number(30);
  record.byteLimit = number(31);
  return "";
}

std::string BuildDoorSys(const std::string& present, std::string& problem) {
  problem.clear();
  std::vector<std::string> lines = SplitLines(present);
  std::string port = LineText(LineAt(lines, 1));
  // Rounded into 32 bits, then written with up to 16 digits.
  int32_t speed = WholeInt32(LineNumber(LineAt(lines, 2)));
  // Line 3 goes back as the BBS wrote it; line 20 only tells 7 bits from 8.
  door.dataBits = static_cast<float>(LineNumber(LineAt(lines, 3)));
  std::string locked = LineText(LineAt(lines, 5));
  const CallerRecord& record = door.callerRecord;
  float left = MinutesLeftToWrite();
  auto carried = [&](auto field, std::size_t n) { return CarriedNumberLine(field, LineAt(lines, n)); };

  // Colour wins over data bits: mode 1 with 7 bits still writes "GR".
  std::string graphics = door.graphicsMode == 1 ? "GR" : door.dataBits == 7 ? "7E" : "NG";
  std::string out;
  out += TextLine(port);
  out += NumberLine(speed, kDoubleDigits);
  out += NumberLine(door.dataBits);
  out += carried(door.node, 4);
  out += TextLine(locked);
  out += TextLine(YesText(door.displayOn));
  out += TextLine(YesText(door.printerOn));
  out += TextLine(YesText(door.pageBell));
  out += TextLine(YesText(door.callerAlarm));
  out += TextLine(door.userName);
  out += TextLine(record.city.Text());
  out += TextLine(record.homePhone.Text());
  out += TextLine(record.dataPhone.Text());
  out += TextLine(record.password.Text());
  out += carried(record.securityLevel, 15);
  out += carried(record.timesOn, 16);
  out += TextLine(record.lastDateOn.Text());
  out += NumberLine(left * 60);
  out += NumberLine(left);
  out += TextLine(graphics);
  out += carried(record.pageLength, 21);
  out += TextLine(record.expertFlag.Text());
  out += TextLine(record.conferences.Text());
  out += carried(record.conference, 24);
  out += TextLine(record.expirationDate.Text());
  out += carried(door.userRecordNumber, 26);
  out += TextLine(record.protocol.Text());
  out += carried(record.uploads, 28);
  out += carried(record.downloads, 29);
  out += NumberLine(record.downloadBytes, kDoubleDigits);
  out += NumberLine(record.byteLimit, kDoubleDigits);
  return out;
}

void ReadDoorSys(const std::string& irqToken, const std::string& addrToken) {
  ReadDropFileWith(ParseDoorSys, irqToken, addrToken);
}

void WriteDoorSys() { WriteDropFileWith(BuildDoorSys); }
