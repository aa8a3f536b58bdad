#include "app/watch.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/platform/console/console_keyboard.h"
#include "driver/platform/console/console_socket.h"
#include "driver/platform/console/frame_render.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connects to a node's socket; -1 with the reason in `fault`.
int Connect(const std::string& path, std::string& fault) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    fault = "the path is too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fault = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One message from fd within `milliseconds`; false when none came whole.
bool ReceiveOne(int fd, std::string& buffer, char& type, std::string& body, int milliseconds) {
  auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
  bool broken = false;
  while (!TakeConsoleMessage(buffer, type, body, broken)) {
    if (broken) return false;
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left) <= 0) continue;
    char bytes[8192];
    ssize_t n = ::recv(fd, bytes, sizeof bytes, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(bytes, static_cast<std::size_t>(n));
  }
  return true;
}

// The who line of a node, or "" when nobody answers there.
std::string AskWho(const std::string& directory, int node, std::string& fault) {
  int fd = Connect(NodeSocketPath(directory, node), fault);
  if (fd < 0) return "";
  std::string buffer, body;
  char type = 0;
  std::string line;
  if (SendAll(fd, ConsoleMessage('Q', "")) && ReceiveOne(fd, buffer, type, body, 2000)) {
    if (type == 'W') line = body;
    else fault = body;
  } else {
    fault = "no answer";
  }
  ::close(fd);
  return line;
}

// The nodes whose door answers, with their who lines.
std::vector<std::pair<int, std::string>> RunningNodes(const std::string& directory) {
  std::vector<std::pair<int, std::string>> running;
  for (int node : NodeSockets(directory)) {
    std::string fault;
    std::string line = AskWho(directory, node, fault);
    if (!line.empty()) running.push_back({node, line});
  }
  return running;
}

const char* const kWhoHeading = "Node  Caller                    Left  Idle  Doing    Line";

// --- the watch itself ---

std::atomic<bool> endAsked{false};
std::atomic<bool> resized{false};
termios savedSettings{};
bool settingsSaved = false;
bool terminalTaken = false;

void OnEndSignal(int) { endAsked = true; }
void OnResize(int) { resized = true; }

