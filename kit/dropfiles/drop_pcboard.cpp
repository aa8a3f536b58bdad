// PCBOARD.SYS in its two 128-byte record layouts (PCBoard 12 and 14): the
// readers take their fields from record 1, the writers change the fields the
// door owns and leave every other byte as the BBS wrote it.
#include <cmath>

#include "kit/base/door_state.h"
#include "kit/base/text_file.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/dropfiles/drop_kinds.h"
#include "kit/dropfiles/drop_readers.h"
#include "kit/dropfiles/drop_writers.h"
#include "kit/terminal/key_input.h"

namespace {

// Offsets shared by both layouts.
constexpr std::size_t kDisplayFlag = 0;
constexpr std::size_t kPrinterFlag = 2;
constexpr std::size_t kPageBellFlag = 4;
constexpr std::size_t kCallerAlarmFlag = 6;
constexpr std::size_t kSysopFlag = 8;
// Each flag field is two characters, "-1" for on and " 0" or "0 " for off. The sysop field at
// offset 8 holds a letter instead: both of its characters count in the 12 layout, only the first
// in the 14 layout.
constexpr std::size_t kFlagWidth = 2;

// PCBoard 12 layout.
constexpr std::size_t kPcb12Speed = 10;
// A leading 'L' in these four characters marks a local call.
constexpr std::size_t kPcb12SpeedWidth = 4;
constexpr std::size_t kPcb12Name = 14;
constexpr std::size_t kPcb12NameWidth = 27;
constexpr std::size_t kPcb12Graphics = 56;
// Offset of a four-byte single, read with GetSingle, that holds the seconds left.
constexpr std::size_t kPcb12SecondsLeft = 76;

// PCBoard 14 layout.
constexpr std::size_t kPcb14Graphics = 11;
// The port speed is used when it is not 0; otherwise the connect speed stands in, and a leading
// 'L' in the connect speed marks a local call.
constexpr std::size_t kPcb14PortSpeed = 13;
constexpr std::size_t kPcb14ConnectSpeed = 18;
constexpr std::size_t kPcb14SpeedWidth = 5;
constexpr std::size_t kPcb14Password = 40;
constexpr std::size_t kPcb14ByteLimit = 63;
constexpr std::size_t kPcb14TimeCredit = 78;
constexpr std::size_t kPcb14Name = 84;
constexpr std::size_t kPcb14NameWidth = 25;
constexpr std::size_t kPcb14MinutesLeft = 109;
constexpr std::size_t kPcb14Node = 111;
constexpr std::size_t kPcb14LastMessageRead = 121;
// A single character, the COM port's digit.
constexpr std::size_t kPcb14PortDigit = 125;

constexpr float kSecondsPerMinute = 60;

// substr throws std::out_of_range for an offset past the end, so every caller first passes
// RecordProblem, which ensures kPcboardRecordLength bytes.
std::string Field(const std::string& record, std::size_t offset, std::size_t width) {
  return record.substr(offset, width);
}

// The text without the blanks (and unused zero bytes) that pad it on the right.
std::string WithoutPadding(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  // Example: "JOHN DOE   " gives "JOHN DOE"; a field of only blanks gives "".
  return text;
}

// Returns "" when the file holds at least one full record; a 100-byte file gets a message ending
// "100 of" the record length "bytes!".
std::string TooShort(const std::string& contents) {
  if (contents.size() >= kPcboardRecordLength) return "";
  return "The drop file ( " + door.dropFilePath + " ) is too short: " + std::to_string(contents.size()) +
         " of " + std::to_string(kPcboardRecordLength) + " bytes!";
}

// A file that is not a PCBOARD.SYS (a text DOOR.SYS under a name the door
// reads as one) has no "-1" or " 0" in its flag fields; reading it on would
// take the caller's name from its password's line and write a PCBoard record
// over the BBS's file at closing.
std::string NotThisLayout(const std::string& record) {
  // The sysop field at offset 8 is left out of this check because it holds a letter, not a flag.
  for (std::size_t offset : {kDisplayFlag, kPrinterFlag, kPageBellFlag, kCallerAlarmFlag}) {
    std::string flag = Field(record, offset, kFlagWidth);
    if (flag != "-1" && flag != " 0" && flag != "0 ")
      return "The drop file ( " + door.dropFilePath + " ) does not fit the PCBOARD.SYS layout!";
  }
  return "";
}

// The first problem of a file read as a PCBOARD.SYS record: too short, or
// not a record at all.
std::string RecordProblem(const std::string& contents) {
  // The length test comes first, so that NotThisLayout never reads past the end of the text.
  if (std::string problem = TooShort(contents); !problem.empty()) return problem;
  return NotThisLayout(contents);
}

// Each float receives what NumericValue gives for the two characters, for example -1 for "-1".
void ReadFlags(const std::string& record) {
  door.displayOn = static_cast<float>(NumericValue(Field(record, kDisplayFlag, kFlagWidth)));
  door.printerOn = static_cast<float>(NumericValue(Field(record, kPrinterFlag, kFlagWidth)));
  door.pageBell = static_cast<float>(NumericValue(Field(record, kPageBellFlag, kFlagWidth)));
  door.callerAlarm = static_cast<float>(NumericValue(Field(record, kCallerAlarmFlag, kFlagWidth)));
}

// Any other letter leaves sysopNext and exitAfterCall as they were; it does not reset them.
void ReadSysopFlag(const std::string& flag) {
  std::string letter = WithoutPadding(flag);
  if (letter == "N") door.sysopNext = -1;
  if (letter == "X") door.exitAfterCall = -1;
}

// The caller's name and the first word of it.
void ReadName(const std::string& field) {
  door.userName = WithoutPadding(field);
  // A name without a blank makes find return npos, so substr takes the whole name: "SYSOP" gives
  // the first name "SYSOP".
  door.firstName = door.userName.substr(0, door.userName.find(' '));
}

// Writes the four flags back at the same offsets that ReadFlags read them from.
void WriteFlags(std::string& record) {
  record.replace(kDisplayFlag, kFlagWidth, FlagText(door.displayOn));
  record.replace(kPrinterFlag, kFlagWidth, FlagText(door.printerOn));
  record.replace(kPageBellFlag, kFlagWidth, FlagText(door.pageBell));
  record.replace(kCallerAlarmFlag, kFlagWidth, FlagText(door.callerAlarm));
}

// When sysopNext and exitAfterCall are both set, 'N' wins; a blank writes neither.
char SysopLetter() {
  if (door.sysopNext == -1) return 'N';
  if (door.exitAfterCall == -1) return 'X';
  return ' ';
}

}  // namespace

