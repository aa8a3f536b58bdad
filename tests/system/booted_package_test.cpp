// The .deb on a booted Debian 12 with its own systemd (tests/support/
// booted_machine.h), set up as the documentation tells a sysop, command for
// command: every step is a block marked `<!-- recipe: door-server ... -->`
// in the README, or `<!-- recipe: mailer ... -->` and `survey-desk` in
// docs/surveys-to-a-mailer.md, run as root inside the machine. Callers come
// in over telnet to the socket systemd listens on, from the machine's own
// loopback, as the test's own telnet peer.
//
// The base tree holds systemd and the test's tools (sudo, logrotate, and
// Debian's crashmail and binkd, the mailer the guide sets up); the
// package's own dependencies are only in apt's cache there, so `apt
// install ./hintora_*.deb` finds them only because the package names them.
//
// Each test boots a machine of its own from the cached base, so the tests
// stand alone and run side by side.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/visit_support.h"
#include "support/booted_machine.h"
#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/ftn_messages.h"
#include "support/packages.h"
#include "support/readme_recipes.h"
#include "support/scratch_machine.h"
#include "support/shell_command.h"
#include "support/sockets.h"
#include "support/telnet_wire.h"

namespace {

namespace fs = std::filesystem;
using namespace visit;

// The test's own tools in the base tree (the package's dependencies are not
// among them).
const std::vector<std::string> kTools = {"sudo", "logrotate", "crashmail", "binkd"};
// The sysop answers yes to whatever apt asks.
const std::string kYes = [] {
  std::string answers;
  for (int i = 0; i < 20; ++i) answers += "y\n";
  return answers;
}();
const std::string kDownloads = "/root/hintora-download";
constexpr int kPort = 2323;

std::string Quoted(const std::string& text) { return ScratchMachine::Quoted(text); }

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The package names a .deb depends on (each alternative).
std::vector<std::string> DependsOf(const std::string& deb) {
  std::vector<std::string> names;
  std::string field = RunShell("dpkg-deb -f " + Quoted(deb) + " Depends").out;
  for (std::string item : Split(field, ',')) {
    for (std::string alternative : Split(item, '|')) {
      std::size_t first = alternative.find_first_not_of(" \n");
      if (first == std::string::npos) continue;
      alternative = alternative.substr(first);
      names.push_back(alternative.substr(0, alternative.find_first_of(" (\n")));
    }
  }
  return names;
}

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A telnet caller of the machine's door server, step by step.
struct Caller {
  int fd = -1;
  std::string wire;
  std::size_t from = 0;
  std::string failed;  // the text that never came, if one did not

  explicit Caller(const BootedMachine& machine) : fd(machine.Connect(kPort)) {}
  ~Caller() {
    if (fd >= 0) ::close(fd);
  }
  // Follows steps [begin, end) of `steps`; false when a text did not come.
  bool Follow(const std::vector<Step>& steps, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end && i < steps.size(); ++i) {
      if (!TelnetWaitFor(fd, wire, steps[i].waitFor, from, 30)) {
        failed = steps[i].waitFor;
        return false;
      }
      from = TelnetData(wire).size();
      Type(fd, steps[i].keys);
    }
    return true;
  }
  // Waits until the door has hung up; what came after the last step.
  std::string UntilHungUp() {
    TelnetWaitFor(fd, wire, "\x01no such text\x01", from, 30);
    return TelnetData(wire).substr(std::min(from, TelnetData(wire).size()));
  }
};

// A command on a terminal of its own inside the machine (80x25, TERM=xterm),
// as the sysop runs it at a root shell.
struct MachineTerminal {
  pid_t pid = -1;
  int master = -1;
  std::string bytes;

