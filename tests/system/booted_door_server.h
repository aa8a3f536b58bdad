// The door server on a booted Debian 12 (tests/support/booted_machine.h),
// set up as the documentation tells a sysop, command for command: every
// step is a block marked `<!-- recipe: door-server ... -->` in the guide
// (docs/door-server.md, docs/upkeep.md), or `<!-- recipe: mailer ... -->`
// and `survey-desk` in docs/surveys-to-a-mailer.md, run as root inside the
// machine. Callers come in over telnet to the socket systemd listens on,
// from the machine's own loopback, as the test's own telnet peer.
//
// The base tree holds systemd and the test's tools (sudo, logrotate, and
// Debian's crashmail and binkd, the mailer the guide sets up); the
// package's own dependencies are only in apt's cache there, so `apt
// install ./hintora_*.deb` finds them only because the package names them.
// Each test boots a machine of its own from the cached base, so the tests
// stand alone and run side by side.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/visit_support.h"
#include "support/booted_machine.h"
#include "support/door_fixture.h"
#include "support/door_process.h"
#include "support/packages.h"
#include "support/pty_command.h"
#include "support/readme_recipes.h"
#include "support/scratch_machine.h"
#include "support/shell_command.h"
#include "support/sockets.h"
#include "support/telnet_wire.h"

namespace booted {

namespace fs = std::filesystem;
using visit::Step;

// The test's own tools in the base tree (the package's dependencies are not
// among them).
inline const std::vector<std::string> kTools = {"sudo", "logrotate", "crashmail", "binkd"};
// The sysop answers yes to whatever apt asks.
inline const std::string kYes = [] {
  std::string answers;
  for (int i = 0; i < 20; ++i) answers += "y\n";
  return answers;
}();
inline const std::string kDownloads = "/root/hintora-download";
// Where the documentation's mailer keeps its netmail.
inline const std::string kArea = "/var/spool/ftn/netmail";
constexpr int kPort = 2323;

inline std::string Quoted(const std::string& text) { return ScratchMachine::Quoted(text); }

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

inline std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

inline double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The package names a .deb depends on (each alternative).
inline std::vector<std::string> DependsOf(const std::string& deb) {
  std::vector<std::string> names;
  std::string field = RunShell("dpkg-deb -f " + Quoted(deb) + " Depends").out;
  for (const std::string& item : Split(field, ','))
    for (std::string alternative : Split(item, '|')) {
      std::size_t first = alternative.find_first_not_of(" \n");
      if (first == std::string::npos) continue;
      alternative = alternative.substr(first);
      names.push_back(alternative.substr(0, alternative.find_first_of(" (\n")));
    }
  return names;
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
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;
  // Follows steps [begin, end); false when a text did not come.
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
  // The first of `texts` to show after `from`; "" when none does in time
  // or the line ends.
  std::string WaitForAny(const std::vector<std::string>& texts, double seconds = 30) {
    double until = Seconds() + seconds;
    while (true) {
      std::string data = TelnetData(wire), found;
      std::size_t first = std::string::npos;
      for (const std::string& text : texts) {
        std::size_t at = data.find(text, std::min(from, data.size()));
        if (at < first) first = at, found = text;
      }
      if (!found.empty() || Seconds() >= until) return found;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return "";
        wire.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  // Waits until the door has hung up; what came after the last step.
  std::string UntilHungUp() {
    TelnetWaitFor(fd, wire, "\x01no such text\x01", from, 30);
    std::string data = TelnetData(wire);
    return data.substr(std::min(from, data.size()));
  }
};

// The step of a whole visit (visit::WholeVisit) that waits for `text`.
inline std::size_t StepFor(const std::vector<Step>& steps, const std::string& text) {
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (steps[i].waitFor == text) return i;
  return steps.size();
}

// A command on a terminal of its own inside the machine (80x25, TERM=xterm),
// as the sysop runs it at a root shell.
struct MachineTerminal : PtyCommand {
  MachineTerminal(const BootedMachine& machine, const std::string& command)
      : PtyCommand(Run(machine, command)) {}
  // A booted machine answers slower than this one.
  bool WaitForScreen(const std::string& text, double seconds = 30) { return PtyCommand::WaitForScreen(text, seconds); }
  static PtyCommandRun Run(const BootedMachine& machine, const std::string& command) {
    PtyCommandRun run;
    run.argv = machine.Argv("export TERM=xterm; " + command);
    return run;
  }
  // The command's exit status once it has ended; -1 when it has not in time.
  int Exit(double seconds = 30) { return WaitForExit(seconds); }
};

// Owner, group and mode (octal, as stat prints it) of a file inside.
struct FileFacts {
  std::string owner, group, mode;
  bool operator==(const FileFacts&) const = default;
};
inline void PrintTo(const FileFacts& facts, std::ostream* out) {
  *out << facts.owner << ":" << facts.group << " " << facts.mode;
}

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
    if (Seconds() - start > 5) std::printf("the base tree was made in %.0f s\n", Seconds() - start);
  }
  static void TearDownTestSuite() {
    delete packages_;
    packages_ = nullptr;
  }
  void SetUp() override {
    if (HINTORA_SANITIZED) GTEST_SKIP() << "the package holds the plain build's programs";
    if (!cannot_.empty()) GTEST_SKIP() << cannot_;
    ASSERT_FALSE(deb_.empty()) << said_;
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

  // The package file `deb` put where the sysop downloads it, `directory`.
  static void Download(const BootedMachine& machine, const std::string& deb, const std::string& directory = kDownloads) {
    fs::create_directories(machine.Path(directory));
    fs::copy_file(deb, machine.Path(directory) + "/" + fs::path(deb).filename().string());
  }

  // The sysop's door server as the documentation sets it up: the mailer
  // (docs/surveys-to-a-mailer.md), the package installed and the server
  // turned on, the configuration pointed at the mailer's area.
  static void SetUpDoorServer(const BootedMachine& machine) {
    Download(machine, deb_);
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
    std::vector<Step> steps = visit::WholeVisit(name);
    if (!caller.Follow(steps, 0, steps.size()))
      return "the visit stopped before \"" + caller.failed + "\"\n" + DataTail(caller.wire);
    std::string closing = caller.UntilHungUp();
    if (closing.find("Returning you to My BBS") == std::string::npos)
      return "the closing does not name the BBS the configuration names: " + DataTail(caller.wire);
    return "";
  }

  // The message files of a netmail area inside, by number.
  static std::vector<std::string> Messages(const BootedMachine& machine, const std::string& area = kArea) {
    std::vector<std::string> names;
    for (const std::string& name : Split(machine.Run("ls " + Quoted(area)).out, '\n'))
      if (name.ends_with(".msg") && name.find_first_not_of("0123456789") == name.size() - 4) names.push_back(name);
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return std::stol(a) < std::stol(b); });
    return names;
  }

  static inline ScratchDirectory* packages_ = nullptr;
  static inline std::string deb_, said_, base_, cannot_;
};

}  // namespace booted
