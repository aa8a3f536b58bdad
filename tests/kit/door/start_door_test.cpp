#include "kit/door/start_door.h"

#include <sys/stat.h>

#include "driver/dos_services.h"
#include "kit/base/door_state.h"
#include "kit/base/file_exists.h"
#include "kit/base/sysop_log.h"
#include "kit/base/text_file.h"
#include "kit/door/door_reset.h"
#include "kit/terminal/output.h"
#include "support/door_fixture.h"

namespace {

class StartDoorTest : public DoorTest {
 protected:
  // Runs StartDoor on a command line; the hand-over then ends the run.
  int Start(const std::vector<std::string>& args) {
    SetCommandLine(args);
    return RunUntilExit([] { StartDoor(); });
  }
};

TEST_F(StartDoorTest, NoConfigurationFileGiven) {
  EXPECT_EQ(Start({}), 0);
  ASSERT_EQ(fake.console.written.size(), 3u);
  EXPECT_EQ(fake.console.written[0].text, "No configuration file given!\n");
  EXPECT_EQ(fake.console.written[0].foreground, 12);
  EXPECT_EQ(fake.console.written[1].text, "Example: DOOR DOORCONF.CFG        (for local or remote use)\n");
  EXPECT_EQ(fake.console.written[1].foreground, 14);
  EXPECT_EQ(fake.console.written[2].text, "         DOOR DOORCONF.CFG LOCAL  (for local mode use)\n");
}

TEST_F(StartDoorTest, LocalAsTheFirstWordFails) {
  for (auto args : {std::vector<std::string>{"local"}, std::vector<std::string>{"LOCAL", "DOOR.CFG"}}) {
    fake.console.written.clear();
    EXPECT_EQ(Start(args), 0);
    ASSERT_EQ(fake.console.written.size(), 3u);
    EXPECT_EQ(fake.console.written[0].text, "Must still include a configuration file for local mode use!\n");
  }
}

// The screen names the file upper-cased, as DOS did; the log, as written.
TEST_F(StartDoorTest, MissingConfigurationFileIsNamedUpperCased) {
  EXPECT_EQ(Start({"nosuch.cfg"}), 0);
  ASSERT_EQ(fake.console.written.size(), 1u);
  EXPECT_EQ(fake.console.written[0].text, "Configuration file ( NOSUCH.CFG ) not found!\n");
  EXPECT_EQ(fake.console.written[0].foreground, 12);
  EXPECT_NE(ReadFile(kDefaultSysopLog).find(" node 0: Start-up failed: Configuration file ( nosuch.cfg ) not found!\n"),
            std::string::npos);
}

TEST_F(StartDoorTest, ShortConfigurationFileNamesTheMissingLine) {
  WriteFile("door.cfg", "C:\\BBS\\DOOR.SYS\r\nMy BBS\r\n");
  EXPECT_EQ(Start({"door.cfg", "local"}), 0);
  EXPECT_NE(fake.console.AllText().find("DOOR.CFG"), std::string::npos);
  EXPECT_NE(fake.console.AllText().find("line 3"), std::string::npos);
}

TEST_F(StartDoorTest, ReadsTheFourLinesAndLeavesTheFileOpenAtTheFifth) {
  WriteFile("door.cfg", "/bbs/PCBOARD.SYS\r\nThe BBS, Inc\r\nJo\r\nSysop\r\n/net/\r\n");
  Start({"door.cfg"});
  EXPECT_EQ(door.dropFilePath, "/bbs/PCBOARD.SYS");
  EXPECT_EQ(door.boardName, "The BBS, Inc");
  EXPECT_EQ(door.sysopFirstName, "Jo");
  EXPECT_EQ(door.sysopLastName, "Sysop");
  EXPECT_EQ(door.bbsType, "PCB14");
  ASSERT_NE(doorConfig.reader, nullptr);
  std::string next;
  ASSERT_TRUE(doorConfig.reader->ReadLine(next));
  EXPECT_EQ(next, "/net/");
  EXPECT_EQ(door.inputColour, 11);
  EXPECT_EQ(door.allowedKeys.size(), 255u);
  EXPECT_EQ(door.allowedKeys.front(), '\x01');
  EXPECT_EQ(door.inactivitySeconds, 300);
  EXPECT_EQ(door.callerRecord.logonTime.Text(), "12:00");
}

// A DOS end-of-file mark at the end of the configuration file is neither a
// line nor an item.
TEST_F(StartDoorTest, EndMarkOfTheConfigurationFileIsNoItem) {
  WriteFile("door.cfg", "/bbs/PCBOARD.SYS\r\nThe BBS\r\nJo\r\nSysop\x1A");
  Start({"door.cfg"});
  EXPECT_EQ(door.sysopLastName, "Sysop");
  ResetDoorState();
  WriteFile("door.cfg", "/bbs/PCBOARD.SYS\r\nThe BBS\r\nJo\r\nSysop\r\n/net/\r\n\x1A");
  Start({"door.cfg"});
  ASSERT_NE(doorConfig.reader, nullptr);
  std::string line;
  ASSERT_TRUE(doorConfig.reader->ReadLine(line));
  EXPECT_EQ(line, "/net/");
  EXPECT_FALSE(doorConfig.reader->ReadLine(line)) << line;
  double number = 0;
  EXPECT_FALSE(doorConfig.reader->ReadNumberItem(number));
}

// DOS names have no letter case: a BBS on Linux often writes door.sys or
// Dorinfo1.def, and each must be read in its own layout.
TEST_F(StartDoorTest, DropFileNameChoosesTheKindInAnyLetterCase) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {{"C:\\BBS\\PCBOARD.SYS", "PCB14"},   {"C:\\BBS\\DOOR.SYS", "DOORSYS"},
               {"c:\\bbs\\door.sys", "DOORSYS"},    {"/bbs/CALLINFO.BBS", "WILDCAT"},
               {"/bbs/DORINFO1.DEF", "RBBS"},       {"/bbs/whatever", "PCB14"},
               {"/bbs/DOOR32.SYS", "DOOR32"},       {"/bbs/node2/door32.sys", "DOOR32"},
               {"C:\\BBS\\Door32.Sys", "DOOR32"}, {"/bbs/MYDOOR.SYS", "DOORSYS"},
               {"/bbs/DORINFO/door32.sys", "DOOR32"}, {"/bbs/pcboard.sys", "PCB14"},
               {"/bbs/node1/Door.Sys", "DOORSYS"},  {"/bbs/callinfo.bbs", "WILDCAT"},
               {"/bbs/CallInfo.Bbs", "WILDCAT"},    {"/bbs/dorinfo1.def", "RBBS"},
               {"/bbs/DorInfo3.Def", "RBBS"},       {"/bbs/node1.drp", "PCB14"},
               // a directory named like a kind picks nothing
               {"/bbs/dorinfo/door.sys", "DOORSYS"}, {"/bbs/DORINFO/DOOR.SYS", "DOORSYS"},
               {"C:\\DORINFO\\CALLINFO.BBS", "WILDCAT"}};
  for (const auto& c : cases) {
    ResetDoorState();
    WriteFile("door.cfg", std::string(c.path) + "\r\nB\r\nS\r\nL\r\n");
    Start({"door.cfg"});
    EXPECT_EQ(door.bbsType, c.type) << c.path;
  }
}

