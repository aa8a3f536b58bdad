// The guide's set-up recipes, run as written against the installed tree:
// each command block marked `<!-- recipe: NAME -->` in README.md or the
// guide's pages (docs/*.md) runs in order as root, then the call comes in as the set-up says (the BBS runs
// the command line marked `<!-- recipe: NAME bbs -->` with %N its node; sshd
// runs the ForceCommand the recipe wrote, as the account, from its home,
// with its shell, under a new session whose controlling terminal is the
// caller's pty) and a caller makes a whole visit.
//
// The machine is the test's own, seen through a private mount namespace:
// /usr with the installed tree laid over it (the door in /usr/bin, as the
// package puts it), a copy of /etc (so useradd and sshd's configuration
// change nothing outside), /srv, /var/log and /var/spool on scratch
// directories, and an empty /run as after a boot. What the recipes expect to be there already is made first:
// the BBS's user `bbs`, a mailer's account `ftn` and its netmail directory
// (0770, the mailer's own, as a mailer makes it) holding the mailer's own
// message 1, and sshd's configuration directory. A machine that has a mailer
// already (Debian's binkd makes `ftn`) keeps its account as it is.
// systemd does not run here: `systemctl` is a stand-in that notes what it
// was asked.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/visit_support.h"
#include "support/door_scene.h"
#include "support/machine_terminal.h"
#include "support/readme_recipes.h"
#include "support/shell_command.h"
#include "support/sockets.h"
#include "support/telnet_wire.h"

