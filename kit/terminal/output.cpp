// Placeholder bodies until the output path lands; the local half is final.
#include "kit/terminal/output.h"

#include <cmath>

#include "driver/dos_services.h"
#include "driver/platform/platform.h"
#include "driver/window_writer.h"
#include "kit/startup/close_door.h"
#include "kit/startup/door_state.h"

void PrintLine(std::string text, float, float newLines, float) {
  PrintLocal(text, newLines > 0 ? 1 : 0);
}
void NewLines(float count) {
  for (int i = 0; i < count; ++i) PrintLocal("", 1);
}
void WriteCoded(const std::string& text) { PrintLocal(text, 0); }
std::string StripColourCodes(const std::string& text) { return text; }
void CentreNext(const std::string&) {}
int CentrePad() { return 0; }
void SetColour(std::string& code, float, float) { code = ""; }
std::string AnsiColourCode(float, float) { return ""; }
int AnsiColourNumber(int colour) { return colour; }
void SendRemote(const std::string&) {}
int CarrierPresent() { return 1; }
void CarrierLost() { CloseDoor(); }
void ClearScreen() {}
void LocateCursor(float, float) {}
void EraseLine() {}
void EraseBackToColumn(float) {}
void Beep() {}

bool RemoteCall() { return door.connectSpeed != 1; }
int PortNumber() { return static_cast<int>(std::lround(door.commPort)); }

void PrintLocal(const std::string& text, int newLine) {
  int error = 0;
  WriteWindow(door.window, newLine == 1 ? text + "\r\n" : text, error);
}

void SetLocalColour(float foreground, float background) {
  int error = 0;
  SetWindowAttribute(door.window,
                     MakeAttribute(static_cast<int>(std::lround(foreground)), static_cast<int>(std::lround(background))),
                     error);
}

void LocateLocal(float row, float column) {
  int error = 0;
  SetWindowCursor(door.window, static_cast<int>(std::lround(row)), static_cast<int>(std::lround(column)), error);
}

void PadLocalToColumn(float column) {
  int row = 0, current = 0, error = 0;
  GetWindowCursor(door.window, row, current, error);
  int n = static_cast<int>(std::lround(column)) - current;
  if (n > 0) PrintLocal(std::string(n, ' '), 0);
}