TEST_F(StartDoorTest, TypeWordsOverrideTheFileNameInTheirFixedOrder) {
  WriteFile("door.cfg", "/bbs/PCBOARD.SYS\r\nB\r\nS\r\nL\r\n");
  // A configuration file that is not there stops the start before any
  // line or word is taken.
  EXPECT_EQ(Start({"doorconf.cfg"}), 0);
  EXPECT_EQ(door.bbsType, "PCB14");
  EXPECT_EQ(door.dropFilePath, "");
  EXPECT_EQ(doorConfig.reader, nullptr);
  Start({"door.cfg", "local"});
  EXPECT_EQ(door.bbsType, "LOCAL");
  ResetDoorState();
  Start({"door.cfg", "LOCAL", "DOORSYS"});
  EXPECT_EQ(door.bbsType, "DOORSYS");
  ResetDoorState();
  Start({"door.cfg", "wildcat", "rbbs"});
  EXPECT_EQ(door.bbsType, "WILDCAT");
}

// One configuration file for every node: the BBS names the node's drop file
// (and node) on the command line; the path keeps its letter case while the
// other words are still read upper-cased.
TEST_F(StartDoorTest, DropAndNodeWordsOverrideTheConfiguration) {
  WriteFile("door.cfg", "DOOR32.SYS\r\nB\r\nS\r\nL\r\n");
  ::mkdir("Node7", 0755);
  WriteFile("Node7/Door32.Sys", "0\n0\n0\nBBS\n1\nJane Roe\nJ\n10\n30\n1\n7\n");
  Start({"door.cfg", "drop=Node7/Door32.Sys", "network"});
  EXPECT_EQ(door.dropFilePath, "Node7/Door32.Sys");
  EXPECT_EQ(door.bbsType, "DOOR32");
  EXPECT_EQ(door.userName, "Jane Roe");
  EXPECT_EQ(door.node, 7);
  EXPECT_EQ(door.network, 1);

  // NODE= wins over the drop file's node, and a type word over the name.
  ::mkdir("node 9", 0755);
  WriteFile("node 9/DORINFO1.DEF", "BBS\nJO\nSYSOP\nCOM0\n0 BAUD,N,8,1\n0\nJANE\nROE\nTOWN\n1\n10\n30\n");
  ResetDoorState();
  Start({"DOOR.CFG", "Local", "DROP=node 9/DORINFO1.DEF", "RBBS", "NODE=9"});
  EXPECT_EQ(door.dropFilePath, "node 9/DORINFO1.DEF");
  EXPECT_EQ(door.bbsType, "RBBS");
  EXPECT_EQ(door.userName, "JANE ROE");
  EXPECT_EQ(door.node, 9);

  // Without the words, line 1 of the configuration file counts again.
  ResetDoorState();
  Start({"door.cfg"});
  EXPECT_EQ(door.dropFilePath, "DOOR32.SYS");
  EXPECT_EQ(door.node, 0);
}

