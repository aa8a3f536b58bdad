// A door server's rlogin caller on the real door, the socket handed over as
// a DOOR32.SYS plain line that HINTORA_COM1=rlogin:3 says speaks rlogin:
// a whole visit with the caller's handle and the member's BBS filed in the
// survey; a table of hand-overs the door refuses, each with the caller's
// one line, the log's one line and nothing filed; a members file others
// may read stops the door before it sends anything.
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/telnet_wire.h"
#include "support/visit_support.h"
#include "support/ftn_messages.h"
#include "support/shell_command.h"
#include "support/sockets.h"

namespace {

using namespace visit;
namespace fs = std::filesystem;

const std::string NUL(1, '\0');
const std::string kSecret = "correct-horse-42";
const std::string kWindowSize = std::string("\xff\xffss\x00\x18\x00\x50\x00\x00\x00\x00", 12);

std::string Handover(const std::string& client, const std::string& server, const std::string& terminal = "ansi/38400") {
  return NUL + client + NUL + server + NUL + terminal + NUL;
}


// Sends as a member BBS does; a door that has closed the line only makes
// the send fail.
void Send(int fd, const std::string& bytes) { ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Everything until the door closes its end (or `seconds` pass).
std::string ReadToEnd(int fd, double seconds = 30) {
  std::string got;
  WaitForBytes(fd, got, std::string("\x01never", 6), 0, seconds);
  return got;
}

// Node 1 of a door server: the node script's DOOR32.SYS with its
// placeholders (a guest, 60 minutes), the members file, the catalogue; the
// socket of a member BBS's connection on descriptor 3.
struct RloginNode {
  ScratchDirectory dir;
  int server = -1, bbs = -1;
  std::unique_ptr<DoorProcess> door;
  std::string got;

  explicit RloginNode(const std::string& members, mode_t membersMode = 0600) {
    PrepareNode(dir.path(), 1);
    WriteFile(dir.path() + "/" + ConfigName(1),
              "DOOR32.SYS\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
    WriteFile(dir.path() + "/DOOR32.SYS",
              "1\r\n3\r\n38400\r\nHINTORA serve\r\n1\r\nGuest Caller 1\r\nGuest1\r\n10\r\n60\r\n1\r\n1\r\n");
    WriteFile(dir.path() + "/members", members);
    ::chmod((dir.path() + "/members").c_str(), membersMode);
    std::tie(server, bbs) = TcpPair();
  }
  void Start(const std::vector<std::pair<std::string, std::string>>& more = {}) {
    DoorRun run;
    run.args = {ConfigName(1), "NODE=1"};
    run.directory = dir.path();
    run.callerLine = false;
    run.descriptors = {{3, server}};
    fs::create_directory(dir.path() + "/run");
    ::chmod((dir.path() + "/run").c_str(), 0700);
    run.environment = {{"HINTORA_COM1", "rlogin:3"},
                       {"HINTORA_MEMBERS", dir.path() + "/members"},
                       {"HINTORA_RUN_DIR", dir.path() + "/run"}};
    run.environment.insert(run.environment.end(), more.begin(), more.end());
    door = std::make_unique<DoorProcess>(run);
    // The door's end of the connection is the door's alone: the member
    // BBS sees the line close when the door ends.
    ::close(server);
    server = -1;
  }
  ~RloginNode() {
    door.reset();
    if (server >= 0) ::close(server);
    ::close(bbs);
  }
  std::string Log() { return ReadFile(dir.path() + "/hintora.log"); }
  std::vector<std::string> Filed() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() + "/netmail")) names.push_back(entry.path());
    return names;
  }
};

std::string Members(const std::string& network = "127.0.0.1", int callers = 2) {
  return "# tag secret minutes callers networks BBS name\n"
         "ACME " + kSecret + " 45 " + std::to_string(callers) + " " + network + " Acme Systems BBS\n";
}

