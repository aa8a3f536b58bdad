// Placeholder until the window writer lands: windows accept text and show
// nothing.
#include "driver/window_writer.h"

void DefineWindow(int, int, int, int, int, int, int& error) { error = 0; }
void EnableWindowAnsi(int, int& error) { error = 0; }
void WriteWindow(int, const std::string&, int& error) { error = 0; }
void GetWindowCursor(int, int& row, int& column, int& error) {
  row = column = 1;
  error = 0;
}
void SetWindowCursor(int, int, int, int& error) { error = 0; }
void ClearWindow(int, int& error) { error = 0; }
void SetWindowAttribute(int, int, int& error) { error = 0; }