TEST_F(StartDoorTest, LogWordNamesTheLogAndKeepsItsCase) {
  WriteFile("door.cfg", "Missing/DOOR32.SYS\r\nB\r\nS\r\nL\r\n");
  ::mkdir("Logs", 0755);
  EXPECT_EQ(Start({"door.cfg", "LOG=Logs/Node1.log", "NODE=4"}), 0);
  std::string log = ReadFile("Logs/Node1.log");
  EXPECT_NE(log.find(" node 4: Start-up failed: Could not read ( Missing/DOOR32.SYS )!\n"), std::string::npos) << log;
  EXPECT_FALSE(FileIsThere("hintora.log"));
  ResetDoorState();
  EXPECT_EQ(Start({"door.cfg", "log=none"}), 0);
  ResetDoorState();
  EXPECT_EQ(Start({"door.cfg", "LOG="}), 0);
  EXPECT_EQ(ReadFile("Logs/Node1.log"), log);
  EXPECT_FALSE(FileIsThere("hintora.log"));
  SetSysopLogPath(kDefaultSysopLog);
}

// NODE= names the node even in a failure logged before the configuration
// or the drop file is read, and wins over a drop file's own node number.
TEST_F(StartDoorTest, NodeWordNamesTheNodeInTheEarliestLogLine) {
  EXPECT_EQ(Start({"NODE=7"}), 0);
  EXPECT_NE(ReadFile(kDefaultSysopLog).find(" node 7: Start-up failed: No configuration file given!\n"),
            std::string::npos)
      << ReadFile(kDefaultSysopLog);
  ResetDoorState();
  WriteFile("door.cfg", "DOOR32.SYS\r\nB\r\nS\r\nL\r\n");
  WriteFile("DOOR32.SYS", "0\r\n0\r\n0\r\nBBS\r\n1\r\nJo\r\nJ\r\n1\r\n60\r\n1\r\n3\r\n");
  Start({"door.cfg", "NODE=8"});
  EXPECT_NE(ReadFile(kDefaultSysopLog).find(" node 8: Call started: Jo"), std::string::npos)
      << ReadFile(kDefaultSysopLog);
  // A remote call whose line does not open: the drop file's own node
  // number (3) is read by then, and the word still wins.
  ResetDoorState();
  WriteFile("DOOR32.SYS", "1\r\n5\r\n0\r\nBBS\r\n1\r\nJo\r\nJ\r\n1\r\n60\r\n1\r\n3\r\n");
  EXPECT_EQ(Start({"door.cfg", "NODE=8"}), 0);
  EXPECT_NE(ReadFile(kDefaultSysopLog).find(" node 8: Start-up failed: Error -9 opening comm port"), std::string::npos)
      << ReadFile(kDefaultSysopLog);
  ResetDoorState();
  EXPECT_EQ(Start({}), 0);  // without the word, the node is the drop file's again
  EXPECT_NE(ReadFile(kDefaultSysopLog).find(" node 0: Start-up failed: No configuration file given!\n"),
            std::string::npos);
}

