#include "kit/terminal/caller_charset.h"

#include <cctype>
#include <cstdlib>

#include "driver/platform/line_port.h"
#include "driver/platform/platform.h"
#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "kit/terminal/cursor_report.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/output.h"

namespace {

// How long a telnet caller's terminal may take to say where its cursor is.
constexpr double kProbeWaitSeconds = 1.5;
// How long after that an answer is still taken as one, not as keys.
constexpr double kLateAnswerSeconds = 30;
// The probe: back to the line's start, one character that a UTF-8
// terminal draws in one place and any other in two (U+00E9 in UTF-8),
// then the cursor position request. A terminal that shows the request
// instead of answering shows at most these many places, erased afterwards.
constexpr const char* kProbe = "\r\xC3\xA9\x1b[6n";
constexpr const char* kProbeErase = "\r      \r";
constexpr int kUtf8Column = 2;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The first of LC_ALL, LC_CTYPE and LANG that is set, as the C library
// takes them.
std::string CallerLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return "";
}

// Asks the caller's terminal; true when it answered as a UTF-8 terminal.
// Keys the caller typed meanwhile are kept for the door; they are taken at
// the pace of every key, so a caller who floods the line meanwhile costs
// no more than at any prompt.
bool TerminalAnswersUtf8() {
  SendRemote(kProbe);
  int column = 0;
  double until = ElapsedExact(ClockNow()) + kProbeWaitSeconds;
  while (column == 0 && ElapsedExact(ClockNow()) < until) {
    bool took = false;
    column = ListenForCursorReport(took);
    if (column == 0 && !took) WaitForInput(until);
  }
  SendRemote(kProbeErase);
  // A slow terminal's answer still to come is no keys of the caller's.
  if (column == 0) ExpectLateCursorReport(kLateAnswerSeconds);
  return column == kUtf8Column;
}

}  // namespace

std::string CharsetAsked() {
  if (!door.charsetAsked.empty()) return door.charsetAsked;
  const char* value = std::getenv(kCharsetVariable);
  if (!value) return "";
  std::string asked = Lower(value);
  if (asked == "utf8" || asked == "utf-8") return "utf8";
  if (asked == "cp437" || asked == "auto") return asked;
  return "";
}

bool LocaleSaysUtf8(const std::string& locale) {
  std::string name = Lower(locale);
  return name.find("utf-8") != std::string::npos || name.find("utf8") != std::string::npos;
}

int TakeCursorReport(std::string& text) {
  CursorReportFilter filter;
  std::string before;
  for (std::size_t at = 0; at < text.size(); ++at) {
    int column = filter.Take(static_cast<uint8_t>(text[at]));
    for (uint8_t byte = 0; filter.Next(byte);) before += static_cast<char>(byte);
    if (column != CursorReportFilter::kNoReport) {
      text = before + text.substr(at + 1);
      return column;
    }
  }
  return 0;
}

std::string ChooseCallerCharset() {
  door.callerUtf8 = false;
  std::string asked = CharsetAsked();
  if (asked.empty()) return "";
  if (!RemoteCall()) return ", charset CP437 (local call)";
  if (asked == "utf8") {
    door.callerUtf8 = true;
    return ", charset UTF-8";
  }
  if (asked == "cp437") return ", charset CP437";
  // A terminal a login handed over (sshd, telnetd): its locale speaks for
  // the caller's terminal. A telnet socket: the terminal can be asked.
  LinePort* line = CurrentPlatform().lines;
  if (line && line->Kind(PortNumber()) == LineKind::kLoginTerminal) {
    door.callerUtf8 = LocaleSaysUtf8(CallerLocale());
    return door.callerUtf8 ? ", charset UTF-8 (auto: locale)" : ", charset CP437 (auto: locale)";
  }
  // A door server's rlogin caller sits at a terminal that answers as a
  // telnet caller's does.
  if (line && (line->SpeaksTelnet(PortNumber()) || line->Caller(PortNumber()))) {
    door.callerUtf8 = TerminalAnswersUtf8();
    return door.callerUtf8 ? ", charset UTF-8 (auto: the terminal answered)"
                           : ", charset CP437 (auto: no UTF-8 answer)";
  }
  return ", charset CP437 (auto: the line cannot tell)";
}