namespace {

namespace fs = std::filesystem;
using namespace visit;

struct Recipe {
  std::string setUp;    // the root's commands, in order
  std::string bbsLine;  // the BBS's command line for a node (%N), if any
};

std::string Replaced(std::string text, const std::string& what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The text as one shell word.
std::string Quoted(const std::string& text) { return "'" + Replaced(text, "'", "'\\''") + "'"; }

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

enum class Kind { kDoor32, kStdio, kSsh };

// The scratch directory `s` opened to every user (0755), with the installed
// tree in s/root, as `make install DESTDIR=... PREFIX=/usr` lays it.
void InstallUnder(const std::string& s) {
  ::chmod(s.c_str(), 0755);
  CommandResult install = RunShell("DESTDIR=" + Quoted(s + "/root") + " cmake --install " +
                                   Quoted(HINTORA_BUILD_DIR) + " --prefix /usr");
  ASSERT_EQ(install.status, 0) << install.out << install.err;
}

// The guide's command for watching the SSH door as root (the recipe `ssh
// sysop`, `sudo HINTORA_RUN_DIR=... hintora --watch 1`), asked for the list
// instead, as root in the machine of the process `pid` (sudo sets nothing
// else).
std::string SshWho(pid_t pid) {
  std::string recipe = ReadRecipes()["ssh sysop"];
  std::smatch command;
  if (!std::regex_search(recipe, command, std::regex(R"(^sudo HINTORA_RUN_DIR=(\S+) hintora --watch 1\n)")))
    return "(the guide names no watch command for the SSH door)";
  CommandResult who = RunShell("nsenter --target " + std::to_string(pid) + " --mount -- env -i PATH=/usr/bin:/bin " +
                               "HINTORA_RUN_DIR=" + Quoted(command[1]) + " hintora --who");
  return who.out + who.err;
}

struct Case {
  std::string name;  // the recipe's name in the documentation
  Kind kind;
  std::string log;      // where the set-up says the sysop log is, under /
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ReadmeRecipes : public ::testing::TestWithParam<Case> {};

TEST_P(ReadmeRecipes, SetUpAsWrittenThenAWholeVisit) {
  const Case& c = GetParam();
  if (HINTORA_SANITIZED) GTEST_SKIP() << "the installed tree is the plain build's";
  std::map<std::string, std::string> recipes = ReadRecipes();
  ASSERT_TRUE(recipes.count(c.name)) << "the documentation marks no recipe " << c.name;
  const Recipe recipe{recipes[c.name], recipes[c.name + " bbs"]};
  ASSERT_FALSE(recipe.setUp.empty());
  ASSERT_EQ(!recipe.bbsLine.empty(), c.kind != Kind::kSsh);

  ScratchDirectory scratch;
  const std::string s = scratch.path();
  ASSERT_NO_FATAL_FAILURE(InstallUnder(s));
  fs::create_directories(s + "/stubs/bin");
  WriteFile(s + "/stubs/bin/systemctl", "#!/bin/sh\necho \"$*\" >>" + s + "/systemctl.log\n");
  ::chmod((s + "/stubs/bin/systemctl").c_str(), 0755);
  for (const char* dir : {"/srv", "/log", "/spool"}) {
    fs::create_directories(s + dir);
    ::chmod((s + dir).c_str(), 0755);
  }
  WriteFile(s + "/recipe.sh", recipe.setUp);
  WriteFile(s + "/door32.sys", Examples("DOOR32.SYS"));
  WriteFile(s + "/DOOR.SYS", RemoteDoorSys());

  std::string machine =
      "set -e\n"
      "S=" + Quoted(s) + "\n"
      "{\n"
      "mount --make-rprivate /\n"
      "mount -t overlay overlay -o lowerdir=$S/root/usr:$S/stubs:/usr /usr\n"
      "cp -a /etc $S/etc && mount --bind $S/etc /etc\n"
      "mount --bind $S/srv /srv && mount --bind $S/log /var/log && mount --bind $S/spool /var/spool\n"
      "mount -t tmpfs -o mode=0755 tmpfs /run\n"
      "mkdir -p /etc/ssh/sshd_config.d /etc/logrotate.d\n"
      "getent group ftn >/dev/null || groupadd --system ftn\n"
      "getent passwd ftn >/dev/null || useradd --system --gid ftn --home-dir /var/spool/ftn ftn\n"
      "useradd --system --user-group bbs\n"
      "install -d -o ftn -g ftn -m 0755 /var/spool/ftn\n"
      "install -d -o ftn -g ftn -m 0770 /var/spool/ftn/netmail\n"
      "echo \"the mailer's marker\" >/var/spool/ftn/netmail/1.msg\n"
      "chown ftn:ftn /var/spool/ftn/netmail/1.msg\n"
      "id -u ftn >$S/mailer.uid && getent group ftn | cut -d: -f3 >$S/mailer.gid\n"
      "} >$S/machine.out 2>&1 </dev/null\n"
      "(cd / && bash -e $S/recipe.sh) >$S/recipe.out 2>&1 </dev/null || exit 90\n";
  std::string line = Trimmed(Replaced(recipe.bbsLine, "%N", "1"));
  const std::string asBbs = "exec setpriv --reuid=bbs --regid=bbs --init-groups env -i PATH=/usr/bin:/bin bash -c ";
  switch (c.kind) {
    case Kind::kDoor32:
      machine += "install -d -o bbs -g bbs /srv/bbs/temp/node1\n"
                 "install -o bbs -g bbs -m 0600 $S/door32.sys /srv/bbs/temp/node1/door32.sys\n" +
                 asBbs + Quoted(line) + "\n";
      break;
    case Kind::kStdio:
      machine += "install -d -o bbs -g bbs /srv/bbs/node1\n"
                 "install -o bbs -g bbs -m 0600 $S/DOOR.SYS /srv/bbs/node1/DOOR.SYS\n" +
                 asBbs + Quoted(line) + "\n";
      break;
    case Kind::kSsh:
      // As sshd runs a ForceCommand: the account's shell with -c, from its
      // home, with sshd's own few variables.
      machine +=
          "force=$(sed -n 's/^[[:space:]]*ForceCommand[[:space:]]*//p' /etc/ssh/sshd_config.d/hintora.conf)\n"
          "user=$(sed -n 's/^Match User //p' /etc/ssh/sshd_config.d/hintora.conf)\n"
          "IFS=: read -r _ _ _ _ _ home shell <<<\"$(getent passwd \"$user\")\"\n"
          "cd \"$home\"\n"
          "exec setpriv --reuid=\"$user\" --regid=\"$user\" --init-groups env -i HOME=\"$home\" USER=\"$user\" "
          "LOGNAME=\"$user\" SHELL=\"$shell\" TERM=xterm PATH=/usr/local/bin:/usr/bin:/bin:/usr/games "
          "\"$shell\" -c \"$force\"\n";
      break;
  }
  WriteFile(s + "/machine.sh", machine);

  int caller = -1, door = -1;
  if (c.kind == Kind::kSsh) {
    ASSERT_EQ(::openpty(&caller, &door, nullptr, nullptr, nullptr), 0);
  } else {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    caller = pair[0];
    door = pair[1];
  }
  int err = ::open((s + "/door.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    if (c.kind == Kind::kSsh) {
      ::ioctl(door, TIOCSCTTY, 0);
      ::dup2(door, 0);
      ::dup2(door, 1);
      ::dup2(door, 2);
    } else if (c.kind == Kind::kStdio) {
      ::dup2(door, 0);
      ::dup2(door, 1);
      ::dup2(err, 2);
    } else {
      ::dup2(door, 5);  // the handle the DOOR32.SYS names
      ::dup2(null, 0);
      ::dup2(err, 1);
      ::dup2(err, 2);
    }
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != 5 || c.kind != Kind::kDoor32) ::close(fd);
    ::execl("/usr/bin/unshare", "unshare", "--mount", "--propagation", "private", "bash", (s + "/machine.sh").c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(door);
  ::close(err);

  std::string wire;
  std::size_t from = 0;
  std::string failed;
  std::string watched = "(not asked)";
  for (const Step& step : WholeVisit("Jo")) {
    if (!TelnetWaitFor(caller, wire, step.waitFor, from, 30)) {
      failed = step.waitFor;
      break;
    }
    if (from == 0 && c.kind == Kind::kSsh) watched = SshWho(pid);
    from = TelnetData(wire).size();
    Type(caller, step.keys);
  }
  // The sysop finds the call where the guide says, with the command it
  // gives (listing where it says to watch).
  if (c.kind == Kind::kSsh) {
    EXPECT_NE(watched.find("\n1     "), std::string::npos) << watched;
  }
  EXPECT_EQ(failed, "") << "the visit stopped before \"" << failed << "\"\n"
                        << DataTail(wire) << "\nset-up: " << ReadFile(s + "/recipe.out")
                        << "\nmachine: " << ReadFile(s + "/machine.out") << "\ndoor: " << ReadFile(s + "/door.err");
  if (failed.empty()) {
    // The closing names the BBS the set-up's configuration names.
    EXPECT_TRUE(TelnetWaitFor(caller, wire, "Returning you to My BBS", from, 30)) << DataTail(wire);
  }
  int status = 0;
  for (int i = 0; i < 3000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(10000);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(caller);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << "\nset-up: " << ReadFile(s + "/recipe.out");

  // The survey went to the mailer's netmail directory, after its marker.
  EXPECT_EQ(ReadFile(s + "/spool/ftn/netmail/1.msg"), "the mailer's marker\n");
  EXPECT_NE(ReadFile(s + "/spool/ftn/netmail/2.msg").find("Name: Jo\r"), std::string::npos);
  // The mailer reads it as its own account (it packs the survey, then
  // removes it from its own directory).
  std::string uid = Trimmed(ReadFile(s + "/mailer.uid")), gid = Trimmed(ReadFile(s + "/mailer.gid"));
  CommandResult mailer = RunShell("setpriv --reuid=" + uid + " --regid=" + gid + " --groups=" + gid + " head -c 190 " +
                                  Quoted(s + "/spool/ftn/netmail/2.msg"));
  EXPECT_EQ(mailer.status, 0) << "the mailer cannot read the survey: " << mailer.err;
  // The sysop log is where the set-up says, tells the call, and knows of no fault.
  std::string log = fs::exists(s + c.log) ? ReadFile(s + c.log) : "";
  EXPECT_NE(log.find(": Call ended: the caller quit back to the BBS\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Set-up fault"), std::string::npos) << log;
  if (c.kind != Kind::kSsh) {
    EXPECT_EQ(ReadFile(s + "/door.err"), "");
  } else {
    EXPECT_EQ(ReadFile(s + "/systemctl.log"), "reload ssh\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Recipes, ReadmeRecipes,
                         ::testing::Values(Case{"door32", Kind::kDoor32, "/srv/bbs/doors/hintora/hintora.log"},
                                           Case{"stdio", Kind::kStdio, "/srv/bbs/doors/hintora/hintora.log"},
                                           Case{"ssh", Kind::kSsh, "/log/hintora-ssh/hintora.log"}),
                         [](const auto& info) { return info.param.name; });

// The manual page's example marked `.\" recipe: NAME`: its .EX block as the
// sysop types it (the roff escapes read as the page shows them).
std::string ManPageRecipe(const std::string& page, const std::string& name) {
  std::istringstream in(page);
  std::string line, block;
  bool marked = false, inside = false;
  while (std::getline(in, line)) {
    if (line == ".\\\" recipe: " + name) marked = true;
    else if (marked && line == ".EX") inside = true;
    else if (inside && line == ".EE") break;
    else if (inside) block += line + "\n";
  }
  for (const auto& [roff, shown] : std::vector<std::pair<std::string, std::string>>{
           {"\\-", "-"}, {"\\(aq", "'"}, {"\\er", "\\r"}, {"\\en", "\\n"}, {"\\e", "\\"}})
    block = Replaced(block, roff, shown);
  return block;
}

// hintora(1)'s try on the console, pasted into a root shell on the machine
// with the door installed: the door starts in local mode on the sysop's
// terminal, takes a name and goes back to the BBS.
TEST(ManPageRecipes, LocalTryOnTheConsole) {
  if (HINTORA_SANITIZED) GTEST_SKIP() << "the installed tree is the plain build's";
  std::string recipe = ManPageRecipe(ReadFile(std::string(HINTORA_EXAMPLES) + "/../man/hintora.1.in"), "local");
  ASSERT_NE(recipe.find("hintora door.cfg LOCAL"), std::string::npos) << recipe;
  ScratchDirectory scratch;
  const std::string s = scratch.path();
  ASSERT_NO_FATAL_FAILURE(InstallUnder(s));
  fs::create_directories(s + "/home");
  WriteFile(s + "/recipe.sh", recipe);
  WriteFile(s + "/machine.sh", "set -e\nmount -t overlay overlay -o lowerdir=" + s + "/root/usr:/usr /usr\n"
                               "export HOME=" + Quoted(s + "/home") + " TERM=xterm\nexec bash -e " + s + "/recipe.sh\n");
  pid_t pid = -1;
  int caller = -1;
  ASSERT_NO_FATAL_FAILURE(StartOnTerminal(s + "/machine.sh", pid, caller));
  std::string screen;
  std::size_t from = 0;
  const std::vector<Step> steps = {
      {"complete name?", "Jo Sysop\r"}, {"(Y/N)?", "n\r"}, {"Type the number of your selection", "3\r"}};
  std::string failed;
  for (const Step& step : steps) {
    if (!TelnetWaitFor(caller, screen, step.waitFor, from, 30)) {
      failed = step.waitFor;
      break;
    }
    from = TelnetData(screen).size();
    Type(caller, step.keys);
  }
  EXPECT_EQ(failed, "") << DataTail(screen);
  int status = 0;
  for (int i = 0; i < 3000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    TelnetWaitFor(caller, screen, "\x01", 0, 0.01);
  }
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ::close(caller);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << DataTail(screen);
  std::string log = ReadFile(s + "/home/hintora-try/hintora.log");
  EXPECT_NE(log.find(": Call ended: the caller quit back to the BBS\n"), std::string::npos) << log;
}

}  // namespace
