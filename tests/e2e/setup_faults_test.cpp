// What keeps the door from working on every call and only the sysop can
// mend (a working directory it cannot write, a sysop log it cannot open, a
// netmail directory it cannot make a message in) is told at start on
// standard error, and in the sysop log when the log works, not only to a
// caller when the part is used. The door runs as another user than the
// files' owner, headless on a socket, as a BBS runs it.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/visit_support.h"
#include "support/door_scene.h"
#include "support/machine_terminal.h"
#include "support/process_waits.h"

namespace {

namespace fs = std::filesystem;
using namespace visit;

constexpr int kNobody = 65534;

// The door's directory `dir` under `base` (owned by root, 0755, holding the
// catalogue, node1.cfg naming netmail/ and a message of the mailer's there,
// nobody's to write) and a directory `writable` that nobody may write.
void LayOutDoor(const std::string& base, std::string& dir, std::string& writable) {
  ::chmod(base.c_str(), 0755);
  dir = base + "/door";
  writable = base + "/writable";
  fs::create_directories(dir);
  fs::create_directories(writable);
  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(::chown(writable.c_str(), kNobody, kNobody), 0);
  PrepareNode(dir, 1);
  ASSERT_EQ(::chown((dir + "/netmail").c_str(), kNobody, kNobody), 0);
  WriteFile(dir + "/netmail/1.msg", "the mailer's own marker\n");
}

struct Layout {
  std::string name;
  // Makes the door's directory `dir` (owned by root, 0755, holding the
  // catalogue and node1.cfg naming netmail/) into the case.
  std::function<void(const std::string& dir, const std::string& writable)> arrange;
  std::string logWord;               // LOG=..., with WRITABLE for a directory the door may write
  std::vector<std::string> told;     // each line on standard error, after "hintora: Set-up fault: "
  bool logged;                       // the log works and holds the same lines
  std::string noted = "";            // a note for the log only, after "Set-up note: "
  bool readOnlyNetmail = false;      // netmail/ mounted read-only where the door runs
  bool journal = false;              // standard error is the journal's stream (JOURNAL_STREAM names it)
};

void PrintTo(const Layout& c, std::ostream* out) { *out << c.name; }

class SetUpFaults : public ::testing::TestWithParam<Layout> {};

TEST_P(SetUpFaults, AreToldAtStartOnStandardErrorAndInTheLog) {
  const Layout& c = GetParam();
  ScratchDirectory scratch;
  std::string dir, writable;
  ASSERT_NO_FATAL_FAILURE(LayOutDoor(scratch.path(), dir, writable));
  c.arrange(dir, writable);
  std::string logWord = c.logWord;
  if (std::size_t at = logWord.find("WRITABLE"); at != std::string::npos) logWord.replace(at, 8, writable);

  int line[2], err[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  struct stat stream {};
  ASSERT_EQ(::fstat(err[1], &stream), 0);
  const std::string journal = std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(line[1], 0);
    ::dup2(line[1], 1);
    ::dup2(err[1], 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::setenv("HINTORA_COM1", "stdio", 1);
    ::setenv("HINTORA_CONSOLE", "none", 1);
    if (c.journal) ::setenv("JOURNAL_STREAM", journal.c_str(), 1);
    if (c.readOnlyNetmail) {
      // A read-only bind mount in a mount namespace of the door's own, as a
      // mount or systemd's ProtectSystem= makes one.
      std::string netmail = dir + "/netmail";
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(netmail.c_str(), netmail.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, netmail.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        ::_exit(125);
    }
    std::string uid = "--reuid=" + std::to_string(kNobody), gid = "--regid=" + std::to_string(kNobody);
    ::execl("/usr/bin/setpriv", "setpriv", uid.c_str(), gid.c_str(), "--clear-groups", HINTORA_BINARY,
            ConfigName(1).c_str(), "DOORSYS", logWord.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(line[1]);
  ::close(err[1]);
  // The caller still gets the door: the faults are the sysop's to mend.
  EXPECT_NE(ReadUntil(line[0], kMenuPrompt, 30).find(kMenuPrompt), std::string::npos);
  ::close(line[0]);  // the caller hangs up
  std::string said = ReadUntil(err[0], "\x01", 30);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(err[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::vector<std::string> told = c.told;
  for (std::string& line : told)
    if (std::size_t at = line.find(" DIR "); at != std::string::npos) line.replace(at + 1, 3, dir);
  // Under the journal each line carries a warning's priority.
  const std::string front = std::string(c.journal ? "<4>" : "") + "hintora: Set-up fault: ";
  std::string expected;
  for (const std::string& line : told) expected += front + line + "\n";
  std::string path = logWord.substr(4);
  std::string log = fs::exists(path) ? ReadFile(path) : "";
  for (const std::string& line : told) {
    EXPECT_NE(said.find(front + line + "\n"), std::string::npos) << said;
    if (c.logged) {
      EXPECT_NE(log.find(": Set-up fault: " + line + "\n"), std::string::npos) << log;
    }
  }
  // Nothing more is said at start than the faults, and the log tells the call.
  EXPECT_EQ(said.substr(0, expected.size()), expected);
  if (told.empty()) {
    EXPECT_EQ(said.find("Set-up"), std::string::npos) << said;
  }
  if (!c.noted.empty()) {
    EXPECT_NE(log.find(": Set-up note: " + c.noted + "\n"), std::string::npos) << log;
  } else if (c.logged) {
    EXPECT_EQ(log.find("Set-up note"), std::string::npos) << log;
  }
  if (c.logged) {
    EXPECT_NE(log.find("Call started"), std::string::npos) << log;
  }
}

void Nothing(const std::string&, const std::string&) {}

// The door's directory stays nobody's; the netmail directory is arranged.
void DoorsOwn(const std::string& dir) { (void)!::chown(dir.c_str(), kNobody, kNobody); }

// node1.cfg names `netmail` (its fifth line) instead of netmail/.
void NameNetmail(const std::string& dir, const std::string& netmail) {
  std::string config = ReadFile(dir + "/" + ConfigName(1));
  config.replace(config.find("netmail/"), 8, netmail);
  WriteFile(dir + "/" + ConfigName(1), config);
}

// The netmail directory root's, in `group`, with `mode`.
void NetmailOf(const std::string& dir, gid_t group, mode_t mode) {
  DoorsOwn(dir);
  (void)!::chown((dir + "/netmail").c_str(), 0, group);
  ::chmod((dir + "/netmail").c_str(), mode);
}

constexpr gid_t kMail = 8;  // Debian's group "mail"

INSTANTIATE_TEST_SUITE_P(
    Layouts, SetUpFaults,
    ::testing::Values(
        Layout{"AllWell", [](const std::string& dir, const std::string&) { (void)!::chown(dir.c_str(), kNobody, kNobody); },
               "LOG=WRITABLE/hintora.log", {}, true},
        Layout{"WorkingDirectoryNotWritable", Nothing, "LOG=WRITABLE/hintora.log",
               {"the door's working directory DIR cannot be written (Permission denied): no cheat can be shown"},
               true},
        Layout{"LogCannotBeOpened",
               [](const std::string& dir, const std::string&) { (void)!::chown(dir.c_str(), kNobody, kNobody); },
               "LOG=/proc/hintora.log", {"the sysop log /proc/hintora.log cannot be opened (Permission denied)"},
               false},
        // Why the door cannot file a survey, and what mends it.
        Layout{"NetmailDirectoryNotWritable",
               [](const std::string& dir, const std::string&) { NetmailOf(dir, 0, 0755); },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory netmail/ cannot be written by the door's user nobody (Permission denied; "
                "root:root, mode 0755): no survey can be filed; let the door's user nobody in: chown nobody netmail, "
                "or give it a group of nobody's (chgrp) with chmod g+wx netmail"},
               true},
        // A mailer's area: the door's user is not in its group yet.
        Layout{"NetmailOfAGroupTheDoorIsNotIn",
               [](const std::string& dir, const std::string&) { NetmailOf(dir, kMail, 0770); },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory netmail/ cannot be written by the door's user nobody (Permission denied; "
                "root:mail, mode 0770): no survey can be filed; add the door's user to the directory's group: "
                "adduser nobody mail"},
               true},
        Layout{"NetmailOfTheDoorsGroupReadOnlyToIt",
               [](const std::string& dir, const std::string&) { NetmailOf(dir, kNobody, 0750); },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory netmail/ cannot be written by the door's user nobody (Permission denied; "
                "root:nogroup, mode 0750): no survey can be filed; let its group in: chmod g+wx netmail"},
               true},
        // The directory is there and open, but the way to it is not.
        Layout{"NetmailBehindADirectoryTheDoorCannotSearch",
               [](const std::string& dir, const std::string&) {
                 DoorsOwn(dir);
                 fs::create_directory(dir + "/spool");
                 fs::rename(dir + "/netmail", dir + "/spool/netmail");
                 (void)!::chown((dir + "/spool").c_str(), 0, kMail);
                 ::chmod((dir + "/spool").c_str(), 0750);
                 NameNetmail(dir, "spool/netmail/");
               },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory spool/netmail/ cannot be reached by the door's user nobody: spool (root:mail, "
                "mode 0750) may not be searched (Permission denied): no survey can be filed; add the door's user to "
                "that directory's group: adduser nobody mail"},
               true},
        Layout{"NetmailDirectoryMissing",
               [](const std::string& dir, const std::string&) {
                 DoorsOwn(dir);
                 fs::remove_all(dir + "/netmail");
               },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory netmail/ does not exist: no survey can be filed; make it, writable by the "
                "door's user nobody, or name your mailer's netmail area in the configuration"},
               true},
        Layout{"NetmailDirectoryMissingUnderTheJournal",
               [](const std::string& dir, const std::string&) {
                 DoorsOwn(dir);
                 fs::remove_all(dir + "/netmail");
               },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory netmail/ does not exist: no survey can be filed; make it, writable by the "
                "door's user nobody, or name your mailer's netmail area in the configuration"},
               true, "", false, true},
        Layout{"NetmailDirectoryMissingOnTheWay",
               [](const std::string& dir, const std::string&) {
                 DoorsOwn(dir);
                 NameNetmail(dir, "spool/netmail/");
               },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory spool/netmail/ does not exist (spool is missing): no survey can be filed; make "
                "it, writable by the door's user nobody, or name your mailer's netmail area in the configuration"},
               true},
        Layout{"NetmailIsAFile",
               [](const std::string& dir, const std::string&) {
                 DoorsOwn(dir);
                 fs::remove_all(dir + "/netmail");
                 WriteFile(dir + "/netmail", "a file\n");
               },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory netmail/ is not a directory: no survey can be filed; name a directory in the "
                "configuration"},
               true},
        // Read-only where the door runs: a read-only mount, or a sandbox that
        // does not list it. Told even when the permissions refuse first.
        Layout{"NetmailReadOnly", [](const std::string& dir, const std::string&) { DoorsOwn(dir); },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory netmail/ is on a read-only file system (Read-only file system): no survey can "
                "be filed; mount it read-write, or name another directory in the configuration"},
               true, "", true},
        Layout{"NetmailNotWritableAndReadOnly",
               [](const std::string& dir, const std::string&) { NetmailOf(dir, kMail, 0770); },
               "LOG=WRITABLE/hintora.log",
               {"the netmail directory netmail/ cannot be written by the door's user nobody (Permission denied; "
                "root:mail, mode 0770): no survey can be filed; add the door's user to the directory's group: "
                "adduser nobody mail; mount it read-write, or name another directory in the configuration"},
               true, "", true},
        // Messages as DOS-era tools name them are messages all the same.
        Layout{"NetmailOfUpperCaseMessages",
               [](const std::string& dir, const std::string&) {
                 (void)!::chown(dir.c_str(), kNobody, kNobody);
                 fs::rename(dir + "/netmail/1.msg", dir + "/netmail/1.MSG");
               },
               "LOG=WRITABLE/hintora.log", {}, true},
        Layout{"NetmailDirectoryEmpty",
               [](const std::string& dir, const std::string&) {
                 (void)!::chown(dir.c_str(), kNobody, kNobody);
                 fs::remove(dir + "/netmail/1.msg");
               },
               "LOG=WRITABLE/hintora.log", {}, true,
               "the netmail directory netmail/ holds no message yet: the first survey becomes message 1, which many "
               "mailers skip (name your mailer's netmail area in the configuration)"}),
    [](const auto& info) { return info.param.name; });

