// CALLINFO.BBS (Wildcat): one value per line; the write-back rewrites the
// lines the door knows and copies the file's other lines, however many.
#include <cmath>

#include "kit/base/door_state.h"
#include "kit/base/text_file.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/dropfiles/drop_readers.h"
#include "kit/dropfiles/drop_writers.h"
#include "kit/terminal/key_input.h"

namespace {

// Line 2's speed codes 0 to 5.
constexpr int32_t kSpeedOfCode[] = {2400, 300, 1200, 9600, 19200, 38400};
constexpr int kDoubleDigits = 16;
// The first line the write-back copies from the file as it stands.
constexpr std::size_t kFirstCopiedLine = 29;

}  // namespace

std::string ParseCallinfo(const std::string& contents) {
  std::vector<std::string> lines = SplitLines(contents);
  if (lines.size() < kCallinfoLinesNeeded)
    return TooFewLines(lines.size(), kCallinfoLinesNeeded);
  auto text = [&](std::size_t n) { return LineText(LineAt(lines, n)); };
  auto number = [&](std::size_t n) { return LineNumber(LineAt(lines, n)); };
  CallerRecord& record = door.callerRecord;

  door.userName = text(1);
  std::size_t blank = door.userName.find(' ');
  // The first name keeps its trailing blank: "JOHN SMITH" gives "JOHN ", and a name without a
  // blank is taken whole.
  door.firstName = blank == std::string::npos ? door.userName : door.userName.substr(0, blank + 1);
  double code = number(2);
  // Only a whole code from 0 to 5 sets the speed; for example, 3 gives 9600, while 2.5, 6 or text
  // leave connectSpeed as it was.
  if (code >= 0 && code <= 5 && code == std::floor(code)) door.connectSpeed = kSpeedOfCode[static_cast<int>(code)];
  // Read whole: quotes, commas and inner blanks are part of the city.
  record.city.Set(LineAt(lines, 3));
  record.securityLevel = WholeInt32(number(4));
  door.timeLimit = static_cast<float>(std::floor(number(5)));
  // Only the exact text "COLOR" gives graphics mode 1; "MONO", "color" or a blank line give 0.
  door.graphicsMode = text(6) == "COLOR" ? 1 : 0;
  record.password.Set(text(7));
  door.userRecordNumber = static_cast<float>(number(8));
  record.callinfoLine9 = WholeInt16(number(9));
  record.logonTime.Set(text(10));
  record.conferences.Set(text(12));
  record.callinfoLine13 = WholeInt16(number(13));
  record.callinfoLine14 = number(14);
  record.byteLimit = number(15);
  record.downloadBytes = number(16);
  record.homePhone.Set(text(17));
  record.lastDateOn.Set(text(18));
  // Kept as one letter: "NOVICE" becomes "N", and any other text, a blank line too, becomes "Y";
  // BuildCallinfo turns the letter back into a word.
  record.expertFlag.Set(text(19) == "NOVICE" ? "N" : "Y");
  record.protocol.Set(text(20));
  record.callinfoLine21.Set(text(21));
  record.timesOn = WholeInt16(number(22));
  record.pageLength = WholeInt16(number(23));
  record.callinfoLine24 = WholeInt16(number(24));
  record.uploads = WholeInt16(number(25));
  record.downloads = WholeInt16(number(26));
  door.dataBits = text(27) == "7" ? 7 : 8;
  // "COM1" names port 1 and "COM10" port 10; a port text of another form
  // names its port by its last character.
  std::string port = text(29);
  if (port.compare(0, 3, "COM") == 0)
    door.commPort = static_cast<float>(NumericValue(port.substr(3)));
  else
    door.commPort = port.empty() ? 0 : static_cast<float>(NumericValue(port.substr(port.size() - 1)));
  if (text(28) == "LOCAL") door.connectSpeed = 1;
  door.pageBell = 0;
  door.callerAlarm = 0;
  door.node = 1;
  return "";
}

std::string BuildCallinfo(const std::string& present, std::string& problem) {
  problem.clear();
  std::vector<std::string> lines = SplitLines(present);
  // The door holds a rate, not the file's speed code, so the code goes back as the BBS wrote it.
  double speedCode = LineNumber(LineAt(lines, 2));
  const CallerRecord& record = door.callerRecord;
  auto carried = [&](auto field, std::size_t n) { return CarriedNumberLine(field, LineAt(lines, n)); };

  std::string out;
  out += TextLine(door.userName);
  out += NumberLine(speedCode);
  out += TextLine(record.city.Text());
  out += carried(record.securityLevel, 4);
  out += NumberLine(MinutesLeftToWrite());
  out += TextLine(door.graphicsMode == 1 ? "COLOR" : "MONO");
  out += TextLine(record.password.Text());
  out += carried(door.userRecordNumber, 8);
  out += carried(record.callinfoLine9, 9);
  out += TextLine(record.logonTime.Text());
  out += TextLine(LineAt(lines, 11));
  out += TextLine(record.conferences.Text());
  out += carried(record.callinfoLine13, 13);
  out += NumberLine(record.callinfoLine14, kDoubleDigits);
  out += NumberLine(record.byteLimit, kDoubleDigits);
  out += NumberLine(record.downloadBytes, kDoubleDigits);
  out += TextLine(record.homePhone.Text());
  out += TextLine(record.lastDateOn.Text());
  // Any flag but "N" writes "EXPERT".
  out += TextLine(record.expertFlag.Text() != "N" ? "EXPERT" : "NOVICE");
  out += TextLine(record.protocol.Text());
  out += TextLine(record.callinfoLine21.Text());
  out += carried(record.timesOn, 22);
  out += carried(record.pageLength, 23);
  out += carried(record.callinfoLine24, 24);
  out += carried(record.uploads, 25);
  out += carried(record.downloads, 26);
  out += TextLine(NumberText(door.dataBits));
  out += TextLine(door.connectSpeed != 1 ? "REMOTE" : "LOCAL");
  out += TextLine(LineAt(lines, kFirstCopiedLine));
  // Every line after 29 comes back, however long the file is.
  for (std::size_t n = kFirstCopiedLine + 1; n <= lines.size(); ++n) out += TextLine(lines[n - 1]);
  return out;
}

void ReadCallinfo(const std::string& irqToken, const std::string& addrToken) {
  ReadDropFileWith(ParseCallinfo, irqToken, addrToken);
}

void WriteCallinfo() { WriteDropFileWith(BuildCallinfo); }