std::string ParsePcboard12(const std::string& contents) {
  if (std::string problem = RecordProblem(contents); !problem.empty()) return problem;
  // Any bytes past the first record are ignored.
  std::string record = contents.substr(0, kPcboardRecordLength);
  ReadFlags(record);
  ReadSysopFlag(Field(record, kSysopFlag, kFlagWidth));
  std::string speed = Field(record, kPcb12Speed, kPcb12SpeedWidth);
  // A connectSpeed of 1 is the local-call value: ReadDropFileWith opens no port for it.
  door.connectSpeed = speed[0] == 'L' ? 1 : WholeInt32(NumericValue(speed));
  // The 12 layout stores no port, so the kind that was asked for decides the port: PCB122 gives
  // COM2, PCB121 gives COM1.
  door.portName = IsDropFileKind(DropFileKind::kPcb122) ? "COM2:" : "COM1:";
  door.commPort = door.portName == "COM1:" ? 1 : 2;
  ReadName(Field(record, kPcb12Name, kPcb12NameWidth));
  door.graphicsMode = WithoutPadding(Field(record, kPcb12Graphics, kFlagWidth)) == "Y" ? 1 : 0;
  float seconds = GetSingle(record, kPcb12SecondsLeft);
  // A garbled time field gives no time rather than a nonsense count.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9f) seconds = 0;
  // Example: 5430 seconds / 60 = 90.5, and floor gives a limit of 90 minutes.
  door.timeLimit = std::floor(seconds / kSecondsPerMinute);
  return "";
}

