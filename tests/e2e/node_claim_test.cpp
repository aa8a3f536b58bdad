// The door server's node claim (examples/hintora-node): a node is held by a
// lock on a file only the door's user may open, another local user cannot
// take one, and a claim that cannot be made says why, told apart from all
// nodes being busy. A door that stops at its start is told to the caller
// by the script, and to the sysop by both.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/door_fixture.h"
#include "support/process_waits.h"
#include "support/shell_command.h"
#include "support/sockets.h"

namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(HINTORA_EXAMPLES) + "/hintora-node";
constexpr int kNobody = 65534;
const std::string kBusyText = "Please call again later.\r\n";
const std::string kFaultText = "\r\nSorry, the door cannot take your call now. Please tell the sysop.\r\n";

std::string Trim(std::string text) {
  text.erase(0, text.find_first_not_of(" \n"));
  text.erase(text.find_last_not_of(" \n") + 1);
  return text;
}

// One caller handed to the node script, as a door server hands it: the
// caller's socket on standard input and output, standard error for the
// sysop. `door` is the program the script runs on the claimed node.
class NodeCall {
 public:
  // `journal`: standard error is the journal's stream, as JOURNAL_STREAM
  // names it under systemd. `words` go after the directory (the
  // configuration first).
  NodeCall(const std::string& door, const std::string& base, bool asNobody = false, bool journal = false,
           const std::vector<std::string>& words = {}) {
    auto [ours, theirs] = TcpPair();
    caller_ = ours;
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv;
    std::string script = kScript;
    if (asNobody) {
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
              "--clear-groups"};
      // The shell reads the script as nobody: a copy beside the door, as an
      // installed one is, so a checkout in a private directory still runs.
      script = fs::path(door).parent_path() / "hintora-node";
      fs::copy_file(kScript, script, fs::copy_options::overwrite_existing);
      ::chmod(script.c_str(), 0755);
    }
    for (const std::string& word : {script, door, base}) argv.push_back(word);
    argv.insert(argv.end(), words.begin(), words.end());
    struct stat stream {};
    ::fstat(err[1], &stream);
    const std::string stated = std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(theirs, 0);
      ::dup2(theirs, 1);
      ::dup2(err[1], 2);
      if (journal) ::setenv("JOURNAL_STREAM", stated.c_str(), 1);
      std::vector<char*> list;
      for (std::string& word : argv) list.push_back(word.data());
      list.push_back(nullptr);
      ::execv(list[0], list.data());
      ::_exit(127);
    }
    ::close(theirs);
    ::close(err[1]);
    sysop_ = err[0];
  }
  ~NodeCall() {
    if (caller_ >= 0) ::close(caller_);
    if (sysop_ >= 0) ::close(sysop_);
    if (pid_ > 0 && !ended_) WaitExit(pid_);
  }
  // What the caller receives up to `text`.
  std::string Heard(const std::string& text) { return ReadUntil(caller_, text, 20); }
  // The sysop's line on standard error.
  std::string Said() { return ReadUntil(sysop_, "\n", 20); }
  // All the sysop reads on standard error, once the script (and any door
  // it ran) has ended.
  std::string SaidAll() { return ReadUntil(sysop_, "\x01", 20); }
  // The script's process, which becomes the door's.
  pid_t pid() const { return pid_; }
  // Hangs up and returns the script's (or its door's) exit code.
  int End() {
    ::close(caller_);
    caller_ = -1;
    ended_ = true;
    return WaitExit(pid_);
  }

 private:
  int caller_ = -1;
  int sysop_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
};

