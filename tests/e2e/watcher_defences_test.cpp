// `hintora --watch` and `--who` meet a door that is not what it should be:
// a stand-in door on a node's socket (a small server in the test, speaking
// the console socket's messages) sends texts full of terminal escapes, asks
// for the sysop's shell unasked, stops reading, never answers, or runs as
// another user. Through the real binary on a pty of its own, the watcher
// believes only the door's user, shows a door's bytes only as glyphs, runs
// the shell only on the sysop's own F5 and on a terminal given back, and
// ends promptly on Ctrl-] or a signal with the terminal as found.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver/platform/console/console_socket.h"
#include "support/door_fixture.h"
#include "support/known_controls.h"
#include "support/line_waits.h"
#include "support/pty_command.h"

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void Sleep(double seconds) { ::poll(nullptr, 0, static_cast<int>(seconds * 1000)); }

// The watcher's own bound is one second; the rest is room for a loaded
// machine running the suite twice at once.
constexpr double kPromptly = 3.0;

// A text that would retitle the sysop's terminal, write its clipboard
// (OSC 52), switch screens, clear it with an 8-bit CSI (raw and in UTF-8),
// query it (DCS) and turn the text's direction.
const std::string kHostileText =
    "\x1b]0;PWNED-TITLE\x07"
    "\x1b]52;c;UFdORUQ=\x07"
    "\x1b[?1049h"
    "\x9b" "2J"
    "\xc2\x9b" "2J"
    "\x1bP+q544e\x1b\\"
    "\xe2\x80\xae" "end";
// How the sysop sees it: controls in caret notation, other bytes as the PC
// characters they stand for.
const std::string kHostileShown =
    "^[]0;PWNED-TITLE^G"
    "^[]52;c;UFdORUQ=^G"
    "^[[?1049h"
    "\xc2\xa2" "2J"
    "\xe2\x94\xac\xc2\xa2" "2J"
    "^[P+q544e^[\\"
    "\xce\x93\xc3\x87\xc2\xab" "end";

const std::string kF5 = std::string("\0\x3f", 2);
const std::string kAttach = std::string("A\0\0\0\0", 5);
const std::string kShellEnded = std::string("E\0\0\0\0", 5);

// The screen a stand-in door sends: a line of text, and below it every
// CP437 code once (ESC, CSI, BEL among them), which must show as glyphs.
std::string StandInFrame() {
  auto frame = std::make_unique<ScreenFrame>();
  for (auto& row : frame->cells)
    for (auto& cell : row) cell = 0x0720;
  std::string text = "STAND-IN DOOR";
  for (std::size_t i = 0; i < text.size(); ++i) frame->cells[0][i] = static_cast<uint16_t>(0x0700 | text[i]);
  for (int code = 0; code < 256; ++code)
    frame->cells[2 + code / 80][code % 80] = static_cast<uint16_t>(0x1F00 | code);
  frame->cursorRow = 24;
  frame->cursorColumn = 0;
  frame->cursorVisible = true;
  return ConsoleMessage('F', FrameBody(*frame));
}

