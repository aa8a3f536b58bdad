// The sysop log as a sysop reads it with `tail -f`: a caller's name from the
// BBS's records and a drop file's name may hold terminal escapes and line
// feeds, and the log shows them without sending them: one line per entry,
// no control byte but the line ends.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/door_scene.h"
#include "support/sockets.h"

namespace {

TEST(SysopLogBytes, EscapesBellsAndLineFeedsAreShownNotSent) {
  ScratchDirectory dir;
  LayOutNode(dir.path(), NodeSetup{});
  // A node directory whose name holds a line feed, and a real name that
  // retitles and clears a terminal.
  std::string nodeDir = "node\n1";
  std::filesystem::create_directory(dir.path() + "/" + nodeDir);
  WriteFile(dir.path() + "/" + nodeDir + "/DOOR32.SYS",
            "2\r\n3\r\n0\r\nThe BBS\r\n1\r\nJo \x1b]0;owned\x07\x1b[2JCaller\r\nJo\r\n10\r\n60\r\n1\r\n2\r\n");
  WriteFile(dir.path() + "/door32.cfg",
            "DOOR32.SYS\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
  int bbs = -1, caller = -1;
  std::tie(bbs, caller) = TcpPair();
  ASSERT_GE(bbs, 0);
  DoorRun run;
  run.args = {"door32.cfg", "DROP=" + nodeDir + "/DOOR32.SYS"};
  run.directory = dir.path();
  run.callerLine = false;
  run.descriptors = {{3, bbs}};
  DoorProcess door(run);
  std::string log;
  for (int i = 0; i < 600 && log.find("Call started") == std::string::npos; ++i) {
    door.Pump(0.05);
    log = ReadFile(dir.path() + "/hintora.log");
  }
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
  log = ReadFile(dir.path() + "/hintora.log");

  EXPECT_NE(log.find(" node 2: Call started: Jo ^[]0;owned^G^[[2JCaller, remote call, drop file node 1/DOOR32.SYS\n"),
            std::string::npos)
      << log;
  int entries = 0;
  for (std::size_t at = 0; (at = log.find(" node 2: ", at)) != std::string::npos; ++at) ++entries;
  int lines = 0;
  for (char c : log) {
    if (c == '\n') ++lines;
    else EXPECT_GE(static_cast<unsigned char>(c), 32) << "a control byte in the log:\n" << log;
  }
  EXPECT_GE(entries, 3) << log;  // the start, the signal, the closing
  EXPECT_EQ(lines, entries) << log;
  ::close(bbs);
  ::close(caller);
}

}  // namespace