  MachineTerminal(const BootedMachine& machine, const std::string& command) {
    winsize size{25, 80, 0, 0};
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
    std::vector<std::string> argv = machine.Argv("export TERM=xterm; " + command);
    pid = ::fork();
    if (pid == 0) {
      ::close(master);
      ::login_tty(slave);
      std::vector<char*> args;
      for (auto& word : argv) args.push_back(word.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(slave);
  }
  ~MachineTerminal() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }
  // Reads what the command draws until the screen shows `text`.
  bool WaitForScreen(const std::string& text, double seconds = 30) {
    double until = Seconds() + seconds;
    while (Seconds() < until) {
      if (Screen().find(text) != std::string::npos) return true;
      if (!Read(0.1)) break;
    }
    return Screen().find(text) != std::string::npos;
  }
  bool Read(double seconds) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return true;
    char buffer[65536];
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) return false;
    bytes.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  std::string Screen() const {
    TerminalScreen screen;
    screen.Feed(bytes, false);
    return screen.Text();
  }
  // The command's exit status, once it has ended (-1 when it has not in time).
  int Exit(double seconds = 30) {
    double until = Seconds() + seconds;
    int status = 0;
    while (Seconds() < until) {
      Read(0.05);
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }
};

struct FileFacts {
  std::string owner, group, mode;
};

class BootedDoorServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (HINTORA_SANITIZED) return;
    cannot_ = BootedMachine::WhyNoContainers();
    if (!cannot_.empty()) return;
    packages_ = new ScratchDirectory;
    BuiltPackages built = BuildPackages(packages_->path());
    deb_ = built.deb;
    said_ = built.said;
    if (deb_.empty()) return;
    double start = Seconds();
    base_ = BootedMachine::BaseTree(kTools, DependsOf(deb_), cannot_);
    baseSeconds_ = Seconds() - start;
  }
  static void TearDownTestSuite() {
    delete packages_;
    packages_ = nullptr;
  }
  void SetUp() override {
    if (HINTORA_SANITIZED) GTEST_SKIP() << "the package holds the plain build's programs";
    if (!cannot_.empty()) GTEST_SKIP() << cannot_;
    ASSERT_FALSE(deb_.empty()) << said_;
    if (baseSeconds_ > 5) std::printf("the base tree was made in %.0f s\n", baseSeconds_);
  }

  static std::string Recipe(const std::string& name) {
    static const std::map<std::string, std::string> recipes = ReadRecipes();
    auto found = recipes.find(name);
    return found == recipes.end() ? "" : found->second;
  }

  // The recipe `name` run as written, as root, from `where`.
  static void RunRecipe(const BootedMachine& machine, const std::string& name, const std::string& where = "/") {
    std::string commands = Recipe(name);
    ASSERT_FALSE(commands.empty()) << "the documentation marks no recipe " << name;
    CommandResult ran = machine.Run("set -e\ncd " + where + "\n" + commands, kYes);
    ASSERT_EQ(ran.status, 0) << "recipe " << name << ":\n" << commands << "\n" << ran.out << ran.err;
  }

  // A machine booted from the base into `machine`; left empty when it
  // cannot boot, the test then skipped (no container can start here) or
  // failed (the system inside did not come up), with the reason.
  static void Boot(const std::string& name, std::unique_ptr<BootedMachine>& machine) {
    auto booting = std::make_unique<BootedMachine>(base_, name);
    std::string why;
    bool skip = false;
    if (!booting->Boot(why, &skip)) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    machine = std::move(booting);
  }

  // The sysop's door server as the documentation sets it up: the mailer
  // (docs/surveys-to-a-mailer.md), the package installed and the server
  // turned on, the configuration pointed at the mailer's area.
  static void SetUpDoorServer(const BootedMachine& machine) {
    fs::create_directories(machine.Path(kDownloads));
    fs::copy_file(deb_, machine.Path(kDownloads) + "/" + fs::path(deb_).filename().string());
    ASSERT_NO_FATAL_FAILURE(RunRecipe(machine, "mailer"));
    ASSERT_NO_FATAL_FAILURE(RunRecipe(machine, "door-server", kDownloads));
    ASSERT_NO_FATAL_FAILURE(RunRecipe(machine, "door-server mailer"));
  }

  static FileFacts Facts(const BootedMachine& machine, const std::string& path) {
    std::vector<std::string> words = Split(Trimmed(machine.Run("stat -c '%U %G %a' " + Quoted(path)).out), ' ');
    if (words.size() != 3) return {};
    return {words[0], words[1], words[2]};
  }

  static std::string Log(const BootedMachine& machine) { return ReadFile(machine.Path("/var/lib/hintora/hintora.log")); }

  // A whole visit with a survey answered by `name`; "" or what went wrong.
  static std::string WholeVisitBy(const BootedMachine& machine, const std::string& name) {
    Caller caller(machine);
    if (caller.fd < 0) return "no connection to port 2323";
    std::vector<Step> steps = WholeVisit(name);
    if (!caller.Follow(steps, 0, steps.size()))
      return "the visit stopped before \"" + caller.failed + "\"\n" + DataTail(caller.wire);
    std::string closing = caller.UntilHungUp();
    if (closing.find("Returning you to My BBS") == std::string::npos)
      return "the closing does not name the BBS the configuration names: " + DataTail(caller.wire);
    return "";
  }

  static inline ScratchDirectory* packages_ = nullptr;
  static inline std::string deb_, said_, base_, cannot_;
  static inline double baseSeconds_ = 0;
};

// The message files of a netmail area, by number.
std::vector<std::string> Messages(const BootedMachine& machine, const std::string& area) {
  std::vector<std::string> names;
  for (const std::string& name : Split(machine.Run("cd " + area + " && ls").out, '\n'))
    if (name.ends_with(".msg")) names.push_back(name);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::stol(a) < std::stol(b);
  });
  return names;
}

// A caller's whole visit with the survey: the message is filed in the
// mailer's area after the mailer's own message 1, from this BBS's address
// to the survey desk, owned by the door's account, the mailer's group's by
// the area, 0640, and the mailer's account reads it; the sysop log tells
// the call and knows of no set-up fault or note.
TEST_F(BootedDoorServer, CallerFilesASurveyForTheMailer) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  EXPECT_EQ(WholeVisitBy(*machine, "Pat Booted"), "");

  const std::string area = "/var/spool/ftn/netmail";
  ASSERT_EQ(Messages(*machine, area), (std::vector<std::string>{"1.msg", "2.msg"}));
  FileFacts facts = Facts(*machine, area + "/2.msg");
  EXPECT_EQ(facts.owner, "hintora");
  EXPECT_EQ(facts.group, "ftn");
  EXPECT_EQ(facts.mode, "640");
  StoredMessage message;
  std::string why;
  ASSERT_TRUE(ReadStoredMessage(ReadFile(machine->Path(area + "/2.msg")), message, why)) << why;
  EXPECT_EQ(message.from, "SysOp");
  EXPECT_EQ(message.to, "HINTORA Survey Desk");
  EXPECT_EQ(message.origZone, 1);
  EXPECT_EQ(message.origNet, 100);
  EXPECT_EQ(message.origNode, 200);
  EXPECT_NE(message.text.find(" BBS: My BBS "), std::string::npos) << message.text;
  EXPECT_NE(message.text.find("\rName: Pat Booted\r"), std::string::npos) << message.text;
  CommandResult mailer = machine->Run("runuser -u ftn -- head -c 190 " + area + "/2.msg >/dev/null");
  EXPECT_EQ(mailer.status, 0) << "the mailer cannot read the survey: " << mailer.err;

  std::string log = Log(*machine);
  EXPECT_NE(log.find("node 1: Call ended: the caller quit back to the BBS\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Set-up"), std::string::npos) << log;
}

}  // namespace
