// The one place that touches the sysop's terminal for the local screen. The
// terminal is taken on the first draw (raw keys, the screen cleared) and
// given back at every exit with the door's last screen left on it; the
// terminal's description (terminfo, from ncurses) says how many colours it
// has.
#include "driver/platform/console/screen_renderer.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "driver/platform/console/console_keyboard.h"
#include "driver/platform/console/console_socket.h"
#include "driver/platform/console/frame_render.h"
#include "driver/platform/linux_platform.h"
#include "driver/platform/console/memory_video.h"

// Last: ncurses' terminfo header defines macros with ordinary names.
#include <curses.h>
#include <term.h>

namespace {

using Clock = std::chrono::steady_clock;

// The PC's timer tick: the screen is drawn at most this often.
constexpr auto kTick = std::chrono::milliseconds(55);
// The bell is two short tones with a pause six times as long between them;
// a terminal has one bell sound, rung at the start of each tone.
constexpr auto kBellTone = std::chrono::milliseconds(50);
constexpr auto kBellPause = std::chrono::milliseconds(300);
constexpr int kSixteenColours = 16;

MemoryVideo screenVideo;
ConsoleKeyboard* keyboard = nullptr;
int consoleFd = -1;
bool started = false;
bool inShell = false;

ScreenFrame shownFrame;
ScreenFrame currentFrame;
bool shownValid = false;
uint64_t drawnChange = 0;
Clock::time_point lastDraw{};
RenderOptions options;
RenderBuffer output;

// The watcher attached through the node's socket: what it was last sent.
bool watcherFresh = false;
uint64_t watcherChange = 0;
int watcherBells = 0;
Clock::time_point lastWatcherSend{};
ScreenFrame watcherFrame;

int bellsHeard = 0;
bool secondToneDue = false;
Clock::time_point secondToneAt{};

void Send(const char* bytes, std::size_t count) {
  while (count > 0 && consoleFd >= 0) {
    ssize_t n = ::write(consoleFd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      consoleFd = -1;  // the terminal went away: the door goes on headless
      screenVideo.NobodyWatches();
      return;
    }
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

void SendOutput() {
  Send(output.data, output.size);
  output.Clear();
}

void LearnTerminal() {
  int status = 0;
  if (setupterm(nullptr, consoleFd, &status) == OK) {
    int colours = tigetnum(const_cast<char*>("colors"));
    options.sixteenColours = colours >= kSixteenColours;
    del_curterm(cur_term);
  }
}

// The terminal's size; a change means everything is drawn again.
void CheckSize() {
  winsize size{};
  if (::ioctl(consoleFd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  if (size.ws_row != options.height || size.ws_col != options.width) {
    options.height = size.ws_row;
    options.width = size.ws_col;
    shownValid = false;
  }
}

void Start() {
  started = true;
  LearnTerminal();
  keyboard->Start();
}

void RingBells(Clock::time_point now) {
  if (screenVideo.BellCount() != bellsHeard) {
    // Bells that came faster than they could sound merge into one.
    bellsHeard = screenVideo.BellCount();
    if (!secondToneDue) {
      Send("\a", 1);
      secondToneDue = true;
      secondToneAt = now + kBellTone + kBellPause;
    }
  }
  if (secondToneDue && now >= secondToneAt) {
    Send("\a", 1);
    secondToneDue = false;
  }
}

void Draw(bool evenWithinTick) {
  if (consoleFd < 0 || inShell) return;
  if (!started) Start();
  Clock::time_point now = Clock::now();
  RingBells(now);
  CheckSize();
  if (shownValid && screenVideo.ChangeCount() == drawnChange) return;
  if (shownValid && !evenWithinTick && now - lastDraw < kTick) return;
  drawnChange = screenVideo.ChangeCount();
  screenVideo.ReadFrame(currentFrame);
  AppendFrameDifference(shownValid ? &shownFrame : nullptr, currentFrame, options, output);
  SendOutput();
  shownFrame = currentFrame;
  shownValid = true;
  lastDraw = now;
}

int MillisecondsUntil(Clock::time_point now, Clock::time_point then) {
  long ms = std::chrono::ceil<std::chrono::milliseconds>(then - now).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}

// The earlier of two wake-ups, -1 standing for none.
int Sooner(int a, int b) { return a < 0 ? b : b < 0 ? a : a < b ? a : b; }

// Sends the watcher the screen as it is now, at most once per tick (or at
// once after it attached), with the bells rung since.
void SendWatcher(Clock::time_point now) {
  int bells = screenVideo.BellCount() - watcherBells;
  watcherBells = screenVideo.BellCount();
  bool changed = watcherFresh || screenVideo.ChangeCount() != watcherChange;
  if (!changed || (!watcherFresh && now - lastWatcherSend < kTick)) {
    SendToWatcher(nullptr, bells);
    return;
  }
  watcherFresh = false;
  watcherChange = screenVideo.ChangeCount();
  lastWatcherSend = now;
  screenVideo.ReadFrame(watcherFrame);
  SendToWatcher(&watcherFrame, bells);
}

void WatcherChanged(bool attached) {
  if (attached) {
    watcherFresh = true;
    watcherBells = screenVideo.BellCount();
    screenVideo.SomebodyWatches();
  } else if (consoleFd < 0) {
    screenVideo.NobodyWatches();
  }
}

int WatcherDue() {
  if (!WatcherAttached()) return -1;
  SendWatcher(Clock::now());
  if (!WatcherAttached()) return -1;
  if (WatcherBacklogged() || screenVideo.ChangeCount() != watcherChange)
    return MillisecondsUntil(Clock::now(), lastWatcherSend + kTick);
  return -1;
}

int BeforeWait() {
  ConsoleSocketBeforeWait();
  int watcherDue = WatcherDue();
  if (consoleFd < 0) return watcherDue;
  bool fresh = keyboard->Drain();
  Draw(false);
  int due = Sooner(keyboard->MillisecondsUntilKey(fresh), watcherDue);
  if (consoleFd < 0 || inShell || !started) return due;
  Clock::time_point now = Clock::now();
  // A change held back to the tick is drawn when the tick is over, even if
  // nothing else wakes the door by then.
  if (shownValid && screenVideo.ChangeCount() != drawnChange) due = Sooner(due, MillisecondsUntil(now, lastDraw + kTick));
  if (secondToneDue) due = Sooner(due, MillisecondsUntil(now, secondToneAt));
  return due;
}

void BeforeShell() {
  if (started && consoleFd >= 0) {
    Draw(true);
    output.Put("\x1b[0m\x1b[?25h\x1b[H\x1b[2J");
    SendOutput();
  }
  keyboard->Restore();
  inShell = true;
}

void AfterShell() {
  inShell = false;
  keyboard->Resume();
  shownValid = false;
  Draw(true);
}

// Runs at every exit, a fatal signal included: nothing here allocates.
void EndScreen() {
  if (consoleFd >= 0 && !inShell) {
    if (started) {
      Draw(true);
      if (secondToneDue) Send("\a", 1);  // a bell is never cut to half
      output.Put("\x1b[0m");
      output.Put("\x1b[");
      output.PutNumber(options.height < kScreenRows ? options.height : kScreenRows);
      output.Put(";1H\r\n\x1b[?25h");
    } else {
      // The door ended before it ever drew: its words stay for the sysop,
      // in their colours.
      const TextWindow& words = screenVideo.LastTextWindow();
      screenVideo.ReadFrame(currentFrame);
      if (words.defined)
        AppendPlainRows(currentFrame, words.top, words.left, words.bottom, words.right, output, &options);
      else
        AppendPlainRows(currentFrame, 0, 0, kScreenRows - 3, kScreenColumns - 1, output, &options);
    }
    SendOutput();
  }
  keyboard->Restore();
}

// The console is decided once the caller's line is known: kept, its
// settings are noted before the line changes a terminal; the caller's own
// terminal, it is never drawn on or read.
void ConsoleDecided(bool kept) {
  if (kept) {
    keyboard->SaveSettings();
    return;
  }
  keyboard->Detach();
  consoleFd = -1;
  screenVideo.NobodyWatches();
}

// The sysop's keys: the console's, then those a watcher sent.
class SysopKeyboard : public KeyboardPort {
 public:
  bool ReadKey(std::string& key) override { return keyboard->ReadKey(key) || TakeWatcherKey(key); }
};

}  // namespace

void InstallLinuxScreen() {
  SetConsoleDecidedHook(ConsoleDecided);
  SetWatcherChangeHook(WatcherChanged);
  consoleFd = ConsoleDescriptor();
  static ConsoleKeyboard consoleKeyboard(consoleFd);
  static SysopKeyboard sysopKeyboard;
  keyboard = &consoleKeyboard;
  Platform p = CurrentPlatform();
  p.video = &screenVideo;
  p.keyboard = &sysopKeyboard;
  InstallPlatform(p);
  // The node's socket is opened and served before the waits, console or not.
  SetBeforeWaitHook(BeforeWait);
  if (consoleFd < 0) {
    screenVideo.NobodyWatches();
    return;
  }
  WatchDescriptor(consoleFd);
  SetShellHooks(BeforeShell, AfterShell);
  RegisterProgramEnd(EndScreen);
}