// What a terminal emulator (libvterm, in UTF-8) makes of the bytes: the
// screen shown, the cursor, and every attempt at the terminal itself.
class TerminalState {
 public:
  TerminalState() : vt_(vterm_new(25, 80)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    callbacks_.settermprop = &TerminalState::Property;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    fallbacks_.osc = &TerminalState::Unhandled;
    fallbacks_.dcs = &TerminalState::Unhandled;
    vterm_screen_set_unrecognised_fallbacks(screen_, &fallbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~TerminalState() { vterm_free(vt_); }
  TerminalState(const TerminalState&) = delete;
  TerminalState& operator=(const TerminalState&) = delete;

  void Feed(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  std::string Text() const {
    std::string text(25 * 81 * 4, '\0');
    std::size_t n = vterm_screen_get_text(screen_, text.data(), text.size(), VTermRect{0, 25, 0, 80});
    text.resize(n);
    return text;
  }

  bool alternateScreen = false;
  bool cursorVisible = true;
  int titlesSet = 0;
  int foreignStrings = 0;  // OSC and DCS strings the emulator does not handle itself

 private:
  static int Property(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<TerminalState*>(user);
    if (prop == VTERM_PROP_ALTSCREEN) self->alternateScreen = value->boolean;
    if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = value->boolean;
    if (prop == VTERM_PROP_TITLE || prop == VTERM_PROP_ICONNAME) ++self->titlesSet;
    return 1;
  }
  static int Unhandled(const char*, size_t, void* user) {
    ++static_cast<TerminalState*>(user)->foreignStrings;
    return 1;
  }

  VTerm* vt_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
  VTermParserCallbacks fallbacks_{};
};

// --- the stand-in door ---

enum class Accepting { kAnswers, kNeverAnswers, kNeverAccepts };

struct StandInScript {
  uid_t user = 0;  // the user it listens as (its peer credentials)
  Accepting accepting = Accepting::kAnswers;
  std::string whoAnswer;     // sent whole for a who question
  std::string attachAnswer;  // sent whole on an attach
  // Sent this many seconds after the attach.
  std::vector<std::pair<double, std::string>> later;
  int shellRequestsPerF5 = 0;     // 'S' messages sent for each F5 it gets
  double shellRequestDelay = 0;   // ... this long after the F5
  bool stopsReading = false;      // after the attach, reads nothing more
};

// Serves one attached watcher until it leaves; every byte it sends goes to
// `report`.
void ServeWatcher(int fd, const StandInScript& script, int report, std::string in) {
  (void)!::send(fd, script.attachAnswer.data(), script.attachAnswer.size(), MSG_NOSIGNAL);
  double start = Seconds();
  std::vector<std::pair<double, std::string>> due;
  for (const auto& [delay, message] : script.later) due.push_back({start + delay, message});
  while (true) {
    double now = Seconds();
    for (auto it = due.begin(); it != due.end();) {
      if (it->first <= now) {
        if (::send(fd, it->second.data(), it->second.size(), MSG_NOSIGNAL) < 0) return;
        it = due.erase(it);
      } else {
        ++it;
      }
    }
    double next = now + 1;
    for (const auto& d : due) next = std::min(next, d.first);
    pollfd p{fd, static_cast<short>(script.stopsReading ? 0 : POLLIN), 0};
    ::poll(&p, 1, std::max(1, static_cast<int>((next - now) * 1000)));
    if (script.stopsReading) {
      if (p.revents & (POLLHUP | POLLERR)) return;
      continue;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char bytes[4096];
    ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
    if (n <= 0) return;
    (void)!::write(report, bytes, static_cast<std::size_t>(n));
    in.append(bytes, static_cast<std::size_t>(n));
    char type = 0;
    std::string body;
    bool broken = false;
    while (TakeConsoleMessage(in, type, body, broken))
      if (type == 'K' && body == kF5)
        for (int i = 0; i < script.shellRequestsPerF5; ++i)
          due.push_back({Seconds() + script.shellRequestDelay, ConsoleMessage('S', "")});
  }
}

[[noreturn]] void ServeAsStandIn(int listener, const StandInScript& script, int report, int ready) {
  if (script.user != 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(script.user, script.user, script.user) != 0 ||
                           ::setresuid(script.user, script.user, script.user) != 0))
    ::_exit(2);
  // The peer credentials a connection shows are those of the process that
  // listens, taken here.
  if (::listen(listener, script.accepting == Accepting::kNeverAccepts ? 0 : 8) != 0) ::_exit(3);
  (void)!::write(ready, "r", 1);
  if (script.accepting == Accepting::kNeverAccepts)
    while (true) ::pause();
  std::vector<int> held;
  while (true) {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    if (script.accepting == Accepting::kNeverAnswers) {
      held.push_back(fd);
      continue;
    }
    std::string in, body;
    char type = 0;
    bool broken = false;
    bool whole = false;
    while (!(whole = TakeConsoleMessage(in, type, body, broken)) && !broken) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char bytes[512];
      ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
      if (n <= 0) break;
      (void)!::write(report, bytes, static_cast<std::size_t>(n));
      in.append(bytes, static_cast<std::size_t>(n));
    }
    if (whole && type == 'Q') (void)!::send(fd, script.whoAnswer.data(), script.whoAnswer.size(), MSG_NOSIGNAL);
    if (whole && type == 'A') ServeWatcher(fd, script, report, in);
    ::close(fd);
  }
}

// A stand-in door for a node, in its own process, listening on the node's
// socket in the run directory until the test ends.
class StandInDoor {
 public:
  StandInDoor(const std::string& runDir, int node, const StandInScript& script) {
    path_ = runDir + "/node" + std::to_string(node) + ".sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    ::unlink(path_.c_str());
    // Bound by root in root's run directory: only the listening is the
    // stand-in's user's.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    int report[2], ready[2];
    if (::pipe(report) != 0 || ::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(report[0]);
      ::close(ready[0]);
      ServeAsStandIn(listener, script, report[1], ready[1]);
    }
    ::close(listener);
    ::close(report[1]);
    ::close(ready[1]);
    report_ = report[0];
    ::fcntl(report_, F_SETFL, O_NONBLOCK);
    pollfd p{ready[0], POLLIN, 0};
    char byte = 0;
    listening_ = ::poll(&p, 1, 10000) > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~StandInDoor() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
    ::unlink(path_.c_str());
  }
  bool listening() const { return listening_; }
  const std::string& path() const { return path_; }
  // Every byte watchers sent it so far, in order.
  const std::string& Received() {
    char bytes[4096];
    for (ssize_t n; (n = ::read(report_, bytes, sizeof bytes)) > 0;) received_.append(bytes, static_cast<std::size_t>(n));
    return received_;
  }
  bool WaitForReceived(const std::string& text, double seconds = 10) {
    double until = Seconds() + seconds;
    while (Received().find(text) == std::string::npos) {
      if (Seconds() > until) return false;
      Sleep(0.01);
    }
    return true;
  }

 private:
  std::string path_;
  pid_t pid_ = -1;
  int report_ = -1;
  bool listening_ = false;
  std::string received_;
};

// --- the watcher on a pty of its own, as the sysop runs it ---

// `hintora <words>` on the sysop's own terminal, the stand-ins looked for
// in runDir; the screen judged by the terminal state below.
class SysopTerminal : public PtyCommand {
 public:
  SysopTerminal(const std::string& runDir, const std::vector<std::string>& words,
                std::vector<std::pair<std::string, std::string>> environment = {})
      : PtyCommand(Run(runDir, words, std::move(environment))) {}

  bool WaitForScreen(const std::string& text, double seconds = 20) {
    double until = Seconds() + seconds;
    while (Seconds() < until) {
      Pump(0.02);
      TerminalState screen;
      screen.Feed(bytes());
      if (screen.Text().find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static PtyCommandRun Run(const std::string& runDir, const std::vector<std::string>& words,
                           std::vector<std::pair<std::string, std::string>> environment) {
    PtyCommandRun run;
    run.argv = HintoraCommand(words);
    run.environment = std::move(environment);
    run.environment.insert(run.environment.begin(), {"HINTORA_RUN_DIR", runDir});
    run.keepStty = true;
    return run;
  }
};

// What the sysop's terminal shows at the end: the main screen, the cursor,
// no title changed, no string the emulator had to refuse, and no byte that
// is not text or one of the renderer's own sequences.
void ExpectTerminalAsFound(const SysopTerminal& watch) {
  EXPECT_TRUE(watch.SettingsAsFound());
  TerminalState state;
  state.Feed(watch.bytes());
  EXPECT_FALSE(state.alternateScreen) << "left on the alternate screen";
  EXPECT_TRUE(state.cursorVisible) << "the cursor left hidden";
  EXPECT_EQ(state.titlesSet, 0);
  EXPECT_EQ(state.foreignStrings, 0);
  EXPECT_EQ(ForeignControl(watch.bytes()), "") << watch.bytes();
}

// A scratch directory (root's, 0700 under /tmp) with a run directory in it,
// root's and 0700 too, where the stand-ins listen.
struct RunDirectory {
  ScratchDirectory dir;
  std::string path = dir.path() + "/run";
  RunDirectory() {
    ::mkdir(path.c_str(), 0700);
    ::chmod(path.c_str(), 0700);
  }
  std::string File(const std::string& name) const { return dir.path() + "/" + name; }
  // A shell that only leaves a mark that it ran.
  std::string MarkingShell() const {
    std::string shell = File("marking-shell");
    WriteFile(shell, "#!/bin/sh\necho ran >> '" + File("shell-ran") + "'\n");
    ::chmod(shell.c_str(), 0755);
    return shell;
  }
  bool ShellRan() const { return std::filesystem::exists(File("shell-ran")); }
};

// --- who lines and refusals ---

enum class TextWay { kWhoLine, kRefusalOnAttach, kRefusalDuringWatch };

struct TextCase {
  const char* name;
  TextWay way;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class DoorTexts : public ::testing::TestWithParam<TextCase> {};

// A door's who line or refusal full of escapes reaches the sysop's terminal
// as visible text, each byte as a glyph or in caret notation.
TEST_P(DoorTexts, ReachTheTerminalOnlyAsGlyphs) {
  RunDirectory run;
  StandInScript script;
  std::vector<std::string> words = {"--watch", "1"};
  int expectedCode = 1;
  std::string expectedLine = "hintora: node 1: " + kHostileShown;
  switch (GetParam().way) {
    case TextWay::kWhoLine:
      script.whoAnswer = ConsoleMessage('W', "1     " + kHostileText);
      words = {"--who"};
      expectedCode = 0;
      expectedLine = "1     " + kHostileShown;
      break;
    case TextWay::kRefusalOnAttach:
      script.attachAnswer = ConsoleMessage('R', kHostileText);
      break;
    case TextWay::kRefusalDuringWatch:
      script.attachAnswer = StandInFrame();
      script.later = {{0.5, ConsoleMessage('R', kHostileText)}};
      expectedCode = 0;
      expectedLine = "hintora: " + kHostileShown;
      break;
  }
  StandInDoor door(run.path, 1, script);
  ASSERT_TRUE(door.listening());
  SysopTerminal watch(run.path, words, {{"SHELL", run.MarkingShell()}});
  EXPECT_EQ(watch.WaitForExit(), expectedCode) << watch.bytes();
  EXPECT_NE(watch.bytes().find(expectedLine), std::string::npos) << watch.bytes();
  ExpectTerminalAsFound(watch);
  EXPECT_FALSE(run.ShellRan());
}

INSTANTIATE_TEST_SUITE_P(Ways, DoorTexts,
                         ::testing::Values(TextCase{"WhoLine", TextWay::kWhoLine},
                                           TextCase{"RefusalOnAttach", TextWay::kRefusalOnAttach},
                                           TextCase{"RefusalDuringWatch", TextWay::kRefusalDuringWatch}),
                         [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// --- the shell ---

struct UnaskedCase {
  const char* name;
  bool sysopPressesF5;  // long before the door's request
};

void PrintTo(const UnaskedCase& c, std::ostream* out) { *out << c.name; }

class UnaskedShell : public ::testing::TestWithParam<UnaskedCase> {};

// A door's request for the shell with no F5 of the sysop's before it (or
// one that lapsed long ago) starts nothing; the door is told at once that
// the shell has ended, so an honest one goes on.
TEST_P(UnaskedShell, StartsNothing) {
  RunDirectory run;
  StandInScript script;
  script.attachAnswer = StandInFrame() + ConsoleMessage('S', "");
  double requestAfter = 4.0;  // past the F5's window of two seconds
  script.later = {{requestAfter, ConsoleMessage('S', "")}};
  StandInDoor door(run.path, 1, script);
  ASSERT_TRUE(door.listening());
  SysopTerminal watch(run.path, {"--watch", "1"}, {{"SHELL", run.MarkingShell()}});
  ASSERT_TRUE(watch.WaitForScreen("STAND-IN DOOR")) << watch.bytes();
  double attached = Seconds();
  if (GetParam().sysopPressesF5) {
    watch.Types("\x1b[15~");
    ASSERT_TRUE(door.WaitForReceived("K" + std::string("\x02\0\0\0", 4) + kF5));
  }
  // Both requests have come and been answered.
  double until = attached + requestAfter + 10;
  auto answers = [&] {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = door.Received().find(kShellEnded, at)) != std::string::npos; ++at) ++count;
    return count;
  };
  while (answers() < 2 && Seconds() < until) watch.Pump(0.05);
  EXPECT_EQ(answers(), 2u) << door.Received();
  watch.Pump(0.3);
  EXPECT_FALSE(run.ShellRan());
  EXPECT_TRUE(watch.Running());
  watch.Types("\x1d");
  EXPECT_EQ(watch.WaitForExit(), 0);
  ExpectTerminalAsFound(watch);
}

INSTANTIATE_TEST_SUITE_P(Requests, UnaskedShell,
                         ::testing::Values(UnaskedCase{"WithoutF5", false}, UnaskedCase{"AfterTheF5Lapsed", true}),
                         [](const ::testing::TestParamInfo<UnaskedCase>& info) { return std::string(info.param.name); });

// The sysop's F5 answered: the shell starts on the terminal as found (its
// `stty -g` the pty's before the watch, the main screen, the cursor shown),
// with nothing typed ahead for it; a door that asks twice for one F5 gets
// one shell; afterwards the watch goes on.
TEST(SysopShell, StartsOnTheTerminalAsFoundOncePerF5) {
  RunDirectory run;
  std::string shell = run.File("recording-shell");
  WriteFile(shell,
            "#!/bin/sh\n"
            "stty -g > '" + run.File("stty") + "'\n"
            "printf 'SHELL-RAN-HERE'\n"
            "saved=$(stty -g)\n"
            "stty -icanon min 0 time 5\n"
            "dd bs=4096 count=1 2>/dev/null > '" + run.File("typed-ahead") + "'\n"
            "stty \"$saved\"\n"
            "echo ran >> '" + run.File("shells") + "'\n");
  ::chmod(shell.c_str(), 0755);
  StandInScript script;
  script.attachAnswer = StandInFrame();
  script.shellRequestsPerF5 = 2;
  script.shellRequestDelay = 0.5;
  StandInDoor door(run.path, 1, script);
  ASSERT_TRUE(door.listening());
  SysopTerminal watch(run.path, {"--watch", "1"}, {{"SHELL", shell}});
  ASSERT_TRUE(watch.WaitForScreen("STAND-IN DOOR")) << watch.bytes();
  watch.Types("\x1b[15~");
  ASSERT_TRUE(door.WaitForReceived("K" + std::string("\x02\0\0\0", 4) + kF5));
  // Chat typed while the door's request is on its way, more than one read
  // of the watcher's holds, waiting in the terminal: none of it may become
  // the shell's input.
  ::kill(watch.pid(), SIGSTOP);
  std::string chat;
  while (chat.size() < 1500) chat += "echo CHAT-KEYS\r";
  watch.Types(chat);
  Sleep(1.0);  // the door's requests have come
  ::kill(watch.pid(), SIGCONT);
  ASSERT_TRUE(watch.WaitForBytes("SHELL-RAN-HERE")) << watch.bytes();
  std::size_t shellStarted = watch.bytes().find("SHELL-RAN-HERE");
  TerminalState atTheShell;
  atTheShell.Feed(watch.bytes().substr(0, shellStarted));
  EXPECT_FALSE(atTheShell.alternateScreen) << "the shell started on the alternate screen";
  EXPECT_TRUE(atTheShell.cursorVisible) << "the shell started with the cursor hidden";
  EXPECT_NE(watch.bytes().find("The caller waits while you are in the shell"), std::string::npos);
  double until = Seconds() + 20;
  while (!std::filesystem::exists(run.File("shells")) && Seconds() < until) watch.Pump(0.05);
  EXPECT_EQ(ReadFile(run.File("stty")), watch.sttyBefore());
  EXPECT_EQ(ReadFile(run.File("typed-ahead")), "");
  // Back from the shell: the screen drawn again, the door told, the watch on.
  ASSERT_TRUE(watch.WaitForBytes("\x1b[?1049h", 10));
  std::size_t back = watch.bytes().find("\x1b[?1049h", shellStarted);
  ASSERT_NE(back, std::string::npos);
  ASSERT_TRUE(door.WaitForReceived(kShellEnded));
  watch.Pump(1.0);
  EXPECT_EQ(ReadFile(run.File("shells")), "ran\n") << "one F5, one shell";
  EXPECT_TRUE(watch.Running());
  watch.Types("\x1d");
  EXPECT_EQ(watch.WaitForExit(), 0);
  ExpectTerminalAsFound(watch);
}

// --- how a watch ends ---

enum class Ending { kDetachKey, kSigint, kSigterm, kSighup, kDoorStopsReading };

struct EndingCase {
  const char* name;
  Ending how;
  const char* message;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class WatchEndings : public ::testing::TestWithParam<EndingCase> {};

// Facing a door that sends escapes in every message, asks for the shell
// unasked, rings and stops reading, each way out ends the watch within its
// bound, with the terminal as found and nothing of the door's shown raw.
TEST_P(WatchEndings, ComePromptlyWithTheTerminalAsFound) {
  const EndingCase& c = GetParam();
  RunDirectory run;
  StandInScript script;
  script.attachAnswer = StandInFrame() + ConsoleMessage('S', "") + ConsoleMessage('W', kHostileText) +
                        ConsoleMessage('X', kHostileText);
  for (int i = 0; i < 50; ++i) script.attachAnswer += ConsoleMessage('B', "");
  script.stopsReading = true;
  StandInDoor door(run.path, 1, script);
  ASSERT_TRUE(door.listening());
  SysopTerminal watch(run.path, {"--watch", "1"}, {{"SHELL", run.MarkingShell()}});
  ASSERT_TRUE(watch.WaitForScreen("STAND-IN DOOR")) << watch.bytes();
  watch.Types("some keys the door never reads");
  watch.Pump(0.2);
  double from = Seconds();
  switch (c.how) {
    case Ending::kDetachKey: watch.Types("\x1d"); break;
    case Ending::kSigint: ::kill(watch.pid(), SIGINT); break;
    case Ending::kSigterm: ::kill(watch.pid(), SIGTERM); break;
    case Ending::kSighup: ::kill(watch.pid(), SIGHUP); break;
    case Ending::kDoorStopsReading: {
      // More keys than the socket holds: the watcher must not wait for
      // room that never comes.
      std::string flood(64 * 1024, 'x');
      for (std::size_t at = 0; at < flood.size() && watch.Running(); at += 4096) watch.Types(flood.substr(at, 4096));
      from = Seconds();
      break;
    }
  }
  int code = watch.WaitForExit(kPromptly + (c.how == Ending::kDoorStopsReading ? 1 : 0));
  EXPECT_EQ(code, 0) << watch.bytes();
  EXPECT_LT(Seconds() - from, kPromptly + (c.how == Ending::kDoorStopsReading ? 1 : 0) + 0.5);
  EXPECT_NE(watch.bytes().find(c.message), std::string::npos) << watch.bytes();
  ExpectTerminalAsFound(watch);
  EXPECT_FALSE(run.ShellRan());
  EXPECT_NE(watch.bytes().find("\x1b[?1049h"), std::string::npos) << "the watch never took the terminal";
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WatchEndings,
    ::testing::Values(EndingCase{"DetachKey", Ending::kDetachKey, "Detached; the door goes on."},
                      EndingCase{"Sigint", Ending::kSigint, "The watch ended on a signal; the door goes on."},
                      EndingCase{"Sigterm", Ending::kSigterm, "The watch ended on a signal; the door goes on."},
                      EndingCase{"Sighup", Ending::kSighup, "The watch ended on a signal; the door goes on."},
                      EndingCase{"DoorStopsReading", Ending::kDoorStopsReading,
                                 "The door stopped taking the sysop's keys"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

struct DetachCase {
  const char* name;
  std::vector<std::string> writes;  // written one after the other at once
};

void PrintTo(const DetachCase& c, std::ostream* out) { *out << c.name; }

class DetachKey : public ::testing::TestWithParam<DetachCase> {};

// Ctrl-] anywhere in what the terminal delivers (after a key in the same
// read, after an Escape still waiting to be told from a sequence, inside a
// sequence) ends the watch, and nothing of that typing reaches the door.
TEST_P(DetachKey, EndsTheWatchAndNothingOfItReachesTheDoor) {
  RunDirectory run;
  StandInScript script;
  script.attachAnswer = StandInFrame();
  StandInDoor door(run.path, 1, script);
  ASSERT_TRUE(door.listening());
  SysopTerminal watch(run.path, {"--watch", "1"});
  ASSERT_TRUE(watch.WaitForScreen("STAND-IN DOOR")) << watch.bytes();
  for (const std::string& bytes : GetParam().writes) watch.Types(bytes);
  EXPECT_EQ(watch.WaitForExit(kPromptly), 0) << watch.bytes();
  EXPECT_NE(watch.bytes().find("Detached; the door goes on."), std::string::npos) << watch.bytes();
  ExpectTerminalAsFound(watch);
  Sleep(0.2);
  EXPECT_EQ(door.Received(), kAttach) << "keys reached the door";
}

INSTANTIATE_TEST_SUITE_P(
    Typing, DetachKey,
    ::testing::Values(DetachCase{"AfterAKeyInOneWrite", {"x\x1d"}},
                      DetachCase{"AfterEscapeInOneWrite", {"\x1b\x1d"}},
                      DetachCase{"AfterEscapeInTheNextWrite", {"\x1b", "\x1d"}},
                      DetachCase{"InsideAKeysSequence", {"\x1b[1\x1d"}}),
    [](const ::testing::TestParamInfo<DetachCase>& info) { return std::string(info.param.name); });

// --- whom the watcher believes ---

struct ForeignCase {
  const char* name;
  std::vector<std::string> words;
  int code;
};

void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }

class ForeignDoor : public ::testing::TestWithParam<ForeignCase> {};

// A process of another user answering on a socket in root's run directory
// is refused before anything is shown or sent, with its uid named.
TEST_P(ForeignDoor, IsRefusedBeforeAnythingIsShownOrSent) {
  RunDirectory run;
  StandInScript script;
  script.user = 65534;
  script.whoAnswer = ConsoleMessage('W', "1     SECRET-WHO-LINE");
  script.attachAnswer = StandInFrame();
  StandInDoor door(run.path, 1, script);
  ASSERT_TRUE(door.listening());
  SysopTerminal watch(run.path, GetParam().words, {{"SHELL", run.MarkingShell()}});
  EXPECT_EQ(watch.WaitForExit(), GetParam().code) << watch.bytes();
  EXPECT_NE(watch.bytes().find("uid 65534"), std::string::npos) << watch.bytes();
  EXPECT_EQ(watch.bytes().find("SECRET-WHO-LINE"), std::string::npos) << watch.bytes();
  EXPECT_EQ(watch.bytes().find("STAND-IN"), std::string::npos) << watch.bytes();
  EXPECT_EQ(watch.bytes().find("\x1b[?1049h"), std::string::npos) << "the terminal was taken";
  ExpectTerminalAsFound(watch);
  Sleep(0.3);
  EXPECT_EQ(door.Received(), "") << "the watcher spoke to it";
}

INSTANTIATE_TEST_SUITE_P(Commands, ForeignDoor,
                         ::testing::Values(ForeignCase{"Watch", {"--watch", "1"}, 1},
                                           ForeignCase{"Who", {"--who"}, 0}),
                         [](const ::testing::TestParamInfo<ForeignCase>& info) { return std::string(info.param.name); });

// --- `--who` never waits on one node ---

class SilentNode : public ::testing::TestWithParam<Accepting> {};

// A node whose listener never takes the connection (its queue full) or
// takes it and never answers is named and skipped within the bound; the
// node after it is listed as ever.
TEST_P(SilentNode, IsSkippedAndNamedByWho) {
  RunDirectory run;
  StandInScript silent;
  silent.accepting = GetParam();
  StandInDoor one(run.path, 1, silent);
  ASSERT_TRUE(one.listening());
  std::vector<int> queued;  // connections that fill the queue of a listener that never accepts
  if (GetParam() == Accepting::kNeverAccepts) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", one.path().c_str());
    bool full = false;
    for (int i = 0; i < 64 && !full; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        queued.push_back(fd);
      } else {
        full = errno == EAGAIN;
        ::close(fd);
      }
    }
    ASSERT_TRUE(full) << "the listener's queue never filled";
  }
  StandInScript good;
  good.whoAnswer = ConsoleMessage('W', "2     Good Caller");
  StandInDoor two(run.path, 2, good);
  ASSERT_TRUE(two.listening());
  double from = Seconds();
  SysopTerminal who(run.path, {"--who"});
  EXPECT_EQ(who.WaitForExit(20), 0) << who.bytes();
  // One bound to connect and one to answer, on a loaded machine.
  EXPECT_LT(Seconds() - from, 2 * kPromptly) << who.bytes();
  EXPECT_NE(who.bytes().find("node 1 skipped"), std::string::npos) << who.bytes();
  EXPECT_NE(who.bytes().find("2     Good Caller"), std::string::npos) << who.bytes();
  for (int fd : queued) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Listeners, SilentNode, ::testing::Values(Accepting::kNeverAccepts, Accepting::kNeverAnswers),
                         [](const ::testing::TestParamInfo<Accepting>& info) {
                           return info.param == Accepting::kNeverAccepts ? "QueueFull" : "NeverAnswers";
                         });

}  // namespace
