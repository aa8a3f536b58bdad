// The real door on a machine it shares: two doors in separate
// process-number spaces writing one netmail directory, files made private
// whatever the umask, a drop file's access control list kept, a FIFO in the
// drop file's place, links planted at the names the door writes, and a log
// that stays printable whatever bytes a caller's name holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "support/visit_support.h"
#include "support/door_scene.h"

namespace {

using namespace visit;
namespace fs = std::filesystem;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename());
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Node n's run inside a process-number space of its own, where the door is
// process 1.
DoorRun OwnProcessSpaceRun(const std::string& dir, int node) {
  DoorRun run = NodeRun(dir, node);
  run.program = "/usr/bin/unshare";
  std::vector<std::string> args = {"--pid", "--fork", "--kill-child", HINTORA_BINARY};
  args.insert(args.end(), run.args.begin(), run.args.end());
  run.args = args;
  return run;
}

// Two doors, each process 1 of its own space, share one netmail directory;
// the second starts (and sweeps the directory) while the first is mid-survey,
// then both finish. Each survey is filed once, whole, under its own number,
// and nobody's survey is taken for one left by an ended call.
TEST(SharedNetmail, DoorsInSeparateProcessSpacesNeverTakeEachOthersSurvey) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  PrepareNode(dir.path(), 2);
  const std::string netmail = dir.path() + "/netmail/";
  const std::vector<Step> first = WholeVisit("First Caller"), second = WholeVisit("Second Caller");
  const std::size_t midSurvey = first.size() - 8;  // five answers typed
  DoorProcess a(OwnProcessSpaceRun(dir.path(), 1));
  std::size_t fromA = 0, fromB = 0;
  std::string failed;
  ASSERT_TRUE(RunSteps(a, first, midSurvey, fromA, &failed)) << failed;
  ASSERT_TRUE(a.WaitForCaller(first[midSurvey].waitFor, 10, fromA));
  {
    std::set<std::string> work = Names(netmail);
    ASSERT_EQ(work.size(), 1u);
    EXPECT_EQ(work.begin()->rfind("hintora-1-", 0), 0u) << *work.begin();
  }
  DoorProcess b(OwnProcessSpaceRun(dir.path(), 2));
  // B's start-up sweep has run once its menu shows.
  ASSERT_TRUE(RunSteps(b, second, second.size() - 6, fromB, &failed)) << failed;
  {
    // Both surveys under way, each under its own work name; none filed.
    std::set<std::string> work = Names(netmail);
    ASSERT_EQ(work.size(), 2u);
    for (const std::string& name : work) EXPECT_EQ(name.rfind("hintora-1-", 0), 0u) << name;
  }
  ASSERT_TRUE(RunSteps(a, std::vector<Step>(first.begin() + midSurvey, first.end()), first.size(), fromA, &failed))
      << failed;
  EXPECT_EQ(a.WaitForExit(30), 0) << a.errorBytes();
  ASSERT_TRUE(
      RunSteps(b, std::vector<Step>(second.end() - 6, second.end()), second.size(), fromB, &failed))
      << failed;
  EXPECT_EQ(b.WaitForExit(30), 0) << b.errorBytes();

  EXPECT_EQ(Names(netmail), (std::set<std::string>{"1.msg", "2.msg"}));
  const std::string one = ReadFile(netmail + "1.msg"), two = ReadFile(netmail + "2.msg");
  EXPECT_NE(one.find("Name: First Caller\r"), std::string::npos);
  EXPECT_NE(two.find("Name: Second Caller\r"), std::string::npos);
  for (const std::string& message : {one, two}) {
    EXPECT_NE(message.find("a11\r"), std::string::npos);  // whole: the last answer is there
    EXPECT_EQ(message.find("Caller\r", message.find("Caller\r") + 1), std::string::npos);  // one survey each
  }
  const std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_EQ(log.find("left by an ended call"), std::string::npos) << log;
  EXPECT_EQ(log.find("Netmail fault"), std::string::npos) << log;
}

// Under the usual umask (022) the door's messages, work files and log are
// made with no access for others.
TEST(PrivateFiles, WhatTheDoorMakesHasNoAccessForOthers) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  mode_t before = ::umask(022);
  {
    DoorProcess door(NodeRun(dir.path(), 1));
    const std::vector<Step> steps = WholeVisit();
    std::size_t from = 0;
    std::string failed;
    EXPECT_TRUE(RunSteps(door, steps, steps.size(), from, &failed)) << failed;
    EXPECT_EQ(door.WaitForExit(30), 0) << door.errorBytes();
  }
  ::umask(before);
  for (const std::string& made : {dir.path() + "/netmail/1.msg", dir.path() + "/hintora.log",
                                  dir.path() + "/cheat.$$$"}) {
    ASSERT_TRUE(fs::exists(made)) << made;
    EXPECT_EQ(ModeOf(made) & 07, 0u) << made << " " << std::oct << ModeOf(made);
  }
  EXPECT_EQ(ModeOf(dir.path() + "/netmail/1.msg"), 0640u);  // the mailer may read it as the door's group
  EXPECT_EQ(ModeOf(dir.path() + "/hintora.log"), 0640u);
}

