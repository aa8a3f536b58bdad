#include "kit/terminal/output.h"

#include <cmath>
#include <cstdio>

#include "driver/dos_services.h"
#include "driver/platform/console/cp437.h"
#include "driver/platform/console/pc_colours.h"
#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/base/visit_clock.h"
#include "kit/terminal/key_input.h"
#include "kit/terminal/macros.h"
#include "kit/terminal/status_line.h"
#include "kit/terminal/upcalls.h"

namespace {

constexpr int kTransmitRingSize = 8192;
constexpr char kEscape = 27;
// SGR 30 to 37 select the foreground colour.
constexpr int kAnsiForeground = 30;

// The kit's numbers hold whole numbers: those are taken as they are, and
// only a fraction is rounded (a listing asks for the port and colours for
// every line).
int Whole(float value) {
  if (value > -1e9f && value < 1e9f) {
    int whole = static_cast<int>(value);
    if (static_cast<float>(whole) == value) return whole;
  }
  return static_cast<int>(std::lround(value));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

bool IsAttributeCode(char c) { return c == 'b' || c == 'i' || c == 'n'; }

// How long the transmit ring may stay full without a byte leaving it.
constexpr double kStalledLineSeconds = 120;

// The run as a UTF-8 caller gets it: every byte above 127 as the UTF-8
// form of its CP437 character. False (and nothing made) when the run has
// no such byte and goes as it is.
bool ToCallerUtf8(const std::string& run, std::string& wide) {
  std::size_t at = 0;
  while (at < run.size() && static_cast<unsigned char>(run[at]) < 0x80) ++at;
  if (at == run.size()) return false;
  wide.assign(run, 0, at);
  char bytes[3];
  for (; at < run.size(); ++at) {
    auto code = static_cast<unsigned char>(run[at]);
    if (code < 0x80) wide += static_cast<char>(code);
    else wide.append(bytes, Cp437ToUtf8(code, bytes));
  }
  return true;
}

void QueueBytes(const std::string& run);

// Queues a run of plain characters for the caller: the one place where the
// door's bytes leave for the caller's line, translated here for a UTF-8
// caller. The run waits for room like any other remote text, so a long
// line is never cut short by a full transmit ring; the carrier is checked
// once, after the whole coded text.
void QueuePlainRun(const std::string& run) {
  if (run.empty() || !RemoteCall()) return;
  if (door.callerUtf8) {
    // The translation's buffer is kept between runs, as ScanCoded keeps its
    // own; a run queued meanwhile (a lost call's closing) makes its own.
    static std::string spare;
    std::string wide = std::move(spare);
    if (ToCallerUtf8(run, wide)) {
      QueueBytes(wide);
      spare = std::move(wide);
      return;
    }
    spare = std::move(wide);
  }
  QueueBytes(run);
}

// Waits until the transmit ring has room for `piece` more bytes, looking
// at the carrier meanwhile; a line that takes nothing for too long is a
// lost call.
void WaitForRoom(int port, std::size_t piece) {
  int sent = 0, queued = 0, error = 0;
  GetTransmitCounts(port, sent, queued, error);
  double stalledSince = ElapsedSeconds();  // the clock is read only to wait
  int lastQueued = queued;
  while (error == 0 && queued + static_cast<int>(piece) > kTransmitRingSize) {
    if (!CarrierPresent()) CarrierLost();
    // A line that takes nothing for this long is as good as gone: the
    // node is given back instead of waiting for room without end.
    if (ElapsedSeconds() - stalledSince >= kStalledLineSeconds) CarrierLost();
    WaitForInput(stalledSince + kStalledLineSeconds);
    GetTransmitCounts(port, sent, queued, error);
    if (queued < lastQueued) stalledSince = ElapsedSeconds();
    lastQueued = queued;
  }
}

void QueueBytes(const std::string& run) {
  int port = PortNumber();
  std::string part;
  for (std::size_t at = 0; at < run.size();) {
    std::size_t piece = std::min<std::size_t>(run.size() - at, kTransmitRingSize / 2);
    // A run that fits at once (every line of a listing) goes as it is.
    const std::string& text = at == 0 && piece == run.size() ? run : (part = run.substr(at, piece));
    int error = 0;
    SendString(port, text, error);
    if (error == kErrNoRoom) {
      WaitForRoom(port, piece);
      SendString(port, text, error);
    }
    at += piece;
  }
}

// The one scan of coded text behind WriteCoded (print = true) and
// StripColourCodes (print = false, the visible text is returned). With
// lineEnd the caller's CR LF goes out with the last run of plain
// characters, as one queued text, and the carrier is looked at once, for
// the whole line: the local window then gets the run and its line end in
// one write, or, on a lost line, the run alone, so the loss shows under
// the text before its line end.
std::string ScanCoded(const std::string& text, bool print, bool lineEnd = false) {
  std::string visible;
  // Plain characters not yet written, in the buffer the last scan left: a
  // listing makes no allocation per line. A scan started meanwhile (the
  // closing text of a lost call) finds it taken and makes its own.
  static std::string spare;
  std::string run = std::move(spare);
  run.clear();
  if (print && lineEnd) run.reserve(text.size() + 2);  // the line end joins it without a move
  auto flush = [&] {
    if (!print || run.empty()) return;
    QueuePlainRun(run);
    PrintLocal(run, 0);
    run.clear();
  };
  const std::size_t n = text.size();
  for (std::size_t p = 0; p < n; ++p) {
    char c = text[p];
    if (c != '@') {
      // Plain characters up to the next "@" go along as one stretch.
      std::size_t next = text.find('@', p);
      if (next == std::string::npos) next = n;
      (print ? run : visible).append(text, p, next - p);
      p = next - 1;
      continue;
    }
    char next = p + 1 < n ? text[p + 1] : '\0';
    if (next == 'X' && p + 2 < n && IsAttributeCode(text[p + 2])) {
      if (print) {
        flush();
        char code = text[p + 2];
        if (code == 'b') SetLocalColour(door.foreColour + 16, door.backColour);
        else if (code == 'i') SetLocalColour(door.backColour, door.foreColour);
        else SetLocalColour(door.foreColour, door.backColour);
      }
      p += 2;
    } else if (next == 'X') {
      if (print) {
        flush();
        int background = p + 2 < n ? HexDigit(text[p + 2]) : 0;
        int foreground = p + 3 < n ? HexDigit(text[p + 3]) : 0;
        std::string code;
        SetColour(code, static_cast<float>(foreground), static_cast<float>(background));
        SendRemote(code);
      }
      p += 3;
    } else if (next == '@') {
      p += 1;
    } else {
      std::size_t close = text.find('@', p + 1);
      if (close == std::string::npos) {
        p += 1;  // a lone "@" takes the character after it along
        continue;
      }
      flush();
      std::string value = ExpandMacro(text.substr(p, close - p + 1));
      if (print) {
        SendRemote(value);
        PrintLocal(value, 0);
      } else {
        visible += value;
      }
      p = close;
    }
  }
  if (print && lineEnd) {
    run += "\r\n";
    QueuePlainRun(run);
    bool lost = RemoteCall() && !CarrierPresent();
    if (lost) run.resize(run.size() - 2);
    PrintLocal(run, 0);
    run.clear();
    spare = std::move(run);
    if (lost) {
      CarrierLost();
      PrintLocal("", 1);
    }
    return visible;
  }
  flush();
  spare = std::move(run);
  return visible;
}

// A SIGHUP or SIGTERM from the BBS or the system ends the call once, the
// way a lost carrier does.
bool terminationHandled = false;

bool clearWithEscapes = false;

}  // namespace

bool RemoteCall() { return door.connectSpeed != 1; }

void SetClearWithEscapes(bool on) { clearWithEscapes = on; }

bool ClearWithEscapes() { return clearWithEscapes; }

int PortNumber() { return Whole(door.commPort); }

bool TakeTerminationRequest() {
  if (terminationHandled || !CurrentPlatform().process->TerminationRequested()) return false;
  terminationHandled = true;
  SysopLog("Signal received: the call ends as on a lost carrier");
  return true;
}

void PrintLine(std::string text, float beep, float newLines, float colour) {
  std::string code;
  SetColour(code, colour, door.backColour);
  SendRemote(code);
  if (door.padColumn != 0) {
    text = std::string(CentrePad(), ' ') + text;
    door.padColumn = 0;
  }
  if (door.timeCheckArmed != "N") {
    door.minutesLeft = MinutesLeft();
    CheckTimeLeft(door.minutesLeft);
  } else {
    door.timeCheckArmed = "Y";
  }
  // A line that ends with one line end and no bell goes out as one text.
  if (beep != 1 && newLines == 1) {
    WriteCodedLine(text);
    return;
  }
  WriteCoded(text);
  if (beep == 1) Beep();
  if (newLines > 0) NewLines(newLines);
}

void NewLines(float count) {
  if (door.linesSincePause > 23) door.linesSincePause = 0;
  for (int i = 1; i <= count; ++i) {
    PrintLocal("", 1);
    SendRemote("\r\n");
  }
  door.linesSincePause += count;
}

void WriteCoded(const std::string& text) {
  DrawStatusLine();
  ScanCoded(text, true);
  if (RemoteCall() && !CarrierPresent()) CarrierLost();
}

void WriteCodedLine(const std::string& text, bool counted) {
  DrawStatusLine();
  ScanCoded(text, true, true);
  if (!counted) door.linesSincePause -= 1;
  if (door.linesSincePause > 23) door.linesSincePause = 0;
  door.linesSincePause += 1;
}

std::string StripColourCodes(const std::string& text) { return ScanCoded(text, false); }

void CentreNext(const std::string& text) {
  door.padColumn = std::floor((80.0f - static_cast<float>(StripColourCodes(text).size())) / 2);
}

int CentrePad() {
  int row = 0, column = 0, error = 0;
  GetWindowCursor(door.window, row, column, error);
  int pad = Whole(door.padColumn) - column;
  return pad < 0 ? 0 : pad;
}

void SetColour(std::string& code, float foreground, float background) {
  if (foreground == -5) return;
  code = AnsiColourCode(foreground, background);
  SetLocalColour(foreground, background);
  if (door.graphicsMode == 0) code = "";
  door.foreColour = foreground;
  door.backColour = background;
}

std::string AnsiColourCode(float foreground, float background) {
  int fg = Whole(foreground);
  int bright = fg > 7 ? 1 : 0;
  int parameters[3] = {bright, AnsiColourNumber(bright ? fg - 8 : fg), 10 + AnsiColourNumber(Whole(background))};
  char code[kSgrBytes];
  return std::string(code, FormatSgr(parameters, 3, code));
}

int AnsiColourNumber(int colour) {
  return colour >= 0 && colour <= 7 ? kAnsiForeground + AnsiDigitOfPcColour(colour) : colour;
}

void SendRemote(const std::string& text) {
  if (!RemoteCall()) return;
  if (!CarrierPresent()) CarrierLost();
  if (text.empty()) return;
  QueuePlainRun(text);
}

int CarrierPresent() {
  if (!RemoteCall()) return 1;
  if (TakeTerminationRequest()) return 0;
  int dcd = 0, ri = 0, dsr = 0, cts = 0, dd = 0, tri = 0, ddsr = 0, dcts = 0, error = 0;
  GetModemStatusBits(PortNumber(), dcd, ri, dsr, cts, dd, tri, ddsr, dcts, error);
  return dcd;
}

void CarrierLost() {
  SetLocalColour(12, 0);
  PrintLocal("", 1);
  PrintLocal("Carrier Dropped...", 1);
  SysopLog("Carrier Dropped...");
  door.connectSpeed = 1;
  CloseDoor();
}

void ClearScreen() {
  door.window = 1;
  door.linesSincePause = 0;
  std::string code;
  SetColour(code, door.foreColour, door.backColour);
  int error = 0;
  ClearWindow(door.window, error);
  // A terminal that ignores the form feed (an xterm reached over SSH) is
  // cleared by the escapes too when the sysop asks for them.
  if (RemoteCall()) SendRemote(clearWithEscapes && door.graphicsMode == 1 ? "\f\x1b[2J\x1b[H" : "\f");
  DrawStatusLine();
}

void LocateCursor(float row, float column) {
  if (door.graphicsMode != 1) return;
  int r = Whole(row), c = Whole(column);
  std::string sequence = std::string(1, kEscape) + "[" + std::to_string(r) + ";" + std::to_string(c) + "f";
  if (r > 23) r = 23;
  if (c > 80) c = 80;
  LocateLocal(static_cast<float>(r), static_cast<float>(c));
  if (RemoteCall()) SendRemote(sequence);
}

void EraseLine() { EraseBackToColumn(1); }

void EraseBackToColumn(float column) {
  int row = 0, current = 0, error = 0;
  GetWindowCursor(door.window, row, current, error);
  std::string erase;
  for (int c = Whole(column); c <= current - 1; ++c) erase += "\b \b";
  if (erase.empty()) return;
  PrintLocal(erase, 0);
  if (RemoteCall()) SendRemote(erase);
}

void Beep() {
  if (door.pageBell == -1) PrintLocal("\a", 0);
  SendRemote("\a");
}

void PrintLocal(const std::string& text, int newLine) {
  int error = 0;
  static const std::string kLineEnd = "\r\n";
  if (newLine == 1 && text.empty()) WriteWindow(door.window, kLineEnd, error);  // every listed line's end
  else if (newLine == 1) WriteWindow(door.window, text + kLineEnd, error);
  else WriteWindow(door.window, text, error);  // as it is, not copied
}

void SetLocalColour(float foreground, float background) {
  int error = 0;
  SetWindowAttribute(door.window, MakeAttribute(Whole(foreground), Whole(background)), error);
}

void LocateLocal(float row, float column) {
  int error = 0;
  SetWindowCursor(door.window, Whole(row), Whole(column), error);
}

void PadLocalToColumn(float column) {
  int row = 0, current = 0, error = 0;
  GetWindowCursor(door.window, row, current, error);
  int n = Whole(column) - current;
  if (n > 0) PrintLocal(std::string(n, ' '), 0);
}