// Over SSH the door's standard error is the caller's terminal: a set-up
// fault goes to the system log (the journal), never to the caller. The
// door runs as sshd runs it, in a session of its own whose controlling
// terminal is the caller's pty, as a user who may not write its directory;
// the system log is a socket of the test's at /dev/log, in a private mount
// namespace.
TEST(SetUpFaultsOverSsh, GoToTheSystemLogAndNeverToTheCaller) {
  ScratchDirectory scratch;
  const std::string s = scratch.path();
  std::string dir, writable;
  ASSERT_NO_FATAL_FAILURE(LayOutDoor(s, dir, writable));
  WriteFile(s + "/machine.sh",
            "set -e\nS='" + s + "'\n"
            "{\n"
            "mkdir $S/olddev && mount --rbind /dev $S/olddev && mount -t tmpfs tmpfs /dev\n"
            "for n in null zero tty urandom random full; do touch /dev/$n; mount --bind $S/olddev/$n /dev/$n; done\n"
            "mkdir /dev/pts && mount --rbind $S/olddev/pts /dev/pts && ln -s pts/ptmx /dev/ptmx\n"
            "ln -s /proc/self/fd /dev/fd\n"
            "socat -u UNIX-RECV:$S/log.sock CREATE:$S/syslog.out & echo $! >$S/socat.pid\n"
            "while [ ! -S $S/log.sock ]; do sleep 0.02; done\n"
            "chmod 0666 $S/log.sock && touch /dev/log && mount --bind $S/log.sock /dev/log\n"
            "} >$S/machine.out 2>&1 </dev/null\n"
            "cd '" + dir + "'\n"
            "export HINTORA_COM1=stdio\n"
            "exec setpriv --reuid=65534 --regid=65534 --clear-groups " + HINTORA_BINARY + " " + ConfigName(1) +
                " DOORSYS 'LOG=" + writable + "/hintora.log'\n");
  pid_t pid = -1;
  int caller = -1;
  ASSERT_NO_FATAL_FAILURE(StartOnTerminal(s + "/machine.sh", pid, caller));
  std::string heard = ReadUntil(caller, kMenuPrompt, 30);
  EXPECT_NE(heard.find(kMenuPrompt), std::string::npos) << heard << ReadFile(s + "/machine.out");
  ::close(caller);  // the caller hangs up
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (fs::exists(s + "/socat.pid")) {
    ::usleep(200000);  // what the door sent is read before the reader ends
    ::kill(std::stoi(ReadFile(s + "/socat.pid")), SIGTERM);
  }
  const std::string fault = "Set-up fault: the door's working directory " + dir +
                            " cannot be written (Permission denied): no cheat can be shown";
  std::string system = fs::exists(s + "/syslog.out") ? ReadFile(s + "/syslog.out") : "";
  EXPECT_TRUE(std::regex_search(system, std::regex("hintora\\[[0-9]+\\]: "))) << system;
  EXPECT_NE(system.find(fault), std::string::npos) << system << ReadFile(s + "/machine.out");
  EXPECT_EQ(heard.find("Set-up"), std::string::npos) << heard;
  EXPECT_NE(ReadFile(writable + "/hintora.log").find(fault), std::string::npos);
}

}  // namespace