TEST(RloginVisit, TheHandleAndTheMembersBoardGoIntoTheSurvey) {
  RloginNode node(Members());
  ASSERT_GE(node.server, 0);
  node.Start();
  // The door says nothing before the hand-over is whole.
  Type(node.bbs, NUL + kSecret + NUL + "[ACME]Zed ");
  pollfd p{node.bbs, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 500), 0) << "the door spoke before the hand-over";
  Type(node.bbs, "Two" + NUL + "ansi/38400" + NUL);
  ASSERT_TRUE(WaitForBytes(node.bbs, node.got, kMenuPrompt)) << node.got;
  EXPECT_EQ(node.got.substr(0, 1), NUL);
  // The sysop's list of nodes names the caller and the member BBS.
  CommandResult who = RunShell("HINTORA_RUN_DIR='" + node.dir.path() + "/run' " + HINTORA_BINARY + " --who");
  EXPECT_NE(who.out.find("\n1     Zed Two                     45     0  menu     tcp rlogin [ACME]\n"),
            std::string::npos)
      << who.out << who.err;
  // A window-size message is nobody's keys, at a menu or amid a field.
  Type(node.bbs, kWindowSize);
  std::vector<Step> steps = WholeVisit("Zed Two");
  for (Step& step : steps)
    if (step.keys == "Zed Two\r") step.keys = "Zed" + kWindowSize + " Two\r";
  std::size_t from = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_TRUE(WaitForBytes(node.bbs, node.got, steps[i].waitFor, from)) << "step " << i << ": " << node.got.substr(from);
    from = node.got.size();
    Type(node.bbs, steps[i].keys);
  }
  EXPECT_EQ(node.door->WaitForExit(30), 0);
  std::vector<std::string> filed = node.Filed();
  ASSERT_EQ(filed.size(), 1u);
  StoredMessage message;
  std::string why;
  ASSERT_TRUE(ReadStoredMessage(ReadFile(filed[0]), message, why)) << why;
  EXPECT_NE(message.text.find("User: Zed Two BBS: Acme Systems BBS HntDr:"), std::string::npos) << message.text;
  EXPECT_NE(message.text.find("\rName: Zed Two\r"), std::string::npos) << message.text;
  std::string log = node.Log();
  EXPECT_NE(log.find("node 1: Call started: Zed Two, remote call"), std::string::npos) << log;
  EXPECT_EQ(log.find("Guest"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
}

struct CharsetCase {
  const char* name;
  std::string terminal;  // the hand-over's terminal field
  const char* variable;  // HINTORA_CHARSET, "" for none
  std::string answer;    // to the door's question about the cursor, "" for none asked
  std::string logged;    // the call-start line's end
};

void PrintTo(const CharsetCase& c, std::ostream* out) { *out << c.name; }

class RloginCharsets : public ::testing::TestWithParam<CharsetCase> {};

// The member's terminal word decides the character set; any other terminal
// is asked as a telnet caller's is.
TEST_P(RloginCharsets, AreDecidedByTheMemberOrAsked) {
  const CharsetCase& c = GetParam();
  RloginNode node(Members());
  ASSERT_GE(node.server, 0);
  std::vector<std::pair<std::string, std::string>> more;
  if (*c.variable) more.push_back({"HINTORA_CHARSET", c.variable});
  node.Start(more);
  Type(node.bbs, Handover(kSecret, "Zed", c.terminal));
  if (!c.answer.empty()) {
    ASSERT_TRUE(WaitForBytes(node.bbs, node.got, "\x1b[6n")) << node.got;
    Type(node.bbs, c.answer);
  }
  ASSERT_TRUE(WaitForBytes(node.bbs, node.got, kMenuPrompt)) << node.got;
  Type(node.bbs, "++\r");
  EXPECT_EQ(node.door->WaitForExit(30), 0);
  std::string log = node.Log();
  EXPECT_NE(log.find("node 1: Call started: Zed, remote call, drop file DOOR32.SYS" + c.logged + "\n"),
            std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Rlogin, RloginCharsets,
    ::testing::Values(
        CharsetCase{"MemberSaysUtf8", "utf8/38400", "", "", ", charset UTF-8"},
        CharsetCase{"MemberSaysCp437EvenWhenAuto", "CP437/9600", "auto", "", ", charset CP437"},
        CharsetCase{"AskedAndAUtf8TerminalAnswers", "ansi/38400", "auto", "\x1b[1;2R",
                    ", charset UTF-8 (auto: the terminal answered)"},
        CharsetCase{"AskedAndAnotherTerminalAnswers", "xterm/38400", "auto", "\x1b[1;3R",
                    ", charset CP437 (auto: no UTF-8 answer)"},
        CharsetCase{"NeitherWordNorVariable", "ansi/38400", "", "", ""}),
    [](const ::testing::TestParamInfo<CharsetCase>& info) { return info.param.name; });

struct Refusal {
  const char* name;
  std::string members;
  // What the member BBS sends, piece by piece, with a pause after each.
  std::vector<std::string> pieces;
  double pause;
  std::string reason;  // in the caller's line and the log's
  bool holdSlot;       // another visit holds the member's one slot
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.name; }

class RloginRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(RloginRefusals, TellTheCallerAndTheLogOnceAndFileNothing) {
  const Refusal& c = GetParam();
  RloginNode node(c.members);
  ASSERT_GE(node.server, 0);
  int slot = -1;
  if (c.holdSlot) {
    slot = ::open((node.dir.path() + "/rlogin-ACME.1.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(::flock(slot, LOCK_EX | LOCK_NB), 0);
  }
  node.Start();
  for (const std::string& piece : c.pieces) {
    Send(node.bbs, piece);
    if (c.pause > 0) std::this_thread::sleep_for(std::chrono::duration<double>(c.pause));
  }
  std::string heard = ReadToEnd(node.bbs, 40);
  EXPECT_EQ(heard, "Call refused by the door server: " + c.reason + ".\r\n");
  EXPECT_EQ(node.door->WaitForExit(30), 0);
  if (slot >= 0) ::close(slot);
  std::string log = node.Log();
  std::string line = "rlogin:3: rlogin call from 127.0.0.1 refused: " + c.reason + ")\n";
  std::size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  EXPECT_EQ(log.find("Call started"), std::string::npos) << log;
  EXPECT_TRUE(node.Filed().empty());
}

std::vector<Refusal> Refusals() {
  const std::string longest(64, 'x');
  return {
      {"UnknownAddress", Members("192.0.2.10"), {Handover(kSecret, "Zed")}, 0,
       "no member connects from this address", false},
      {"WrongSecret", Members(), {Handover("correct-horse-43", "Zed")}, 0, "wrong secret", false},
      {"OverTheMembersLimit", Members("127.0.0.0/8", 1), {Handover(kSecret, "Zed")}, 0,
       "all 1 of ACME's callers are on", true},
      {"AnotherMembersTag", Members(), {Handover(kSecret, "[ZED]Amy")}, 0, "the handle's tag is not the member's",
       false},
      {"FieldTooLong", Members(), {Handover(kSecret, longest + "x")}, 0, "a field is too long", false},
      {"ControlBytes", Members(), {Handover(kSecret, "Zed\x1b[2J")}, 0, "a field holds a control or non-ASCII byte",
       false},
      {"WindowSizeMixedIn", Members(), {NUL + kSecret + NUL + "Zed" + kWindowSize + NUL + "ansi" + NUL}, 0,
       "a field holds a control or non-ASCII byte", false},
      {"NoFinalNulWithinTheBound", Members(), {NUL + kSecret + NUL + "Zed" + NUL + "ansi/38400"}, 0,
       "the hand-over came too slowly", false},
      {"AByteAtATimeTooSlowly", Members(),
       [] {
         std::vector<std::string> bytes;
         for (char c : Handover(kSecret, "Zed")) bytes.emplace_back(1, c);
         return bytes;
       }(),
       0.5, "the hand-over came too slowly", false},
  };
}

INSTANTIATE_TEST_SUITE_P(Rlogin, RloginRefusals, ::testing::ValuesIn(Refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// The members file holds every member's secret: one that others may read
// is a fault of the door server's. The door sends the caller nothing (a
// node script tells them the call cannot be taken) and logs why.
TEST(RloginMembersFile, OneOthersMayReadIsRefused) {
  RloginNode node(Members(), 0644);
  ASSERT_GE(node.server, 0);
  node.Start();
  Type(node.bbs, Handover(kSecret, "Zed"));
  EXPECT_EQ(ReadToEnd(node.bbs, 30), "");
  EXPECT_EQ(node.door->WaitForExit(30), 0);
  std::string log = node.Log();
  EXPECT_NE(log.find("members is open to others (mode 644); make it 0640 or 0600)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
  EXPECT_TRUE(node.Filed().empty());
}

}  // namespace