// A stand-in door: starts (its start mark removed, as the door removes it
// once the caller hears it), tells the caller its drop file word, then
// waits for the caller to hang up, holding the node as a door does.
std::string HoldingDoor(const std::string& dir) {
  std::string path = dir + "/holding-door";
  WriteFile(path, "#!/bin/sh\nrm -f \"$HINTORA_START_MARK\"\nprintf '%s\\n' \"$2\"\nread line\nexit 0\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A door directory as the package seeds it, open for reading to all, as
// a door directory under /srv is; the scratch directory above it too.
std::string DoorDirectory(const ScratchDirectory& dir) {
  std::string base = dir.path() + "/door dir";
  fs::create_directories(base);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(base.c_str(), 0755);
  return base;
}

TEST(NodeClaim, NodesArePrivateAndHeldWhileTheirDoorRuns) {
  ScratchDirectory dir;
  std::string base = DoorDirectory(dir);
  std::string door = HoldingDoor(dir.path());
  NodeCall first(door, base);
  EXPECT_EQ(first.Heard("\n"), "DROP=node1/DOOR32.SYS\n");
  NodeCall second(door, base);
  EXPECT_EQ(second.Heard("\n"), "DROP=node2/DOOR32.SYS\n");
  struct stat node{}, lock{};
  ASSERT_EQ(::lstat((base + "/node1").c_str(), &node), 0);
  EXPECT_EQ(node.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat((base + "/node1/node.lock").c_str(), &lock), 0);
  EXPECT_TRUE(S_ISREG(lock.st_mode));
  EXPECT_EQ(lock.st_mode & 07777, 0600u);
  // The guide's way to see which door holds a node: fuser on its lock file
  // shows the door alone (the script's child), not the script.
  CommandResult holders = RunShell("fuser '" + base + "/node1/node.lock' 2>/dev/null");
  std::ifstream stat("/proc/" + Trim(holders.out) + "/stat");
  std::string pid, name, state, parent;
  stat >> pid >> name >> state >> parent;
  EXPECT_EQ(parent, std::to_string(first.pid())) << holders.out;
  EXPECT_EQ(first.End(), 0);
  // Node 1 is free again the moment its door has ended.
  NodeCall third(door, base);
  EXPECT_EQ(third.Heard("\n"), "DROP=node1/DOOR32.SYS\n");
}

// Another local user tries every way to hold node 1 (a lock on its
// directory, on its lock file, or a lock file of its own making) and keeps
// at it while the next caller arrives; the caller still gets node 1.
TEST(NodeClaim, AnotherLocalUserCannotHoldANode) {
  ScratchDirectory dir;
  std::string base = DoorDirectory(dir);
  std::string door = HoldingDoor(dir.path());
  {
    NodeCall earlier(door, base);  // node 1 exists from an earlier call
    ASSERT_EQ(earlier.Heard("\n"), "DROP=node1/DOOR32.SYS\n");
    earlier.End();
  }
  int report[2], release[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    ::close(report[0]);
    ::close(release[1]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      ::_exit(2);
    std::string held;
    int node = ::open((base + "/node1").c_str(), O_RDONLY | O_DIRECTORY);
    if (node >= 0 && ::flock(node, LOCK_EX | LOCK_NB) == 0) held += "directory ";
    int lock = ::open((base + "/node1/node.lock").c_str(), O_RDONLY);
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) held += "lock-file ";
    int own = ::open((base + "/node1/node.lock").c_str(), O_RDWR | O_CREAT, 0666);
    if (own >= 0 && ::flock(own, LOCK_EX | LOCK_NB) == 0) held += "own-file ";
    held += ".";
    (void)!::write(report[1], held.data(), held.size());
    ::close(report[1]);
    char byte;
    (void)!::read(release[0], &byte, 1);  // holds whatever it got until released
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  EXPECT_EQ(ReadUntil(report[0], ".", 20), ".");
  {
    NodeCall next(door, base);
    EXPECT_EQ(next.Heard("\n"), "DROP=node1/DOOR32.SYS\n");
    next.End();
  }
  ::close(release[1]);
  ::close(report[0]);
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Node 1 made by another user: a member of the door directory's group (the
// directory is group-writable, as for a sysop team) makes it first.
void NodeOneOfAGroupMember(const std::string& base) {
  ASSERT_EQ(::chown(base.c_str(), 0, kNobody), 0);
  ASSERT_EQ(::chmod(base.c_str(), 0775), 0);
  CommandResult made = RunShell("setpriv --reuid=65534 --regid=65534 --clear-groups mkdir '" + base + "/node1'");
  ASSERT_EQ(made.status, 0) << made.err;
}

struct PassedOver {
  std::string name;
  std::function<void(const std::string& base)> blocker;  // what stands in node 1's way
  std::string why;  // after "hintora-node: BASE: cannot claim node 1: "
};

void PrintTo(const PassedOver& c, std::ostream* out) { *out << c.name; }

class PassedOverNodes : public ::testing::TestWithParam<PassedOver> {};

// A node that cannot be claimed is told to the sysop on standard error and
// passed over: the caller gets the next node, and node 1 keeps its owner
// and gets no drop file.
TEST_P(PassedOverNodes, TheCallerGetsTheNextNode) {
  ScratchDirectory dir;
  std::string base = DoorDirectory(dir);
  const PassedOver& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(c.blocker(base));
  struct stat before{};
  ASSERT_EQ(::lstat((base + "/node1").c_str(), &before), 0);
  std::string door = HoldingDoor(dir.path());
  NodeCall call(door, base);
  EXPECT_EQ(call.Heard("\n"), "DROP=node2/DOOR32.SYS\n");
  EXPECT_EQ(call.Said(), "hintora-node: " + base + ": cannot claim node 1: " + c.why + " (passed over)\n");
  EXPECT_EQ(call.End(), 0);
  struct stat after{};
  ASSERT_EQ(::lstat((base + "/node1").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_FALSE(fs::exists(base + "/node1/DOOR32.SYS"));
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, PassedOverNodes,
    ::testing::Values(
        PassedOver{"NodeOfAGroupMember", NodeOneOfAGroupMember, "node1 belongs to another user"},
        PassedOver{"NodeIsAFile", [](const std::string& base) { WriteFile(base + "/node1", "a file\n"); },
                   "node1 is not a directory"},
        PassedOver{"LockFileALink",
                   [](const std::string& base) {
                     fs::create_directory(base + "/node1");
                     fs::create_symlink("/etc/passwd", base + "/node1/node.lock");
                   },
                   "node1/node.lock is a symbolic link"},
        PassedOver{"LockFileOfAnotherUser",
                   [](const std::string& base) {
                     fs::create_directory(base + "/node1");
                     WriteFile(base + "/node1/node.lock", "");
                     ASSERT_EQ(::chown((base + "/node1/node.lock").c_str(), kNobody, kNobody), 0);
                     ::chmod((base + "/node1/node.lock").c_str(), 0600);
                   },
                   "node1/node.lock is not the door's own private file"}),
    [](const auto& info) { return info.param.name; });

struct Unclaimable {
  std::string name;
  std::function<void(const std::string& base, std::vector<int>& held)> blocker;  // what stands in the claims' way
  bool asNobody;
  std::vector<std::string> said;  // the sysop's lines, each after "hintora-node: BASE: "
  std::string busyWhy;            // the caller's reason when some node is busy, else "" (a fault)
};

void PrintTo(const Unclaimable& c, std::ostream* out) { *out << c.name; }

class UnclaimableNodes : public ::testing::TestWithParam<Unclaimable> {};

// A caller is turned away only when no node can be claimed, at once and
// with a message: to call again later when some node is busy (it frees
// when its caller leaves), to tell the sysop when every node failed for a
// fault. The sysop reads on standard error each node passed over and why
// the caller was turned away. The door never runs.
TEST_P(UnclaimableNodes, EndTheCallWithAMessage) {
  ScratchDirectory dir;
  std::string base = DoorDirectory(dir);
  const Unclaimable& c = GetParam();
  std::vector<int> held;  // locks the test holds on nodes, as running doors do
  ASSERT_NO_FATAL_FAILURE(c.blocker(base, held));
  std::string door = HoldingDoor(dir.path());
  NodeCall call(door, base, c.asNobody);
  bool busy = !c.busyWhy.empty();
  std::string heard = call.Heard(busy ? kBusyText : kFaultText);
  if (busy)
    EXPECT_EQ(heard, "\r\nSorry, no node is free for you now (" + c.busyWhy + "). " + kBusyText);
  else
    EXPECT_EQ(heard, kFaultText);
  EXPECT_EQ(call.End(), 1);
  std::string expected;
  for (const std::string& line : c.said) expected += "hintora-node: " + base + ": " + line + "\n";
  EXPECT_EQ(call.SaidAll(), expected);
  EXPECT_FALSE(fs::exists(base + "/hintora.log"));
  for (int fd : held) ::close(fd);
}

void Nothing(const std::string&, std::vector<int>&) {}

// Node n as a door of `user` holds it: its directory and lock file, locked
// by the test.
void BusyNode(const std::string& base, int n, int user, std::vector<int>& held) {
  std::string node = base + "/node" + std::to_string(n);
  fs::create_directory(node);
  ::chmod(node.c_str(), 0700);
  int fd = ::open((node + "/node.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  held.push_back(fd);
  ASSERT_EQ(::chown(node.c_str(), user, user), 0);
  ASSERT_EQ(::fchown(fd, user, user), 0);
}

std::vector<std::string> EveryNodeOfAnotherUser() {
  std::vector<std::string> said;
  for (int n = 1; n <= 250; ++n)
    said.push_back("cannot claim node " + std::to_string(n) + ": node" + std::to_string(n) +
                   " belongs to another user (passed over)");
  said.push_back("no node can be claimed");
  return said;
}

INSTANTIATE_TEST_SUITE_P(
    Blockers, UnclaimableNodes,
    ::testing::Values(
        Unclaimable{"NoDoorDirectory", [](const std::string& base, std::vector<int>&) { fs::remove(base); }, false,
                    {"cannot enter the door's directory: No such file or directory"}, ""},
        // The directory refuses node 1, and so every new node: tried once.
        Unclaimable{"DoorDirectoryNotWritable", Nothing, true,
                    {"cannot claim node 1: cannot make node1: Permission denied (passed over)",
                     "no node can be claimed"},
                    ""},
        Unclaimable{"EveryNodeOfAnotherUser",
                    [](const std::string& base, std::vector<int>&) {
                      for (int n = 1; n <= 250; ++n) {
                        std::string node = base + "/node" + std::to_string(n);
                        fs::create_directory(node);
                        ASSERT_EQ(::chown(node.c_str(), kNobody, kNobody), 0);
                      }
                    },
                    false, EveryNodeOfAnotherUser(), ""},
        // Nodes 1 to 3 busy, node 4 a file, and no new node to be made.
        Unclaimable{"SomeBusyTheRestUnclaimable",
                    [](const std::string& base, std::vector<int>& held) {
                      for (int n = 1; n <= 3; ++n) ASSERT_NO_FATAL_FAILURE(BusyNode(base, n, kNobody, held));
                      WriteFile(base + "/node4", "a file\n");
                    },
                    true,
                    {"cannot claim node 4: node4 is not a directory (passed over)",
                     "cannot claim node 5: cannot make node5: Permission denied (passed over)",
                     "3 nodes are busy and no other node can be claimed"},
                    "3 nodes are busy and no other node can be claimed"},
        Unclaimable{"AllNodesBusy",
                    [](const std::string& base, std::vector<int>& held) {
                      for (int n = 1; n <= 250; ++n) ASSERT_NO_FATAL_FAILURE(BusyNode(base, n, 0, held));
                    },
                    false, {"all 250 nodes are busy"}, "all 250 nodes are busy"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// A door directory with the example catalogue and no configuration: the
// door the script runs stops at its start.
std::string DoorDirectoryForTheDoor(const ScratchDirectory& dir) {
  std::string base = DoorDirectory(dir);
  for (const char* name : {"game1.dat", "game2.dat"})
    WriteFile(base + "/" + name, ReadFile(std::string(HINTORA_EXAMPLES) + "/" + name));
  fs::create_directory(base + "/netmail");
  return base;
}

// The door stops before the caller hears anything from it: the script tells
// the caller, the door and the script tell the sysop (the door naming the
// node the script claimed and the configuration as the script named it),
// each with an error's priority in the journal, and the script ends with 1
// so that the service manager counts a failed call.
TEST(NodeScript, ADoorThatStopsAtItsStartIsToldToTheCallerAndTheSysop) {
  ScratchDirectory dir;
  std::string base = DoorDirectoryForTheDoor(dir);
  NodeCall call(HINTORA_BINARY, base, false, true, {"nosuch.cfg"});
  EXPECT_EQ(call.Heard(kFaultText), kFaultText);
  EXPECT_EQ(call.End(), 1);
  EXPECT_EQ(call.SaidAll(),
            "<3>hintora: node 1: Start-up failed: Configuration file ( nosuch.cfg ) not found!\n"
            "<3>hintora-node: " + base + ": the door stopped at its start on node 1 (its own message says why)\n");
  std::string log = ReadFile(base + "/hintora.log");
  EXPECT_NE(log.find(" node 1: Start-up failed: Configuration file ( nosuch.cfg ) not found!\n"), std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(base + "/node1/start.mark"));
}

// A door that starts takes its mark away: the caller hears the door and
// nothing of the script, which ends as the door did.
TEST(NodeScript, ADoorThatStartsLeavesNoMark) {
  ScratchDirectory dir;
  std::string base = DoorDirectoryForTheDoor(dir);
  WriteFile(base + "/door32.cfg", ReadFile(std::string(HINTORA_EXAMPLES) + "/door32.cfg"));
  NodeCall call(HINTORA_BINARY, base);
  std::string heard = call.Heard("Quit back to the BBS");
  EXPECT_NE(heard.find("Quit back to the BBS"), std::string::npos) << heard;
  EXPECT_FALSE(fs::exists(base + "/node1/start.mark"));
  EXPECT_EQ(call.End(), 0);
  EXPECT_EQ(call.SaidAll(), "");
  EXPECT_NE(ReadFile(base + "/hintora.log").find(" node 1: Call started: Guest Caller 1"), std::string::npos);
}

}  // namespace
