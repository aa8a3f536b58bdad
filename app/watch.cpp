#include "app/watch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/door_text.h"
#include "app/watch_keys.h"
#include "app/watch_session.h"
#include "driver/platform/console/console_messages.h"
#include "driver/platform/console/console_run_dir.h"
#include "driver/platform/console/watcher_link.h"
#include "driver/platform/console/watcher_terminal.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long an attaching watcher waits for the door's first answer (its
// screen, or a refusal): the door answers at its next wait, which a door
// busy with a slow caller may put off; a signal ends the wait at once.
constexpr int kFirstAnswerMilliseconds = 10000;
// Keys the door has not taken yet, at most; more typed meanwhile are
// dropped, as a paste too long for the door's own console is cut.
constexpr std::size_t kUnsentKeysLimit = 16 * 1024;

const char* const kWhoHeading = "Node  Caller                    Left  Idle  Doing    Line";

// The run directory and whose doors it holds; false (told on standard
// error, after `what`) when there is none to look into.
bool WatchedDirectory(const char* what, std::string& directory, uid_t& owner) {
  std::string fault;
  RunDirectory found;
  if (!FindRunDirectory(false, found, fault)) {
    std::fprintf(stderr, "hintora: %s%s\n", what, fault.c_str());
    return false;
  }
  directory = found.path;
  owner = found.owner;
  return true;
}

// The who line of a node, or "" with the reason in `fault` when it does
// not answer (in time, or as a door the sysop may believe).
std::string AskWho(const std::string& directory, uid_t owner, int node, std::string& fault) {
  int fd = ConnectToDoor(NodeSocketPath(directory, node), owner, kDoorAnswerMilliseconds, fault);
  if (fd < 0) return "";
  std::string received, body, line;
  char type = 0;
  if (SendToDoorWithin(fd, ConsoleMessage(kMessageWho, ""), kDoorAnswerMilliseconds) &&
      ReceiveMessageWithin(fd, received, type, body, kDoorAnswerMilliseconds)) {
    if (type == kMessageWhoLine) line = VisibleDoorText(body);
    else fault = VisibleDoorText(body);
  } else {
    fault = "no answer within " + std::to_string(kDoorAnswerMilliseconds) + " ms";
  }
  CloseDoorLink(fd);
  if (line.empty() && fault.empty()) fault = "an empty answer";
  return line;
}

// The nodes whose door answers, with their who lines; each node that has
// a socket and did not answer is named on standard error, skipped and
// counted in `skipped`.
std::vector<std::pair<int, std::string>> RunningNodes(const std::string& directory, uid_t owner, int& skipped) {
  std::vector<std::pair<int, std::string>> running;
  skipped = 0;
  for (int node : NodeSockets(directory)) {
    std::string fault;
    std::string line = AskWho(directory, owner, node, fault);
    if (!line.empty()) {
      running.push_back({node, line});
    } else {
      std::fprintf(stderr, "hintora: node %d skipped: %s\n", node, fault.c_str());
      ++skipped;
    }
  }
  std::fflush(stderr);
  return running;
}

// --- the watch itself ---

// Keys the door has not taken yet, and since when none of them went.
struct Outgoing {
  std::string bytes;
  Clock::time_point stuckSince{};
};

// Sends what the door takes now. False (with the ending in `why`) when
// the door is gone or has taken nothing for kDoorAnswerMilliseconds.
bool SendKeys(int fd, Outgoing& out, Clock::time_point now, std::string& why) {
  std::size_t before = out.bytes.size();
  if (!SendToDoor(fd, out.bytes)) {
    why = "The door's console closed (the call has ended).";
    return false;
  }
  if (out.bytes.empty() || out.bytes.size() < before) out.stuckSince = now;
  if (!out.bytes.empty() && now - out.stuckSince >= std::chrono::milliseconds(kDoorAnswerMilliseconds)) {
    why = "The door stopped taking the sysop's keys; the watch was ended.";
    return false;
  }
  return true;
}

void QueueKeys(Outgoing& out, const std::string& messages) {
  if (out.bytes.size() + messages.size() <= kUnsentKeysLimit) out.bytes += messages;
}

void FitToTerminal(WatchSession& session) {
  int rows = 0, columns = 0;
  if (WatcherTerminalSize(rows, columns)) session.SetTerminalSize(rows, columns);
}