void WriteOut(const char* bytes, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::write(1, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}
void WriteOut(const std::string& text) { WriteOut(text.data(), text.size()); }

void TakeTerminal() {
  if (settingsSaved) {
    termios raw = savedSettings;
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(0, TCSANOW, &raw);
  }
  // The sysop's own screen is kept aside while the node's is shown.
  WriteOut("\x1b[?1049h\x1b[H\x1b[2J");
  terminalTaken = true;
}

// The terminal as it was found: settings, screen and cursor.
void GiveTerminalBack() {
  if (!terminalTaken) return;
  terminalTaken = false;
  WriteOut("\x1b[0m\x1b[?25h\x1b[?1049l");
  if (settingsSaved) ::tcsetattr(0, TCSANOW, &savedSettings);
}

void AtExit() { GiveTerminalBack(); }

void OnFatal(int sig) {
  GiveTerminalBack();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The sysop's own shell, in this terminal as this user, while the caller
// waits; the door is told when it has ended.
void RunSysopShell() {
  GiveTerminalBack();
  WriteOut("The caller waits while you are in the shell; exit it to go back to the call.\r\n");
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) shell = "/bin/sh";
  pid_t child = ::fork();
  if (child == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGPIPE}) ::signal(sig, SIG_DFL);
    ::execl(shell, shell, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child > 0) {
    // Ctrl-C in the shell is the shell's: the watcher waits it out.
    struct sigaction ignore{}, oldInt{}, oldQuit{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
  }
  TakeTerminal();
}

class Watch {
 public:
  explicit Watch(int fd) : fd_(fd) {}

  // Returns the text to leave the sysop with.
  std::string Run(std::string buffer) {
    while (true) {
      char type = 0;
      std::string body;
      bool broken = false;
      while (TakeConsoleMessage(buffer, type, body, broken)) {
        if (type == 'F' && FrameFromBody(body, frame_)) {
          gotFrame_ = true;
          Draw();
        } else if (type == 'B') {
          WriteOut("\a");
        } else if (type == 'R') {
          return body;
        } else if (type == 'S') {
          RunSysopShell();
          pending_.clear();
          Redraw();
          if (!SendAll(fd_, ConsoleMessage('E', ""))) return "The door's console closed (the call has ended).";
        }
      }
      if (broken) return "The door sent something this watcher cannot read.";
      if (endAsked) return "The watch ended on a signal; the door goes on.";
      if (resized.exchange(false)) Redraw();
      int timeout = pending_.empty() ? -1 : kEscapeTimeoutMilliseconds;
      pollfd p[2] = {{0, POLLIN, 0}, {fd_, POLLIN, 0}};
      int n = ::poll(p, 2, timeout);
      if (n < 0 && errno != EINTR) return "The watch failed: " + std::string(std::strerror(errno));
      if (n == 0 && !Keys(true)) return "Detached; the door goes on.";
      if (n <= 0) continue;
      if (p[1].revents) {
        char bytes[16384];
        ssize_t got = ::recv(fd_, bytes, sizeof bytes, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return "The door's console closed (the call has ended).";
        buffer.append(bytes, static_cast<std::size_t>(got));
      }
      if (p[0].revents & POLLIN) {
        char bytes[256];
        ssize_t got = ::read(0, bytes, sizeof bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return "Detached (end of the terminal's input); the door goes on.";
        pending_.append(bytes, static_cast<std::size_t>(got));
        lastByte_ = Clock::now();
        if (!Keys(false)) return "Detached; the door goes on.";
      } else if (p[0].revents & (POLLHUP | POLLERR)) {
        return "Detached (the terminal closed); the door goes on.";
      }
    }
  }

 private:
  // Passes the keys typed on; false on the detach key.
  bool Keys(bool timedOut) {
    while (!pending_.empty()) {
      if (pending_[0] == kDetachKey) return false;
      std::string key;
      bool escapeTimedOut = timedOut || Clock::now() - lastByte_ >= std::chrono::milliseconds(kEscapeTimeoutMilliseconds);
      std::size_t used = DecodeConsoleKey(pending_, escapeTimedOut, key);
      if (used == 0) return true;
      pending_.erase(0, used);
      if (!key.empty()) SendAll(fd_, ConsoleMessage('K', key));
    }
    return true;
  }

  void Size() {
    winsize size{};
    if (::ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
      options_.height = size.ws_row;
      options_.width = size.ws_col;
    }
  }

  void Draw() {
    if (!shownValid_) Size();
    output_.Clear();
    AppendFrameDifference(shownValid_ ? &shown_ : nullptr, frame_, options_, output_);
    WriteOut(output_.data, output_.size);
    shown_ = frame_;
    shownValid_ = true;
  }

  void Redraw() {
    shownValid_ = false;
    if (gotFrame_) Draw();
  }

  int fd_;
  std::string pending_;
  Clock::time_point lastByte_{};
  ScreenFrame frame_{};
  ScreenFrame shown_{};
  bool shownValid_ = false;
  bool gotFrame_ = false;
  RenderOptions options_;
  RenderBuffer output_;
};

int Attach(const std::string& directory, int node) {
  std::string fault;
  int fd = Connect(NodeSocketPath(directory, node), fault);
  if (fd < 0) {
    std::fprintf(stderr, "hintora: node %d does not answer in %s: %s\n", node, directory.c_str(), fault.c_str());
    return 1;
  }
  // The first answer says whether the door serves this watcher at all.
  SendAll(fd, ConsoleMessage('A', ""));
  std::string buffer, body;
  char type = 0;
  if (!ReceiveOne(fd, buffer, type, body, 10000)) {
    std::fprintf(stderr, "hintora: node %d does not answer\n", node);
    ::close(fd);
    return 1;
  }
  if (type == 'R') {
    std::fprintf(stderr, "hintora: node %d: %s\n", node, body.c_str());
    ::close(fd);
    return 1;
  }
  buffer = ConsoleMessage(type, body) + buffer;
  settingsSaved = ::isatty(0) && ::tcgetattr(0, &savedSettings) == 0;
  struct sigaction end{};
  end.sa_handler = OnEndSignal;
  sigemptyset(&end.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &end, nullptr);
  struct sigaction resize{};
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  ::sigaction(SIGWINCH, &resize, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, OnFatal);
  std::atexit(AtExit);
  TakeTerminal();
  static Watch* watch = new Watch(fd);  // the frames are large: kept off the stack
  std::string ending = watch->Run(buffer);
  GiveTerminalBack();
  ::close(fd);
  std::fprintf(stderr, "hintora: %s\n", ending.c_str());
  return 0;
}

}  // namespace

int RunWatch(const std::vector<std::string>& words) {
  std::string fault;
  std::string directory = ConsoleRunDirectory(false, fault);
  if (directory.empty()) {
    std::fprintf(stderr, "hintora: no node to watch: %s\n", fault.c_str());
    return 1;
  }
  if (!words.empty()) {
    char* end = nullptr;
    long node = std::strtol(words[0].c_str(), &end, 10);
    if (words.size() > 1 || end == words[0].c_str() || *end || node < 0 || node > 65535) {
      std::fprintf(stderr, "Usage: hintora --watch [NODE]\n");
      return 2;
    }
    return Attach(directory, static_cast<int>(node));
  }
  auto running = RunningNodes(directory);
  if (running.empty()) {
    std::fprintf(stderr, "hintora: no door is running (run directory %s)\n", directory.c_str());
    return 1;
  }
  if (running.size() == 1) return Attach(directory, running[0].first);
  std::printf("Several doors are running; name the node: hintora --watch NODE\n%s\n", kWhoHeading);
  for (const auto& [node, line] : running) std::printf("%s\n", line.c_str());
  return 0;
}

int RunWho() {
  std::string fault;
  std::string directory = ConsoleRunDirectory(false, fault);
  if (directory.empty()) {
    std::fprintf(stderr, "hintora: %s\n", fault.c_str());
    return 1;
  }
  auto running = RunningNodes(directory);
  if (running.empty()) {
    std::printf("No door is running.\n");
    return 0;
  }
  std::printf("%s\n", kWhoHeading);
  for (const auto& [node, line] : running) std::printf("%s\n", line.c_str());
  return 0;
}
