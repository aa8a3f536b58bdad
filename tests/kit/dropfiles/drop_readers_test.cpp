/*
 * Tests the drop-file readers for every layout the door knows: the PCBOARD.SYS records, DOOR.SYS,
 * CALLINFO.BBS, DORINFOx.DEF and DOOR32.SYS. Each ParseX function takes the file's contents, fills
 * the shared `door` state and returns "" or a message naming the problem. Each BuildX function
 * takes the contents and reports a problem through its second argument. Each ReadX function runs
 * the whole frame: it opens `door.dropFilePath`, parses it and starts the call, and is run under
 * RunUntilExit. A failed frame exits with 0, and the completed frames here return -1000. Because
 * the readers write into global state, most loops call ResetDoorState before each case.
 */
#include "kit/dropfiles/drop_readers.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <random>
#include <vector>

#include "driver/window_writer.h"
#include "kit/base/file_exists.h"
#include "kit/door/door_reset.h"
#include "kit/door/start_door.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/terminal/key_input.h"
#include "drop_support.h"

namespace {

using Reader = void (*)(const std::string&, const std::string&);

// Every line, the last included, gets a CRLF, which is how the BBS-written text layouts end their
// lines.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// A DOOR.SYS of 31 lines with some lines replaced.
std::string DoorSys(std::map<int, std::string> changes) {
  // The lines are in file order; the keys of `changes` are 1-based line numbers.
  std::vector<std::string> lines = {"COM1:", "2400", "8", "2", "N", "Y", "N", "Y", "N", "JOHN Q PUBLIC",
                                    "Springfield, IL", "555-1212", "555-1213", "SECRET", "100", "42",
                                    "03/01/07", "2700", "45", "GR", "24", "Y", "1", "3", "12/31/07", "17",
                                    "Z", "5", "12", "2048", "8192"};
  // Replacing lines in place keeps every other field where the reader expects it.
  for (auto& [n, text] : changes) lines[static_cast<std::size_t>(n - 1)] = text;
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// A CALLINFO.BBS of 29 lines with some lines replaced.
std::string Callinfo(std::map<int, std::string> changes) {
  // Defaults for the 29 lines; tests change single lines by their 1-based number.
  std::vector<std::string> lines = {"JANE DOE", "3", "Tulsa, OK", "50", "45", "COLOR", "PASSWORD", "112",
                                    "1", "09:59", "03/05/07", "1,4,7", "0", "0", "1024", "512",
                                    "918-555-0101", "03/01/07", "EXPERT", "Z", "LINE21", "77", "23", "0",
                                    "3", "9", "8", "REMOTE", "COM1"};
  // A change replaces a whole line, so a value with commas stays one line.
  for (auto& [n, text] : changes) lines[static_cast<std::size_t>(n - 1)] = text;
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

std::string Dorinfo(const std::string& port, const std::string& line5) {
  return Lines({"THE CHEAT BBS", "JO", "SYSOP", port, line5, "0", "JOHN", "PUBLIC", "Springfield, IL", "1",
                "100", "45"});
}

// Adds a view on the fake comm lines to the drop-file fixture.
class DropReaderTest : public DropFileTest {
 protected:
  // The line a drop file handed over for COM1, as the log names it; "" for
  // none.
  std::string HandedOver() {
    // Only the entry for port 1 is looked at; a missing entry reads as "", so "no hand-over" and
    // "empty word" compare the same.
    auto line = fake.lines.handedOver.find(1);
    return line == fake.lines.handedOver.end() ? "" : line->second.word;
  }
};

// --- The common frame ----------------------------------------------------

TEST_F(DropReaderTest, MissingDropFileEndsTheDoorBeforeTheCall) {
  // The DOOR32.SYS reader is not in this list; its missing-file path is covered further down.
  struct Case {
    Reader reader;
    const char* type;
  } cases[] = {{ReadPcboard12, "PCB121"},
               {ReadPcboard14, "PCB14"},
               {ReadDoorSys, "DOORSYS"},
               {ReadCallinfo, "WILDCAT"},
               {ReadDorinfo, "RBBS"}};
  // The windows are rebuilt for each case so the error line is drawn from the top-left cell of a
  // fresh screen.
  for (const auto& c : cases) {
    ResetDoorState();
    ResetWindows();
    DefineDoorWindows();
    door.bbsType = c.type;
    door.dropFilePath = "NOSUCH.SYS";
    EXPECT_EQ(RunUntilExit([&] { c.reader("", ""); }), 0) << c.type;
    std::string row;
    // Each video cell keeps the character in its low byte, so this rebuilds the first 30
    // characters of row 0, which is exactly the length of the message.
    for (int column = 0; column < 30; ++column) row += static_cast<char>(fake.video.CellAt(0, column) & 0xFF);
    EXPECT_EQ(row, "Could not find ( NOSUCH.SYS )!") << c.type;
    // The cell's high byte is the colour attribute the message was drawn with.
    EXPECT_EQ(fake.video.CellAt(0, 0) >> 8, 0x0C) << c.type;
    EXPECT_EQ(door.userName, "") << c.type;
    EXPECT_EQ(door.connectSpeed, 0) << c.type;
    EXPECT_EQ(door.endMinute, 0) << c.type;
    // Looking for the file must not create it.
    EXPECT_FALSE(FileIsThere("NOSUCH.SYS")) << c.type;
  }
}

// Anything that cannot be used as a drop file ends the door with exit code 0
// before a single field is taken from it.
TEST_F(DropReaderTest, UnusableDropFileEndsTheDoorCleanly) {
  ::mkdir("ADIR.SYS", 0755);
  // Each case is too short for its layout or cannot be read at all, so the reader stops before
  // taking a field.
  struct Case {
    Reader reader;
    const char* path;
    std::string contents;
  } cases[] = {
      {ReadPcboard14, "ADIR.SYS", ""},                                 // a directory
      {ReadPcboard14, "SHORT14.SYS", Pcb14Record().substr(0, 57)},     // shorter than its record
      {ReadPcboard12, "SHORT12.SYS", Pcb12Record().substr(0, 127)},
      {ReadPcboard12, "EMPTY.SYS", std::string()},
      {ReadDoorSys, "DOOR.SYS", Lines({"COM1:", "2400", "8", "1", "N", "Y"})},
      {ReadCallinfo, "CALLINFO.BBS", Lines({"JANE DOE", "3"})},
      {ReadDorinfo, "DORINFO1.DEF", Lines({"BBS", "JO", "SYSOP", "COM1", "2400 BAUD,N,8,1"})},
  };
  // The same `bbsType` is set for every case; the reader function chosen decides the layout.
  for (const auto& c : cases) {
    ResetDoorState();
    // ADIR.SYS was created as a directory above, so writing a file over it is skipped.
    if (std::string(c.path) != "ADIR.SYS") WriteFile(c.path, c.contents);
    door.dropFilePath = c.path;
    door.bbsType = "PCB121";
    // Exit code 0 with every call field still at zero shows the door ended before filling
    // anything.
    EXPECT_EQ(RunUntilExit([&] { c.reader("", ""); }), 0) << c.path;
    EXPECT_EQ(door.userName, "") << c.path;
    EXPECT_EQ(door.connectSpeed, 0) << c.path;
    EXPECT_EQ(door.timeLimit, 0) << c.path;
    EXPECT_EQ(door.endMinute, 0) << c.path;
  }
}

// The message names both the bytes found and the 128 the record needs.
TEST_F(DropReaderTest, ShortRecordIsReportedWithItsLength) {
  door.dropFilePath = "PCBOARD.SYS";
  EXPECT_EQ(ParsePcboard14(Pcb14Record().substr(0, 57)),
            "The drop file ( PCBOARD.SYS ) is too short: 57 of 128 bytes!");
  EXPECT_EQ(door.userName, "");
}

// A file read as a PCBOARD.SYS that is not one (a text DOOR.SYS under a name
// the door does not know) is refused before a field of it is taken: its name
// field would hold the password's line.
TEST_F(DropReaderTest, FileThatIsNoPcboardRecordIsRefused) {
  // The record holds four two-byte flag fields at offsets 0, 2, 4 and 6. Only the forms the BBS
  // writes are accepted.
  struct Case {
    const char* name;
    std::string contents;
    bool fits;
  } cases[] = {
      {"the BBS's own flags", Pcb14Record(), true},
      {"flags the door wrote back", [] { std::string r = Pcb14Record(); PutText(r, 0, "-10 0 -1"); return r; }(), true},
      {"a text DOOR.SYS", DoorSys({}) + DoorSys({}), false},
      {"a flag of 1", [] { std::string r = Pcb14Record(); PutText(r, 4, " 1"); return r; }(), false},
      {"a blank flag", [] { std::string r = Pcb14Record(); PutText(r, 6, "  "); return r; }(), false},
      {"a flag of 00", [] { std::string r = Pcb14Record(); PutText(r, 2, "00"); return r; }(), false},
      // Each of the four flag fields is checked, the first as well.
      {"a first flag of 1", [] { std::string r = Pcb14Record(); PutText(r, 0, " 1"); return r; }(), false},
      {"a first flag of 00", [] { std::string r = Pcb14Record(); PutText(r, 0, "00"); return r; }(), false},
  };
  // The same contents go through both record versions, so a single check has to guard each of
  // them.
  door.dropFilePath = "node1.drp";
  const std::string refused = "The drop file ( node1.drp ) does not fit the PCBOARD.SYS layout!";
  for (const auto& c : cases) {
    for (DropFileParser parse : {ParsePcboard12, ParsePcboard14}) {
      ResetDoorState();
      // ResetDoorState clears `dropFilePath`, so it is set again for the message.
      door.dropFilePath = "node1.drp";
      EXPECT_EQ(parse(c.contents), c.fits ? "" : refused) << c.name;
      if (!c.fits) {
        EXPECT_EQ(door.userName, "") << c.name;
        // The password is compared with a default-constructed field: a refused record must not
        // have copied a byte into it.
        EXPECT_EQ(door.callerRecord.password.Text(), decltype(door.callerRecord.password){}.Text()) << c.name;
      }
    }
    // A file that became something else during the call is not written over.
    for (DropFileBuilder build : {BuildPcboard12, BuildPcboard14}) {
      std::string problem;
      build(c.contents, problem);
      // The builders refuse exactly the cases the parsers refuse, with the same message.
      EXPECT_EQ(problem, c.fits ? "" : refused) << c.name;
    }
  }
}

// A CALLINFO.BBS under a DORINFO name: its line 7 is the password, which
// the DORINFO layout takes as the caller's first name.
TEST_F(DropReaderTest, FileThatIsNoDorinfoIsRefused) {
  door.dropFilePath = "dorinfo1.def";
  EXPECT_EQ(ParseDorinfo(Callinfo({})), "The drop file ( dorinfo1.def ) does not fit the DORINFOx.DEF layout!");
  EXPECT_EQ(door.userName, "");
  // Port lines in either letter case, with or without a colon, and COM0 for a local call are all
  // accepted.
  for (const char* port : {"COM1", "com2", "COM0", "COM1:"}) {
    ResetDoorState();
    EXPECT_EQ(ParseDorinfo(Dorinfo(port, "2400 BAUD,N,8,1")), "") << port;
  }
}

// The clock is set to 23:50:30 with a 45-minute limit, so the end minute is 23*60 + 50 + 45 =
// 1475, past 1440. It is not wrapped, so 20 minutes later, at 00:10:30, 1475 minus 1450 still
// leaves 25 minutes.
TEST_F(DropReaderTest, LocalCallFillsTheLineAndStartsTheClock) {
  fake.clock.Set(23, 50, 30);
  UseDropFile("DOOR.SYS", DoorSys({{1, "COM0:"}, {19, "45"}}));
  // The frame completes and returns -1000; the sysop name comes from the fixture's configuration.
  ASSERT_EQ(RunUntilExit([] { ReadDoorSys("", ""); }), -1000);
  EXPECT_EQ(door.sysopName, "Jo Sysop");
  EXPECT_EQ(door.connectSpeed, 1);
  EXPECT_EQ(door.timeLimit, 45);
  EXPECT_EQ(door.endMinute, 23 * 60 + 50 + 45);
  EXPECT_EQ(door.minutesLeft, 45);
  EXPECT_EQ(door.timeIn, "23:50");
  EXPECT_EQ(door.foreColour, 7);
  // Past midnight the caller's time goes on counting down.
  fake.clock.Advance(20 * 60);
  EXPECT_EQ(MinutesLeft(), 25);
}

TEST_F(DropReaderTest, LeftoverStateDoesNotLeakIntoDataBits) {
  door.dataBits = 7;
  UseDropFile("DOOR.SYS", DoorSys({{1, "COM0:"}, {3, "8"}}));
  ASSERT_EQ(RunUntilExit([] { ReadDoorSys("", ""); }), -1000);
  EXPECT_EQ(door.dataBits, 8);
}

// --- PCBOARD.SYS ---------------------------------------------------------

TEST_F(DropReaderTest, Pcboard14SpeedComesFromThePortThenTheConnection) {
  // Offsets 13 and 18 hold the port speed and the connection speed as text, and byte 125 holds the
  // port's digit.
  struct Case {
    const char* portSpeed;
    const char* connectSpeed;
    char portDigit;
    int32_t speed;
    float commPort;
  } cases[] = {
      {"38400", "14400", '1', 38400, 1},  // the port's own speed wins
      {"    0", "14400", '2', 14400, 2},  // no port speed: the connection's
      {"0    ", "9600 ", '1', 9600, 1},
      {"38400", "Local", '1', 1, 1},      // "L"ocal whatever the port says
      {"38400", "14400", '0', 1, 0},      // COM0: is local
      {"38400", "14400", ' ', 1, 0},      // COM : is local
  };
  // A port speed of zero, written either way, falls back to the connection speed. "Local" in the
  // connection field, or a port digit of '0' or a blank, gives speed 1 and port 0.
  for (const auto& c : cases) {
    ResetDoorState();
    std::string record = Pcb14Record();
    PutText(record, 13, c.portSpeed);
    PutText(record, 18, c.connectSpeed);
    record[125] = c.portDigit;
    ASSERT_EQ(ParsePcboard14(record), "");
    EXPECT_EQ(door.connectSpeed, c.speed) << c.portSpeed << "/" << c.connectSpeed << "/" << c.portDigit;
    EXPECT_EQ(door.commPort, c.commPort);
    // The port name is built from the raw digit, so a blank digit gives "COM :".
    EXPECT_EQ(door.portName, std::string("COM") + c.portDigit + ":");
  }
}

// The unchanged record first, then byte 11, which sets both the graphics mode and the data bits.
TEST_F(DropReaderTest, Pcboard14FieldsAndGraphics) {
  std::string record = Pcb14Record();
  ASSERT_EQ(ParsePcboard14(record), "");
  EXPECT_EQ(door.userName, "JOHN Q PUBLIC");
  EXPECT_EQ(door.firstName, "JOHN");
  EXPECT_EQ(door.displayOn, -1);
  EXPECT_EQ(door.printerOn, 0);
  EXPECT_EQ(door.pageBell, -1);
  EXPECT_EQ(door.callerAlarm, 0);
  EXPECT_EQ(door.callerRecord.password.Text(), "PASSWORD    ");
  EXPECT_EQ(door.callerRecord.byteLimit, 1024);
  EXPECT_EQ(door.timeLimit, 45);
  EXPECT_EQ(door.node, 3);
  EXPECT_EQ(door.callerRecord.lastMessageRead, 123456);
  EXPECT_EQ(door.graphicsMode, 1);
  EXPECT_EQ(door.dataBits, 8);

  // 'Y' gives graphics with 8 data bits, '7' gives no graphics with 7 data bits, and 'N' gives no
  // graphics with 8 data bits.
  struct Case {
    char graphics;
    float mode, dataBits;
  } cases[] = {{'Y', 1, 8}, {'7', 0, 7}, {'N', 0, 8}};
  for (const auto& c : cases) {
    ResetDoorState();
    record[11] = c.graphics;
    ASSERT_EQ(ParsePcboard14(record), "");
    EXPECT_EQ(door.graphicsMode, c.mode) << c.graphics;
    EXPECT_EQ(door.dataBits, c.dataBits) << c.graphics;
  }
}

// The two bytes at offset 8 give the sysop's next action. "N " sets `sysopNext`, "X " sets
// `exitAfterCall`, and blanks set neither; -1 marks the flag as set.
TEST_F(DropReaderTest, Pcboard12SysopFlagsSpeedAndPort) {
  struct Case {
    const char* sysopFlag;
    float next, exitAfter;
  } cases[] = {{"N ", -1, 0}, {"X ", 0, -1}, {"  ", 0, 0}};
  for (const auto& c : cases) {
    ResetDoorState();
    door.bbsType = "PCB121";
    std::string record = Pcb12Record();
    PutText(record, 8, c.sysopFlag);
    ASSERT_EQ(ParsePcboard12(record), "");
    EXPECT_EQ(door.sysopNext, c.next) << c.sysopFlag;
    EXPECT_EQ(door.exitAfterCall, c.exitAfter) << c.sysopFlag;
  }
  // These checks run on the last case's record, the one with the blank flag.
  EXPECT_EQ(door.connectSpeed, 2400);
  EXPECT_EQ(door.portName, "COM1:");
  EXPECT_EQ(door.commPort, 1);
  EXPECT_EQ(door.userName, "JOHN Q PUBLIC");
  EXPECT_EQ(door.firstName, "JOHN");
  EXPECT_EQ(door.graphicsMode, 1);
  EXPECT_EQ(door.timeLimit, 45);
  EXPECT_EQ(door.node, 0);

  // With "LOCL" at offset 10 the call is local (speed 1), yet the port stays COM2. The other type
  // name reads the port from elsewhere in the record.
  ResetDoorState();
  door.bbsType = "PCB122";
  std::string record = Pcb12Record();
  PutText(record, 10, "LOCL");
  PutText(record, 56, "N ");
  // A float of 1799 gives a limit of 29, which fits 1799 / 60 = 29.98 with the fraction dropped.
  PutFloat(record, 76, 1799.0f);
  ASSERT_EQ(ParsePcboard12(record), "");
  EXPECT_EQ(door.connectSpeed, 1);
  EXPECT_EQ(door.portName, "COM2:");
  EXPECT_EQ(door.commPort, 2);
  EXPECT_EQ(door.graphicsMode, 0);
  EXPECT_EQ(door.timeLimit, 29);
}

// The bits 0x7FC00000 written little-endian make a float that is not a number; the limit then
// falls back to 0.
TEST_F(DropReaderTest, Pcboard12GarbledTimeGivesNoTime) {
  std::string record = Pcb12Record();
  PutLittleEndian(record, 76, 0x7FC00000, 4);  // not a number
  ASSERT_EQ(ParsePcboard12(record), "");
  EXPECT_EQ(door.timeLimit, 0);
}

// The fixture's clock reads minute 600 here, so the end minute is 600 + 45.
TEST_F(DropReaderTest, LocalPcboard14GoesThroughTheWholeFrame) {
  std::string record = Pcb14Record();
  PutText(record, 18, "Local");
  UseDropFile("PCBOARD.SYS", record);
  ASSERT_EQ(RunUntilExit([] { ReadPcboard14("", ""); }), -1000);
  EXPECT_EQ(door.connectSpeed, 1);
  EXPECT_EQ(door.endMinute, 600 + 45);
  EXPECT_EQ(door.userName, "JOHN Q PUBLIC");
}

// --- DOOR.SYS ------------------------------------------------------------

TEST_F(DropReaderTest, DoorSysPortAndSpeed) {
  struct Case {
    const char* port;
    const char* speed;
    const char* locked;
    int32_t connectSpeed;
    float commPort;
  } cases[] = {
      {"COM0:", "2400", "N", 1, 0},     // local even though line 2 names a speed
      {"COM0:", "2400", "Y", 1, 0},
      {"COM2:", "2400", "Y", 19200, 2}, // a locked port runs at 19200
      {"COM2:", "14400", "N", 14400, 2},
      {"COM10:", "9600", "N", 9600, 10},
  };
  for (const auto& c : cases) {
    ResetDoorState();
    ASSERT_EQ(ParseDoorSys(DoorSys({{1, c.port}, {2, c.speed}, {5, c.locked}})), "");
    EXPECT_EQ(door.connectSpeed, c.connectSpeed) << c.port << " " << c.speed << " " << c.locked;
    EXPECT_EQ(door.commPort, c.commPort) << c.port;
  }
}

// Each DOOR.SYS line is read whole, so commas inside the city or the conference list do not move
// the later fields.
TEST_F(DropReaderTest, DoorSysEveryLineIsOneValue) {
  ASSERT_EQ(ParseDoorSys(DoorSys({{3, "7"},
                                  {11, "Springfield, Illinois, United States"},
                                  {20, "NG"},
                                  {23, "1,2,3,5,7,11"},
                                  {10, "  JOHN Q PUBLIC  "}})),
            "");
  const CallerRecord& r = door.callerRecord;
  EXPECT_EQ(door.userName, "JOHN Q PUBLIC");
  // The first name is cut after the first blank, keeping that blank. The name line's outer blanks
  // are trimmed first, giving "JOHN Q PUBLIC".
  EXPECT_EQ(door.firstName, "JOHN ");  // keeps the blank after the first word
  // The city field is 24 characters, so the longer line is cut at 24.
  EXPECT_EQ(r.city.Text(), "Springfield, Illinois, U");
  // Text fields are padded with blanks to their width: 12 characters of list plus 38 blanks make
  // 50.
  EXPECT_EQ(r.conferences.Text(), "1,2,3,5,7,11" + std::string(38, ' '));
  // The lines after the commas are still where the BBS put them.
  EXPECT_EQ(r.homePhone.Text(), "555-1212     ");
  EXPECT_EQ(r.dataPhone.Text(), "555-1213     ");
  EXPECT_EQ(r.password.Text(), "SECRET      ");
  EXPECT_EQ(r.securityLevel, 100);
  EXPECT_EQ(r.timesOn, 42);
  EXPECT_EQ(r.lastDateOn.Text(), "03/01/07            ");
  EXPECT_EQ(door.timeLimit, 45);
  EXPECT_EQ(door.graphicsMode, 0);
  EXPECT_EQ(r.pageLength, 24);
  EXPECT_EQ(r.expertFlag.Text(), "Y");
  EXPECT_EQ(r.conference, 3);
  EXPECT_EQ(r.expirationDate.Text(), "12/31/07  ");
  EXPECT_EQ(door.userRecordNumber, 17);
  EXPECT_EQ(r.protocol.Text(), "Z    ");
  EXPECT_EQ(r.uploads, 5);
  EXPECT_EQ(r.downloads, 12);
  EXPECT_EQ(r.downloadBytes, 2048);
  EXPECT_EQ(r.byteLimit, 8192);
  EXPECT_EQ(door.dataBits, 7);
  EXPECT_EQ(door.node, 2);
  EXPECT_EQ(door.displayOn, -1);
  EXPECT_EQ(door.printerOn, 0);
  EXPECT_EQ(door.pageBell, -1);
  EXPECT_EQ(door.callerAlarm, 0);
}

// With no blank in the name, the whole name is the first name.
TEST_F(DropReaderTest, DoorSysOneWordNameIsTheFirstName) {
  ASSERT_EQ(ParseDoorSys(DoorSys({{10, "SYSOP"}, {20, "GR"}})), "");
  EXPECT_EQ(door.firstName, "SYSOP");
  EXPECT_EQ(door.graphicsMode, 1);
}

// Numbers beyond a field's range are clamped to it: 99999999 becomes 32767, -99999 becomes -32768,
// and 1e30 becomes the largest 32-bit integer.
TEST_F(DropReaderTest, DoorSysNumbersTooLargeForTheirFieldsAreHeld) {
  ASSERT_EQ(ParseDoorSys(DoorSys({{16, "99999999"}, {21, "-99999"}, {2, "1e30"}})), "");
  EXPECT_EQ(door.callerRecord.timesOn, 32767);
  EXPECT_EQ(door.callerRecord.pageLength, -32768);
  EXPECT_EQ(door.connectSpeed, 2147483647);
}

// --- CALLINFO.BBS --------------------------------------------------------

TEST_F(DropReaderTest, CallinfoSpeedCodes) {
  struct Case {
    const char* code;
    int32_t speed;
  } cases[] = {{"0", 2400}, {"1", 300}, {"2", 1200}, {"3", 9600}, {"4", 19200}, {"5", 38400}, {"6", 0}, {"-1", 0}};
  for (const auto& c : cases) {
    ResetDoorState();
    ASSERT_EQ(ParseCallinfo(Callinfo({{2, c.code}})), "");
    EXPECT_EQ(door.connectSpeed, c.speed) << c.code;
  }
}

TEST_F(DropReaderTest, CallinfoFields) {
  ASSERT_EQ(ParseCallinfo(Callinfo({{3, "Tulsa, Oklahoma, United States"}, {27, "7"}, {19, "NOVICE"}})), "");
  const CallerRecord& r = door.callerRecord;
  EXPECT_EQ(door.userName, "JANE DOE");
  EXPECT_EQ(door.firstName, "JANE ");
  EXPECT_EQ(door.connectSpeed, 9600);
  EXPECT_EQ(r.city.Text(), "Tulsa, Oklahoma, United ");
  EXPECT_EQ(r.securityLevel, 50);
  EXPECT_EQ(door.timeLimit, 45);
  EXPECT_EQ(door.graphicsMode, 1);
  EXPECT_EQ(r.password.Text(), "PASSWORD    ");
  EXPECT_EQ(door.userRecordNumber, 112);
  EXPECT_EQ(r.callinfoLine9, 1);
  EXPECT_EQ(r.logonTime.Text(), "09:59");
  EXPECT_EQ(r.conferences.Text().substr(0, 6), "1,4,7 ");
  EXPECT_EQ(r.byteLimit, 1024);
  EXPECT_EQ(r.downloadBytes, 512);
  EXPECT_EQ(r.homePhone.Text(), "918-555-0101 ");
  EXPECT_EQ(r.lastDateOn.Text(), "03/01/07            ");
  EXPECT_EQ(r.expertFlag.Text(), "N");
  EXPECT_EQ(r.protocol.Text(), "Z    ");
  EXPECT_EQ(r.callinfoLine21.Text(), "LINE21    ");
  EXPECT_EQ(r.timesOn, 77);
  EXPECT_EQ(r.pageLength, 23);
  EXPECT_EQ(r.uploads, 3);
  EXPECT_EQ(r.downloads, 9);
  EXPECT_EQ(door.dataBits, 7);
  EXPECT_EQ(door.commPort, 1);
  EXPECT_EQ(door.node, 1);
  EXPECT_EQ(door.pageBell, 0);
}

TEST_F(DropReaderTest, CallinfoLocalLineMakesALocalCall) {
  UseDropFile("CALLINFO.BBS", Callinfo({{28, "LOCAL"}, {6, "MONO"}, {19, "EXPERT"}}));
  ASSERT_EQ(RunUntilExit([] { ReadCallinfo("", ""); }), -1000);
  EXPECT_EQ(door.connectSpeed, 1);
  EXPECT_EQ(door.graphicsMode, 0);
  EXPECT_EQ(door.dataBits, 8);
  EXPECT_EQ(door.callerRecord.expertFlag.Text(), "Y");
  // 645 is the fixture clock's minute 600 plus the 45-minute limit.
  EXPECT_EQ(door.endMinute, 645);
}

// The port line names its port by the number after "COM", and a DOS
// end-of-file mark stuck to the end of the file is not part of its last line.
TEST_F(DropReaderTest, CallinfoPortNumberAndEndMark) {
  std::string upToLine27 = Callinfo({});
  upToLine27.erase(upToLine27.find("REMOTE\r\n"));
  // The 0x1A end mark is ignored whether it sticks to the last line or follows the line end.
  struct Case {
    const char* name;
    std::string file;
    int32_t connectSpeed;
    float commPort;
  } cases[] = {
      {"COM10", Callinfo({{29, "COM10"}}), 9600, 10},
      {"COM1 and the mark", upToLine27 + "REMOTE\r\nCOM1\x1A", 9600, 1},
      {"COM2: and the mark after the line end", upToLine27 + "REMOTE\r\nCOM2:\r\n\x1A", 9600, 2},
      {"LOCAL and the mark", upToLine27 + "LOCAL\x1A", 1, 0},
      {"LOCAL, the mark and a line end", upToLine27 + "LOCAL\x1A\r\n", 1, 0},
  };
  for (const auto& c : cases) {
    ResetDoorState();
    ASSERT_EQ(ParseCallinfo(c.file), "") << c.name;
    EXPECT_EQ(door.connectSpeed, c.connectSpeed) << c.name;
    EXPECT_EQ(door.commPort, c.commPort) << c.name;
  }
}

// Lines read whole keep their quotes, commas and inner blanks.
TEST_F(DropReaderTest, CitiesReadWholeKeepTheirText) {
  // The city has quotes and a double blank; it is padded with blanks to the 24-character field.
  const std::string city = "\"Big\"  Town, ST";
  const std::string field = city + std::string(24 - city.size(), ' ');
  ASSERT_EQ(ParseDoorSys(DoorSys({{11, city}})), "");
  EXPECT_EQ(door.callerRecord.city.Text(), field);
  ResetDoorState();
  ASSERT_EQ(ParseCallinfo(Callinfo({{3, city}})), "");
  EXPECT_EQ(door.callerRecord.city.Text(), field);
  ResetDoorState();
  ASSERT_EQ(ParseDorinfo(Lines({"BBS", "JO", "SYSOP", "COM1", "0 BAUD,N,8,1", "0", "\"Big\"  Jo", "O'Neil",
                                city, "1", "100", "45"})),
            "");
  EXPECT_EQ(door.callerRecord.city.Text(), field);
  EXPECT_EQ(door.firstName, "\"Big\"  Jo");
  EXPECT_EQ(door.userName, "\"Big\"  Jo O'Neil");
}

// --- DORINFOx.DEF --------------------------------------------------------

TEST_F(DropReaderTest, DorinfoSpeedLine) {
  // The speed is the text before the first blank and the data bits the third comma field. A speed
  // of 0 means a local call, and a missing data-bits field leaves 8.
  struct Case {
    const char* line;
    int32_t speed;
    float dataBits;
  } cases[] = {
      {"0 BAUD,N,8,1", 1, 8},       // speed 0 is a local call
      {"9600 BAUD,E,7,1", 9600, 7},
      {"2400 BAUD,N,8,1", 2400, 8},
      {"38400 BAUD,N,8,1", 38400, 8},
      {"19200", 19200, 8},          // no blank: the whole line is the speed
      {"0", 1, 8},
      {"2400 BAUD", 2400, 8},       // cut short before the data bits
  };
  // Each case uses the COM2 port line, so the port must stay 2 whatever the speed line holds.
  for (const auto& c : cases) {
    ResetDoorState();
    ASSERT_EQ(ParseDorinfo(Dorinfo("COM2", c.line)), "");
    EXPECT_EQ(door.connectSpeed, c.speed) << c.line;
    EXPECT_EQ(door.dataBits, c.dataBits) << c.line;
    EXPECT_EQ(door.commPort, 2) << c.line;
  }
}

TEST_F(DropReaderTest, DorinfoFields) {
  UseDropFile("DORINFO1.DEF", Lines({"THE CHEAT BBS", "JO", "SYSOP", "COM1", "0 BAUD,N,8,1", "0", "JOHN",
                                     "PUBLIC", "Springfield, Illinois, United States", "2", "100", "45"}));
  ASSERT_EQ(RunUntilExit([] { ReadDorinfo("", ""); }), -1000);
  EXPECT_EQ(door.firstName, "JOHN");
  EXPECT_EQ(door.lastName, "PUBLIC");
  EXPECT_EQ(door.userName, "JOHN PUBLIC");
  EXPECT_EQ(door.callerRecord.city.Text(), "Springfield, Illinois, U");
  EXPECT_EQ(door.graphicsMode, 2);
  EXPECT_EQ(door.callerRecord.securityLevel, 100);
  EXPECT_EQ(door.timeLimit, 45);
  EXPECT_EQ(door.connectSpeed, 1);
  EXPECT_EQ(door.node, 1);
  EXPECT_EQ(door.endMinute, 645);
}

// --- Garbled files ------------------------------------------------------

// Whatever a broken BBS or a damaged disk leaves, every parse and build step
// answers without reading or writing outside what it was given.
// --- DOOR32.SYS ----------------------------------------------------------

// A DOOR32.SYS of 11 lines with some lines replaced (LF line ends, as Linux
// BBS packages write them).
std::string Door32(std::map<int, std::string> changes) {
  // The lines, in order: line type (2 telnet), descriptor, rate, BBS name, user record, real name,
  // handle, security, minutes, emulation and node.
  std::vector<std::string> lines = {"2", "7", "115200", "Mystic 1.12 A48", "17", "John Q Public", "Johnny", "100",
                                    "45", "1", "3"};
  // Keys are 1-based line numbers, as in the other builders.
  for (auto& [n, text] : changes) lines[static_cast<std::size_t>(n - 1)] = text;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Type 2 hands over "telnet:<descriptor>" and type 1 "fd:<descriptor>"; type 0 is local and hands
// over nothing. A rate of 0, or one that is not a number, gives 38400.
TEST_F(DropReaderTest, Door32LineKinds) {
  struct Case {
    std::map<int, std::string> changes;
    int32_t connectSpeed;
    float commPort;
    std::string handOver;
  } cases[] = {
      {{}, 115200, 1, "telnet:7"},                       // the BBS's telnet socket
      {{{1, "1"}, {2, "5"}, {3, "19200"}}, 19200, 1, "fd:5"},  // a serial line it opened
      {{{1, "0"}, {2, "0"}}, 1, 0, ""},                  // a local call
      {{{1, " 0 "}, {2, "12"}}, 1, 0, ""},               // blanks around the numbers
      {{{3, "0"}}, 38400, 1, "telnet:7"},                // no rate given: the usual one
      {{{3, "fast"}}, 38400, 1, "telnet:7"},
  };
  for (const auto& c : cases) {
    ResetDoorState();
    // A stale hand-over is planted so the local cases prove that a parse clears it.
    fake.lines.handedOver[1].word = "left over";
    std::string contents = Door32(c.changes);
    ASSERT_EQ(ParseDoor32(contents), "") << contents;
    EXPECT_EQ(door.connectSpeed, c.connectSpeed) << contents;
    EXPECT_EQ(door.commPort, c.commPort) << contents;
    EXPECT_EQ(HandedOver(), c.handOver) << contents;
    // DOOR32.SYS has no data-bits line, so every call runs with 8.
    EXPECT_EQ(door.dataBits, 8);
  }
}

TEST_F(DropReaderTest, Door32CallerFields) {
  ASSERT_EQ(ParseDoor32(Door32({})), "");
  EXPECT_EQ(door.userName, "John Q Public");
  EXPECT_EQ(door.firstName, "John");
  // The real name is split at its first blank: "John" and "Q Public".
  EXPECT_EQ(door.lastName, "Q Public");
  EXPECT_EQ(door.userRecordNumber, 17);
  EXPECT_EQ(door.callerRecord.securityLevel, 100);
  EXPECT_EQ(door.timeLimit, 45);
  EXPECT_EQ(door.graphicsMode, 1);
  EXPECT_EQ(door.node, 3);
  // Nothing the file does not hold is made up.
  EXPECT_EQ(door.callerRecord.password.Text(), std::string(12, '\0'));

  // A BBS that keeps no real name gives the handle.
  ResetDoorState();
  ASSERT_EQ(ParseDoor32(Door32({{6, ""}, {7, "Neon"}})), "");
  EXPECT_EQ(door.userName, "Neon");
  EXPECT_EQ(door.firstName, "Neon");
  EXPECT_EQ(door.lastName, "");
}

// Emulations 3 and 4 read as graphics mode 1. Anything outside 0 to 4, including text and an empty
// line, gives 0.
TEST_F(DropReaderTest, Door32Emulations) {
  struct Case {
    const char* line;
    float graphicsMode;
  } cases[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 1}, {"4", 1}, {"5", 0}, {"-1", 0}, {"ANSI", 0}, {"", 0}};
  for (const auto& c : cases) {
    ResetDoorState();
    ASSERT_EQ(ParseDoor32(Door32({{10, c.line}})), "") << c.line;
    EXPECT_EQ(door.graphicsMode, c.graphicsMode) << c.line;
  }
}

// Every LF is turned into CRLF and a DOS end mark is added; the parse must read the same node and
// line.
TEST_F(DropReaderTest, Door32CrLfAndEndMarkAreLineEnds) {
  std::string contents = Door32({});
  std::string dos;
  for (char c : contents) dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ASSERT_EQ(ParseDoor32(dos + "\x1A"), "");
  EXPECT_EQ(door.node, 3);
  EXPECT_EQ(HandedOver(), "telnet:7");
}

// The door state is not reset between these cases, so each refused file must leave the user name,
// hand-over and speed untouched.
TEST_F(DropReaderTest, Door32ThatCannotBeUsedIsNamedAndLeavesTheStateAlone) {
  door.dropFilePath = "/bbs/node1/door32.sys";
  // Short files report lines found against the 11 needed. The line type must be 0, 1 or 2, and the
  // descriptor a whole non-negative number small enough to fit.
  struct Case {
    std::string contents;
    std::string message;
  } cases[] = {
      {"2\n7\n115200\n", "The drop file ( /bbs/node1/door32.sys ) is too short: 3 of 11 lines!"},
      {"", "The drop file ( /bbs/node1/door32.sys ) is too short: 0 of 11 lines!"},
      {Door32({}).substr(0, Door32({}).rfind("3\n")), "The drop file ( /bbs/node1/door32.sys ) is too short: 10 of 11 lines!"},
      {Door32({{1, "telnet"}}),
       "The drop file ( /bbs/node1/door32.sys ) names no known line type on line 1: \"telnet\" (0 local, 1 serial, 2 telnet)!"},
      {Door32({{1, "3"}}),
       "The drop file ( /bbs/node1/door32.sys ) names no known line type on line 1: \"3\" (0 local, 1 serial, 2 telnet)!"},
      {Door32({{1, "-2"}}),
       "The drop file ( /bbs/node1/door32.sys ) names no known line type on line 1: \"-2\" (0 local, 1 serial, 2 telnet)!"},
      {Door32({{2, "socket"}}), "The drop file ( /bbs/node1/door32.sys ) names no descriptor on line 2: \"socket\"!"},
      {Door32({{2, ""}}), "The drop file ( /bbs/node1/door32.sys ) names no descriptor on line 2: \"\"!"},
      {Door32({{2, "-1"}}), "The drop file ( /bbs/node1/door32.sys ) names no descriptor on line 2: \"-1\"!"},
      {Door32({{2, "7x"}}), "The drop file ( /bbs/node1/door32.sys ) names no descriptor on line 2: \"7x\"!"},
      {Door32({{2, "99999999999"}}),
       "The drop file ( /bbs/node1/door32.sys ) names no descriptor on line 2: \"99999999999\"!"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseDoor32(c.contents), c.message) << c.contents;
    EXPECT_EQ(door.userName, "") << c.contents;
    EXPECT_EQ(HandedOver(), "") << c.contents;
    EXPECT_EQ(door.connectSpeed, 0) << c.contents;
  }
}

// Through the whole frame: a remote DOOR32.SYS names the line before the
// port opens; an unusable one ends the door before the port is touched.
TEST_F(DropReaderTest, Door32GoesThroughTheFrame) {
  // A local file goes through the whole frame and ends at minute 600 + 45.
  UseDropFile("DOOR32.SYS", Door32({{1, "0"}}));
  ASSERT_EQ(RunUntilExit([] { ReadDoor32("", ""); }), -1000);
  EXPECT_EQ(door.connectSpeed, 1);
  EXPECT_EQ(door.endMinute, 10 * 60 + 45);
  EXPECT_EQ(door.foreColour, 7);
  EXPECT_EQ(door.sysopName, "Jo Sysop");

  ResetDoorState();
  // A one-line file ends the door with code 0 and logs the problem.
  UseDropFile("DOOR32.SYS", "2\n");
  EXPECT_EQ(RunUntilExit([] { ReadDoor32("", ""); }), 0);
  EXPECT_EQ(door.endMinute, 0);
  EXPECT_NE(ReadFile("hintora.log").find("is too short: 1 of 11 lines!"), std::string::npos);
}

// For each of 400 rounds, random contents up to 399 bytes long are made. A quarter of the bytes
// are any value; the rest come from characters the layouts use.
TEST_F(DropReaderTest, GarbledFilesNeverCrash) {
  DropFileParser parsers[] = {ParsePcboard12, ParsePcboard14, ParseDoorSys, ParseCallinfo, ParseDorinfo};
  DropFileBuilder builders[] = {BuildPcboard12, BuildPcboard14, BuildDoorSys, BuildCallinfo, BuildDorinfo};
  const std::string likely = "0123456789 -.,\"\r\n\x1A" "LYNXCOMGR7BAUD";
  // A fixed seed makes every run use the same contents, so a failure can be repeated.
  std::mt19937 random(20070305);
  for (int round = 0; round < 400; ++round) {
    std::size_t length = random() % 400;
    std::string contents;
    for (std::size_t i = 0; i < length; ++i)
      contents += random() % 4 == 0 ? static_cast<char>(random() % 256) : likely[random() % likely.size()];
    for (std::size_t k = 0; k < std::size(parsers); ++k) {
      ResetDoorState();
      parsers[k](contents);
      std::string problem;
      std::string built = builders[k](contents, problem);
      // The first two builders are the PCBOARD.SYS ones. When they accept a record they rewrite it
      // in place, so the size must not change.
      if (k < 2 && problem.empty()) {
        EXPECT_EQ(built.size(), contents.size());
      }
    }
    ResetDoorState();
    // Clearing the hand-overs ties the check below to this round's parse alone.
    fake.lines.handedOver.clear();
    std::string problem = ParseDoor32(contents);
    if (!problem.empty()) {
      // A DOOR32.SYS that is refused must not have handed over a line.
      EXPECT_EQ(HandedOver(), "");
    }
  }
}

}  // namespace