std::string ParsePcboard14(const std::string& contents) {
  if (std::string problem = RecordProblem(contents); !problem.empty()) return problem;
  std::string record = contents.substr(0, kPcboardRecordLength);
  ReadFlags(record);
  // In this layout only the first character of the sysop field is the letter.
  ReadSysopFlag(Field(record, kSysopFlag, 1));
  char graphics = record[kPcb14Graphics];
  door.graphicsMode = graphics == 'Y' ? 1 : 0;
  // A '7' in the graphics byte means 7 data bits and no graphics; every other byte means 8 bits.
  door.dataBits = graphics == '7' ? 7 : 8;

  std::string connect = Field(record, kPcb14ConnectSpeed, kPcb14SpeedWidth);
  int32_t speed = WholeInt32(NumericValue(Field(record, kPcb14PortSpeed, kPcb14SpeedWidth)));
  if (speed == 0) speed = WholeInt32(NumericValue(connect));
  // Example: the digit '2' gives "COM2:" and a commPort of 2.
  door.portName = std::string("COM") + record[kPcb14PortDigit] + ":";
  door.commPort = static_cast<float>(NumericValue(door.portName.substr(3, 1)));
  // A call is local when the connect speed starts with 'L' or the port digit is '0' or a blank;
  // connectSpeed is then 1.
  bool local = connect[0] == 'L' || door.portName == "COM0:" || door.portName == "COM :";
  door.connectSpeed = local ? 1 : speed;

  // Set receives exactly the field's width in bytes taken from the record.
  door.callerRecord.password.Set(Field(record, kPcb14Password, decltype(door.callerRecord.password)::width));
  door.callerRecord.byteLimit = GetInt16(record, kPcb14ByteLimit);
  ReadName(Field(record, kPcb14Name, kPcb14NameWidth));
  door.timeLimit = GetInt16(record, kPcb14MinutesLeft);
  // The node number is one raw byte; casting through unsigned char keeps bytes above 127 from
  // turning negative.
  door.node = static_cast<unsigned char>(record[kPcb14Node]);
  door.callerRecord.lastMessageRead = GetInt32(record, kPcb14LastMessageRead);
  return "";
}

// On a problem this returns "" and fills problem, and WriteDropFileWith then reports the problem
// and writes nothing.
std::string BuildPcboard12(const std::string& present, std::string& problem) {
  problem = RecordProblem(present);
  if (!problem.empty()) return "";
  std::string contents = present;
  WriteFlags(contents);
  // The letter followed by a blank fills both characters of the flag field.
  contents.replace(kSysopFlag, kFlagWidth, std::string(1, SysopLetter()) + " ");
  float left = MinutesLeft();
  // The negated test also turns a NaN into 0.
  if (!(left > 0)) left = 0;
  // Example: 20 minutes left and a timeAdjust of 5 store (20 + 5) * 60 = 1500 seconds.
  float seconds = (left + door.timeAdjust) * kSecondsPerMinute;
  PutSingle(contents, kPcb12SecondsLeft, seconds);
  door.minutesLeft = seconds;
  return contents;
}

std::string BuildPcboard14(const std::string& present, std::string& problem) {
  problem = RecordProblem(present);
  if (!problem.empty()) return "";
  std::string contents = present;
  WriteFlags(contents);
  // Only the first character changes; the second keeps what the BBS wrote.
  contents[kSysopFlag] = SysopLetter();
  contents.replace(kPcb14Password, decltype(door.callerRecord.password)::width, door.callerRecord.password.Text());
  // Adds timeAdjust to the credit already in the BBS's record rather than replacing it, for
  // example 10 and -3 give 7. WholeInt16 turns the double sum back into a 16-bit value.
  PutInt16(contents, kPcb14TimeCredit, WholeInt16(GetInt16(present, kPcb14TimeCredit) + double{door.timeAdjust}));
  PutInt32(contents, kPcb14LastMessageRead, door.callerRecord.lastMessageRead);
  return contents;
}

void ReadPcboard12(const std::string& irqToken, const std::string& addrToken) {
  ReadDropFileWith(ParsePcboard12, irqToken, addrToken);
}

void ReadPcboard14(const std::string& irqToken, const std::string& addrToken) {
  ReadDropFileWith(ParsePcboard14, irqToken, addrToken);
}

// Each writer runs its layout's builder inside the shared write-back frame.
void WritePcboard12() { WriteDropFileWith(BuildPcboard12); }
void WritePcboard14() { WriteDropFileWith(BuildPcboard14); }