// The watch, on a terminal already taken; returns the text to leave the
// sysop with.
std::string Watch(int fd, const std::string& received) {
  auto session = std::make_unique<WatchSession>();
  SysopTyping typing;
  Outgoing out;
  FitToTerminal(*session);
  session->FromDoor(received.data(), received.size());
  std::string why;
  while (true) {
    Clock::time_point now = Clock::now();
    if (WatchEndAsked()) return "The watch ended on a signal; the door goes on.";
    if (WatcherTerminalResized()) {
      FitToTerminal(*session);
      WriteToWatcherTerminal(session->Redraw());
    }
    WatchStep step = session->Step(now);
    WriteToWatcherTerminal(step.terminal);
    QueueKeys(out, step.toDoor);
    if (step.ended) return step.ending;
    if (step.runShell) {
      typing.Clear();
      RunSysopShell("The caller waits while you are in the shell; exit it to go back to the call.\r\n");
      typing.Clear();
      FitToTerminal(*session);
      step = session->ShellEnded();
      WriteToWatcherTerminal(step.terminal);
      QueueKeys(out, step.toDoor);
      continue;
    }
    std::string key;
    while (typing.Next(now, key)) {
      QueueKeys(out, ConsoleMessage(kMessageKey, key));
      session->KeySent(key, now);
    }
    if (!SendKeys(fd, out, now, why)) return why;

    int timeout = typing.MillisecondsUntilDecided(now);
    if (!out.bytes.empty()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(
                      out.stuckSince + std::chrono::milliseconds(kDoorAnswerMilliseconds) - now)
                      .count();
      int sendLeft = left > 0 ? static_cast<int>(left) : 0;
      timeout = timeout < 0 ? sendLeft : std::min(timeout, sendLeft);
    }
    WatchWake wake = WaitForWatch(fd, !out.bytes.empty(), timeout);
    if (wake.failed) return "The watch failed: " + wake.why;
    if (wake.keys) {
      char bytes[256];
      std::size_t got = 0;
      TerminalRead read = ReadWatcherTerminal(bytes, sizeof bytes, got);
      if (read == TerminalRead::kEnd) return "Detached (end of the terminal's input); the door goes on.";
      if (got > 0 && !typing.Add(bytes, got, Clock::now())) return "Detached; the door goes on.";
    } else if (wake.terminalClosed) {
      return "Detached (the terminal closed); the door goes on.";
    }
    if (wake.door) {
      std::string bytes;
      if (!ReceiveFromDoor(fd, bytes)) return "The door's console closed (the call has ended).";
      session->FromDoor(bytes.data(), bytes.size());
    }
  }
}

int Attach(const std::string& directory, uid_t owner, int node) {
  std::string fault;
  int fd = ConnectToDoor(NodeSocketPath(directory, node), owner, kDoorAnswerMilliseconds, fault);
  if (fd == kDoorRefused) {
    std::fprintf(stderr, "hintora: node %d in %s: %s\n", node, directory.c_str(), fault.c_str());
    return 1;
  }
  if (fd < 0) {
    std::fprintf(stderr, "hintora: node %d does not answer in %s: %s\n", node, directory.c_str(), fault.c_str());
    return 1;
  }
  // The first answer says whether the door serves this watcher at all.
  std::string received, body;
  char type = 0;
  if (!SendToDoorWithin(fd, ConsoleMessage(kMessageAttach, ""), kDoorAnswerMilliseconds) ||
      !ReceiveMessageWithin(fd, received, type, body, kFirstAnswerMilliseconds)) {
    std::fprintf(stderr, "hintora: node %d does not answer\n", node);
    CloseDoorLink(fd);
    return 1;
  }
  if (type == kMessageRefusal) {
    std::fprintf(stderr, "hintora: node %d: %s\n", node, VisibleDoorText(body).c_str());
    CloseDoorLink(fd);
    return 1;
  }
  PrepareWatcherTerminal();
  TakeWatcherTerminal();
  std::string ending = Watch(fd, ConsoleMessage(type, body) + received);
  GiveWatcherTerminalBack();
  CloseDoorLink(fd);
  std::fprintf(stderr, "hintora: %s\n", ending.c_str());
  return 0;
}

}  // namespace

int RunWatch(const std::vector<std::string>& words) {
  std::string directory;
  uid_t owner = 0;
  if (!WatchedDirectory("no node to watch: ", directory, owner)) return 1;
  if (!words.empty()) {
    char* end = nullptr;
    long node = std::strtol(words[0].c_str(), &end, 10);
    if (words.size() > 1 || end == words[0].c_str() || *end || node < 0 || node > 65535) {
      std::fprintf(stderr, "Usage: hintora --watch [NODE]\n");
      return 2;
    }
    return Attach(directory, owner, static_cast<int>(node));
  }
  int skipped = 0;
  auto running = RunningNodes(directory, owner, skipped);
  if (running.empty()) {
    std::fprintf(stderr, "hintora: no door %s (run directory %s)\n", skipped ? "answers" : "is running",
                 directory.c_str());
    return 1;
  }
  if (running.size() == 1) return Attach(directory, owner, running[0].first);
  std::printf("Several doors are running; name the node: hintora --watch NODE\n%s\n", kWhoHeading);
  for (const auto& [node, line] : running) std::printf("%s\n", line.c_str());
  return 0;
}

int RunWho() {
  std::string directory;
  uid_t owner = 0;
  if (!WatchedDirectory("", directory, owner)) return 1;
  int skipped = 0;
  auto running = RunningNodes(directory, owner, skipped);
  if (running.empty()) {
    // A node skipped above may well have a door: "none" would be untrue.
    if (!skipped) std::printf("No door is running.\n");
    return 0;
  }
  std::printf("%s\n", kWhoHeading);
  for (const auto& [node, line] : running) std::printf("%s\n", line.c_str());
  return 0;
}