// An access control list in the kernel's form (system.posix_acl_access):
// the owner rw, user 1234 rw, the owning group r, the mask rw, others none.
std::string AccessList() {
  std::string bytes;
  auto word = [&](uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
  };
  auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    word(tag, 2);
    word(perm, 2);
    word(id, 4);
  };
  word(2, 4);  // version
  entry(0x01, 6, 0xFFFFFFFF);  // owner
  entry(0x02, 6, 1234);        // user 1234
  entry(0x04, 4, 0xFFFFFFFF);  // owning group
  entry(0x10, 6, 0xFFFFFFFF);  // mask
  entry(0x20, 0, 0xFFFFFFFF);  // others
  return bytes;
}

std::string AccessListOf(const std::string& path) {
  char buffer[256];
  ssize_t n = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
  return n < 0 ? "" : std::string(buffer, static_cast<std::size_t>(n));
}

// A drop file the BBS's account reads through an access control list keeps
// it when the door writes the file back, and its permissions do not widen.
TEST(PrivateFiles, ADropFilesAccessControlListIsKept) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  const std::string drop = dir.path() + "/" + DropName(1);
  ASSERT_EQ(::chmod(drop.c_str(), 0600), 0);
  const std::string list = AccessList();
  if (::setxattr(drop.c_str(), "system.posix_acl_access", list.data(), list.size(), 0) != 0)
    GTEST_SKIP() << "this file system keeps no access control lists: " << std::strerror(errno);
  const mode_t mode = ModeOf(drop);  // 0660: the mask shows as the group's bits
  const std::string before = ReadFile(drop);
  {
    DoorProcess door(NodeRun(dir.path(), 1));
    ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << Tail(door.callerBytes());
    door.CallerTypes("++\r");
    EXPECT_EQ(door.WaitForExit(30), 0) << door.errorBytes();
  }
  EXPECT_NE(ReadFile(drop), before);  // written back
  EXPECT_EQ(AccessListOf(drop), list);
  EXPECT_EQ(ModeOf(drop), mode);
  EXPECT_EQ(Names(dir.path()).count(DropName(1)), 1u);
  EXPECT_EQ(ReadFile(dir.path() + "/hintora.log").find("rewritten in place"), std::string::npos);
}

// A FIFO in the drop file's place, at the start and at the close: the door
// never waits on it, ends, and the log says why.
TEST(DropFileFifo, NeverHoldsTheDoorAndIsLogged) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  const std::string drop = dir.path() + "/" + DropName(1);
  {
    // At the close: swapped in mid-call.
    DoorProcess door(NodeRun(dir.path(), 1));
    ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << Tail(door.callerBytes());
    fs::remove(drop);
    ASSERT_EQ(::mkfifo(drop.c_str(), 0666), 0);
    door.CallerTypes("++\r");
    EXPECT_EQ(door.WaitForExit(30), 0) << door.errorBytes();
  }
  {
    // At the start.
    DoorProcess door(NodeRun(dir.path(), 1));
    EXPECT_EQ(door.WaitForExit(30), 0) << door.errorBytes();
  }
  const std::string log = ReadFile(dir.path() + "/hintora.log");
  const std::string notRegular = "( " + DropName(1) + " ) is not a regular file.\n";
  EXPECT_NE(log.find("Could not write back ( " + DropName(1) + " ): " + notRegular), std::string::npos)
      << log;  // at the close
  EXPECT_NE(log.find("The drop file ( " + DropName(1) + " ) cannot be read: " + notRegular), std::string::npos)
      << log;  // at the start

  // A loop exchanging the file and a FIFO under the drop file's name while
  // doors start and close: none is held.
  fs::remove(drop);
  WriteFile(drop, RemoteDoorSys());
  const std::string fifo = dir.path() + "/fifo", file = dir.path() + "/file";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  std::atomic<bool> done{false};
  std::thread exchanger([&] {
    while (!done) {
      ::renameat2(AT_FDCWD, fifo.c_str(), AT_FDCWD, drop.c_str(), RENAME_EXCHANGE);
      ::usleep(200);
      ::renameat2(AT_FDCWD, fifo.c_str(), AT_FDCWD, drop.c_str(), RENAME_EXCHANGE);
      ::usleep(300);
    }
  });
  for (int visit = 0; visit < 4; ++visit) {
    DoorProcess door(NodeRun(dir.path(), 1));
    if (door.WaitForCaller("Quit back to the BBS", 10)) door.CallerTypes("++\r");
    EXPECT_NE(door.WaitForExit(30), -1) << "visit " << visit << " held";
  }
  done = true;
  exchanger.join();
  (void)file;
}

