// The plain console on Linux (the start-up failures and the local login on
// the sysop's terminal in its normal mode, with ANSI colours), and which
// terminal is the sysop's console: decided from HINTORA_CONSOLE and, once a
// remote call's line is known, given up when it is the caller's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/platform/console/console_choice.h"
#include "driver/platform/console/pc_colours.h"
#include "driver/platform/lines/descriptor_line.h"
#include "driver/platform/lines/line_kind.h"
#include "driver/platform/line_port.h"
#include "driver/platform/linux_parts.h"
#include "driver/platform/linux_platform.h"

namespace {

class LinuxConsole : public ConsolePort {
 public:
  void Write(const std::string& text, int foreground, int background) override {
    int fd = ConsoleDescriptor();
    // Headless, nobody sees this screen: the sysop log has what it shows,
    // and a fault is told outside the call as well.
    if (fd < 0) return;
    int colours[3] = {foreground > 7 ? 1 : 0, 30 + AnsiDigitOfPcColour(foreground),
                      40 + AnsiDigitOfPcColour(background)};
    char code[kSgrBytes];
    std::string out(code, FormatSgr(colours, 3, code));
    for (char c : text) {
      if (c == '\n') out += "\x1b[0m\r\n";  // cooked-looking line ends in any mode
      else out += c;
    }
    out += "\x1b[0m";
    (void)!::write(fd, out.data(), out.size());
  }
  void Clear() override {
    int fd = ConsoleDescriptor();
    if (fd >= 0) (void)!::write(fd, "\x1b[0m\x1b[2J\x1b[H", 11);
  }
  std::string ReadLine() override {
    int fd = ConsoleDescriptor();
    if (fd < 0) fd = 0;
    std::string line;
    char c;
    while (true) {
      ssize_t n = ::read(fd, &c, 1);
      if (n < 0 && errno == EINTR) {
        if (TerminationSignalled()) break;
        continue;
      }
      if (n <= 0 || c == '\n' || c == '\r') break;
      line += c;
    }
    return line;
  }
  void TellOutsideTheCall(const std::string& text, SysopNotice weight) override {
    TellSysopOutsideTheCall(text, weight);
  }
};

LinuxConsole linuxConsole;

int consoleFd = -2;  // -2: not decided yet
bool callerLineKnown = false;
int callerLineFds[2] = {-1, -1};
void (*consoleDecided)(bool kept) = nullptr;

// What HINTORA_CONSOLE names: the controlling terminal ("tty"), a terminal
// device ("/dev/..."), none ("none"), or nothing said.
enum class ConsoleWord { kUnsaid, kTty, kPath, kNone };

ConsoleWord ConsoleWordSaid() {
  const char* mode = std::getenv("HINTORA_CONSOLE");
  if (!mode || !*mode) return ConsoleWord::kUnsaid;
  if (std::strcmp(mode, "none") == 0) return ConsoleWord::kNone;
  if (std::strcmp(mode, "tty") == 0) return ConsoleWord::kTty;
  if (mode[0] == '/') return ConsoleWord::kPath;
  return ConsoleWord::kUnsaid;
}

}  // namespace

ConsolePort& LinuxConsolePort() { return linuxConsole; }

int ConsoleDescriptor() {
  if (consoleFd != -2) return consoleFd;
  consoleFd = -1;
  ConsoleWord word = ConsoleWordSaid();
  if (word == ConsoleWord::kNone) return consoleFd;
  if (word == ConsoleWord::kPath) {
    // The terminal the sysop named, never taken as a controlling terminal.
    int fd = ::open(std::getenv("HINTORA_CONSOLE"), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && !::isatty(fd)) {
      ::close(fd);
      fd = -1;
    }
    consoleFd = fd;
    return consoleFd;
  }
  // Until the drop file names the line, the lines HINTORA_COM<n> names are
  // all the door knows of it.
  if (!callerLineKnown && NamedLineIsControllingTerminal()) return consoleFd;
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return consoleFd;
  consoleFd = fd;
  return consoleFd;
}

bool RemoteCallKnown() { return callerLineKnown; }

void CallerLineKnown(int in, int out) {
  callerLineKnown = true;
  callerLineFds[0] = in;
  callerLineFds[1] = out;
  if (ConsoleDescriptor() < 0) return;
  // A remote call takes a terminal only when the sysop named one: under
  // sshd the controlling terminal is the caller's, whatever the line is.
  // A named terminal that the caller's line is itself (an SSH or telnetd
  // login) is still the caller's, never the sysop's: the door goes
  // headless, and not one of the caller's bytes reaches the sysop's keys.
  ConsoleWord word = ConsoleWordSaid();
  bool kept = false;
  if (word == ConsoleWord::kTty) kept = !IsControllingTerminal(in) && !IsControllingTerminal(out);
  else if (word == ConsoleWord::kPath) kept = !SameTerminal(consoleFd, in) && !SameTerminal(consoleFd, out);
  if (!kept) {
    ::close(consoleFd);
    consoleFd = -1;
  }
  if (consoleDecided) consoleDecided(kept);
}

std::string CallerLineKind() {
  return LineKindWord(callerLineKnown ? DescriptorKind(callerLineFds[0]) : LineKind::kLocal);
}

void SetConsoleDecidedHook(void (*hook)(bool kept)) { consoleDecided = hook; }