struct ToldFailure {
  std::string name;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> files;  // "/" at the end of a name: a directory
  std::string told;  // the line outside the call, and the log's after its stamp
};

void PrintTo(const ToldFailure& c, std::ostream* out) { *out << c.name; }

class FailedStarts : public DoorTest, public ::testing::WithParamInterface<ToldFailure> {};

// Every start that fails is told once outside the call, as a fault, for a
// sysop who does not watch the door's screen: naming its node and the
// configuration file as the sysop wrote it, in the words of the log's line.
// The start is never reported over.
TEST_P(FailedStarts, AreToldOnceAsAFault) {
  const ToldFailure& c = GetParam();
  for (const auto& [name, contents] : c.files) {
    if (name.back() == '/') ::mkdir(name.substr(0, name.size() - 1).c_str(), 0755);
    else WriteFile(name, contents);
  }
  SetCommandLine(c.args);
  EXPECT_EQ(RunUntilExit([] { StartDoor(); }), 0);
  ASSERT_EQ(fake.console.told.size(), 1u);
  EXPECT_EQ(fake.console.told[0].text, c.told);
  EXPECT_EQ(fake.console.told[0].weight, SysopNotice::kFault);
  std::string log = ReadFile(kDefaultSysopLog);
  EXPECT_NE(log.find(" " + c.told + "\n"), std::string::npos) << log;
  EXPECT_EQ(fake.process.startsReported, 0);
  SetSysopLogNode(-1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStarts,
    ::testing::Values(
        ToldFailure{"NoName", {}, {}, "node 0: Start-up failed: No configuration file given!"},
        ToldFailure{"MissingInLowerCase", {"etc/Door.cfg", "NODE=3"}, {{"etc/", ""}},
                    "node 3: Start-up failed: Configuration file ( etc/Door.cfg ) not found!"},
        ToldFailure{"NotARegularFile", {"door.cfg"}, {{"door.cfg/", ""}},
                    "node 0: Start-up failed: Configuration file ( door.cfg ) could not be read (not a regular file)!"},
        ToldFailure{"Short", {"Door.Cfg", "NODE=12"}, {{"door.cfg", "DOOR.SYS\r\nBBS\r\n"}},
                    "node 12: Start-up failed: Configuration file ( Door.Cfg ) ends at line 2: line 3 must hold the "
                    "sysop's first name!"},
        ToldFailure{"DropFileInAMissingDirectory", {"door.cfg", "NODE=2"},
                    {{"door.cfg", "nosuch/DOOR.SYS\r\nB\r\nS\r\nL\r\n"}},
                    "node 2: Start-up failed: Could not read ( nosuch/DOOR.SYS )!"}),
    [](const auto& info) { return info.param.name; });

struct LoggedText {
  std::string text;
  std::string shown;
};

class SysopLogText : public ::testing::TestWithParam<LoggedText> {};

// A terminal escape from a name or a file name is shown, never sent: a sysop
// who follows the log in a terminal keeps the terminal's title and screen.
TEST_P(SysopLogText, ControlCharactersAreShownNeverSent) {
  EXPECT_EQ(VisibleLogText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, SysopLogText,
    ::testing::Values(LoggedText{"Jo Caller", "Jo Caller"},
                      LoggedText{"\x1b]0;owned\a\x1b[2J", "^[]0;owned^G^[[2J"},
                      LoggedText{"two\nlines\r", "two lines "},
                      LoggedText{std::string("nul\0tab\tdel\x7f", 12), "nul^@tab^Idel^?"},
                      // Bytes from 128 up are their PC characters in
                      // UTF-8: never a C1 control (0x9B is a CSI) nor a
                      // direction mark (the bytes of U+202E, three PC
                      // characters).
                      LoggedText{"\x1f\x80\xff", "^_\u00c7\u00a0"},
                      LoggedText{"\xc2\x9b" "2J\x9b\xe2\x80\xae", "\u252c\u00a22J\u00a2\u0393\u00c7\u00ab"}),
    [](const ::testing::TestParamInfo<LoggedText>& info) { return "Case" + std::to_string(info.index); });

TEST_F(StartDoorTest, AnsiClearWordIsAnOptionWord) {
  TakeOptionWords("DOORSYS");
  EXPECT_FALSE(ClearWithEscapes());
  TakeOptionWords("DOORSYS ANSICLEAR NETWORK");
  EXPECT_TRUE(ClearWithEscapes());
  EXPECT_EQ(door.network, 1);
  EXPECT_EQ(door.bbsType, "DOORSYS");
}

TEST_F(StartDoorTest, PortWordsAreTakenWhole) {
  PortWords w = TakeOptionWords("IRQ=5");
  EXPECT_EQ(w.irqToken, "IRQ=5");
  EXPECT_EQ(w.addrToken, "");
  w = TakeOptionWords("DOORSYS IRQ=5 ADDR=&H2E8 LOCKED:38400");
  EXPECT_EQ(w.irqToken, "IRQ=5");
  EXPECT_EQ(w.addrToken, "ADDR=&H2E8");
  EXPECT_EQ(door.lockedBaud, 38400);
  EXPECT_EQ(door.bbsType, "DOORSYS");
  TakeOptionWords("LOCKED:");
  EXPECT_EQ(door.lockedBaud, 0);
  TakeOptionWords("");
  EXPECT_EQ(door.lockedBaud, 0);
}

TEST_F(StartDoorTest, SharingAndTheNetworkWord) {
  TakeOptionWords("");
  EXPECT_EQ(door.network, 0);
  EXPECT_TRUE(fake.dos.retryCalls.empty());
  TakeOptionWords("NETWORK");
  EXPECT_EQ(door.network, 1);
  EXPECT_TRUE(fake.dos.retryCalls.empty());
  fake.dos.shareAnswers = true;
  TakeOptionWords("");
  EXPECT_EQ(door.network, 1);
  ASSERT_EQ(fake.dos.retryCalls.size(), 1u);
  EXPECT_EQ(fake.dos.retryCalls[0], std::make_pair(5, 2));
  fake.dos.version = 2;  // DOS 2 is never asked
  TakeOptionWords("");
  EXPECT_EQ(door.network, 0);
}

TEST_F(StartDoorTest, FileExistsAsDosAnswersIt) {
  WriteFile("here.txt", "x");
  ::mkdir("adir", 0755);
  EXPECT_EQ(FileExists("here.txt"), -1);
  EXPECT_EQ(FileExists("HERE.TXT"), -1);  // letter case is ignored, as on DOS
  EXPECT_EQ(FileExists("adir"), -1);
  EXPECT_EQ(FileExists("gone.txt"), 0);
  EXPECT_EQ(FileExists("nodir/gone.txt"), -1);  // DOS answers 3: counted as found
  EXPECT_EQ(FileExists("ADIR/gone.txt"), 0);    // its directory is there, in other letters
  EXPECT_FALSE(FileIsThere("nodir/gone.txt"));
  EXPECT_FALSE(FileIsThere("adir"));
  EXPECT_TRUE(FileIsThere("here.txt"));
}

TEST(MakeAttribute, BuildsThePcAttribute) {
  EXPECT_EQ(MakeAttribute(7, 0), 7);
  EXPECT_EQ(MakeAttribute(15, 1), 0x1F);
  EXPECT_EQ(MakeAttribute(20, 1), 0x94);
  EXPECT_EQ(MakeAttribute(31, 7), 0xFF);
}

}  // namespace