// Links a group member planted at the names the door writes: the final name
// of the cheat work file and the log. Nothing outside is written; the log's
// lines go to standard error with a note.
TEST(PlantedLinks, NothingOutsideIsWritten) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  fs::create_directories(dir.path() + "/home");
  const std::string cheatTarget = dir.path() + "/home/.profile", logTarget = dir.path() + "/home/.bashrc";
  WriteFile(cheatTarget, "profile\n");
  WriteFile(logTarget, "bashrc\n");
  fs::create_symlink("home/.profile", dir.path() + "/cheat.$$$");
  fs::create_symlink("home/.bashrc", dir.path() + "/hintora.log");
  std::string errors;
  {
    DoorProcess door(NodeRun(dir.path(), 1));
    const std::vector<Step> steps = WholeVisit();
    std::size_t from = 0;
    std::string failed;
    EXPECT_TRUE(RunSteps(door, steps, 8, from, &failed)) << failed;  // the list and a cheat shown
    ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS", 10, from));
    door.CallerTypes("++\r");
    EXPECT_EQ(door.WaitForExit(30), 0) << door.errorBytes();
    errors = door.errorBytes();
  }
  EXPECT_EQ(ReadFile(cheatTarget), "profile\n");
  EXPECT_EQ(ReadFile(logTarget), "bashrc\n");
  EXPECT_EQ(Names(dir.path() + "/home"), (std::set<std::string>{".bashrc", ".profile"}));
  EXPECT_FALSE(fs::is_symlink(dir.path() + "/cheat.$$$"));  // the cheat shown replaced the link itself
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/hintora.log"));
  EXPECT_NE(errors.find("The log ( hintora.log ) is not written: it is a symbolic link; its lines go to standard "
                        "error."),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find("Call started"), std::string::npos) << errors;
}

// Whether text is UTF-8 that a terminal shows as it is: no control
// character (C0, DEL, C1) and no mark that turns the direction of text.
bool PrintableUtf8(const std::string& text, std::string& why) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
      why = "not UTF-8 at byte " + std::to_string(i);
      return false;
    }
    uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) {
        why = "not UTF-8 at byte " + std::to_string(i);
        return false;
      }
      c = c << 6 | (next & 0x3F);
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
        c == 0x200E || c == 0x200F) {
      why = "character " + std::to_string(c) + " at byte " + std::to_string(i);
      return false;
    }
    i += static_cast<std::size_t>(length);
  }
  return true;
}

// A caller's name holding C1 bytes (0x80 to 0x9F, among them "CSI 2J" in
// UTF-8) and U+202E: the log's line for the call is one line of printable
// UTF-8.
TEST(SysopLogText, ANameWithAnyBytesIsOnePrintableLine) {
  ScratchDirectory dir;
  PrepareNode(dir.path(), 1);
  const std::string name = "Jo \xc2\x9b" "2J\x80\x85\x9f \xe2\x80\xae" "relaC";
  std::string drop = RemoteDoorSys();
  std::size_t at = 0;
  for (int line = 0; line < 9; ++line) at = drop.find("\r\n", at) + 2;
  drop.replace(at, drop.find("\r\n", at) - at, name);
  WriteFile(dir.path() + "/" + DropName(1), drop);
  {
    DoorProcess door(NodeRun(dir.path(), 1));
    ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << Tail(door.callerBytes());
    door.CallerTypes("++\r");
    EXPECT_EQ(door.WaitForExit(30), 0) << door.errorBytes();
  }
  const std::string log = ReadFile(dir.path() + "/hintora.log");
  std::vector<std::string> naming;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = log.substr(start, end - start);
    std::string why;
    EXPECT_TRUE(PrintableUtf8(line, why)) << why << ": " << line;
    if (line.find("relaC") != std::string::npos) naming.push_back(line);
  }
  ASSERT_FALSE(naming.empty()) << log;
  // The PC characters of the name's bytes, one line.
  EXPECT_NE(naming[0].find("Jo \u252c\u00a22J\u00c7\u00e0\u0192 \u0393\u00c7\u00abrelaC"), std::string::npos)
      << naming[0];
}

}  // namespace
