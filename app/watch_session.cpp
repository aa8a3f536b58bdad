#include "app/watch_session.h"

#include "app/door_text.h"
#include "driver/platform/console/terminal_keys.h"
#include "driver/platform/console/console_messages.h"
#include "driver/platform/console/pc_keys.h"

struct WatchSession::Frames {
  ScreenFrame latest{};
  ScreenFrame shown{};
  RenderBuffer output;
};

WatchSession::WatchSession() : frames_(std::make_unique<Frames>()) {}
WatchSession::~WatchSession() = default;

void WatchSession::SetTerminalSize(int rows, int columns) {
  if (rows <= 0 || columns <= 0 || (rows == options_.height && columns == options_.width)) return;
  options_.height = rows;
  options_.width = columns;
  shownValid_ = false;
}

void WatchSession::FromDoor(const char* bytes, std::size_t count) { received_.append(bytes, count); }

void WatchSession::KeySent(const std::string& key, Clock::time_point now) {
  if (key != ExtendedKey(kScanF5)) return;
  shellWelcome_ = true;
  f5Sent_ = now;
}

WatchStep WatchSession::Step(Clock::time_point now) {
  WatchStep step;
  bool newFrame = false;
  bool bell = false;
  char type = 0;
  std::string body;
  bool broken = false;
  while (!step.runShell && !step.ended && TakeConsoleMessage(received_, type, body, broken)) {
    switch (type) {
      case kMessageFrame:
        if (FrameFromBody(body, frames_->latest)) newFrame = gotFrame_ = true;
        break;
      case kMessageBell:
        bell = true;  // however many came, one bell a step
        break;
      case kMessageRefusal:
        step.ended = true;
        step.ending = VisibleDoorText(body);
        break;
      case kMessageRunShell:
        if (shellWelcome_ && now - f5Sent_ <= kShellAnswerWindow) step.runShell = true;
        else step.toDoor += ConsoleMessage(kMessageShellEnded, "");  // no shell of the sysop's asking: none ran
        shellWelcome_ = false;
        break;
      default:
        break;  // a who line, or a message of a later door: nothing to show
    }
  }
  if (broken) {
    step.ended = true;
    step.ending = "The door sent something this watcher cannot read.";
  }
  // Only the newest frame is drawn: a door that sends faster than the
  // terminal takes them costs no more than one draw a step.
  if (newFrame && !step.ended && !step.runShell) step.terminal += Draw();  // after the shell, it is drawn whole
  if (bell && !step.ended) step.terminal += '\a';
  return step;
}

WatchStep WatchSession::ShellEnded() {
  WatchStep step;
  step.toDoor = ConsoleMessage(kMessageShellEnded, "");
  step.terminal = Redraw();
  return step;
}

std::string WatchSession::Redraw() {
  shownValid_ = false;
  return gotFrame_ ? Draw() : std::string();
}

std::string WatchSession::Draw() {
  RenderBuffer& out = frames_->output;
  out.Clear();
  AppendFrameDifference(shownValid_ ? &frames_->shown : nullptr, frames_->latest, options_, out);
  frames_->shown = frames_->latest;
  shownValid_ = true;
  return std::string(out.data, out.size);
}
