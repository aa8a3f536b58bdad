// The line editor that takes every answer, and the prompts built on it.
#pragma once

#include <string>

// Prints the prompt and edits one line into door.inputText. mode 0: input on
// the prompt's line; 5: start in sysop chat; n > 0: n line ends after the
// prompt. maxLength -1: one hot key; 0: no limit; n: at most n characters.
void InputLine(const std::string& prompt, float mode, float maxLength, float promptColour);
// The application's question: question, hint, a bracketed field for an ANSI
// caller (" ? " for a plain one), then the input.
void PromptInput(const std::string& question, const std::string& hint, float hintColour, float maxLength,
                 float questionColour);
void PrintText(std::string text, float newLines);

// What every loop that waits for the caller does on each turn: the time
// warnings once fewer than 7 minutes are left, the close after
// inactivitySeconds without an accepted key (counted on across midnight),
// and the status line redrawn when the clock's minute or the minutes left
// change (the first turn always draws it).
struct CallWatch {
  double deadline = 0;     // elapsed seconds
  std::string shownClock;  // "HH:MM" last shown on the status line
  float shownMinutesLeft = 0;
  // When not 0, the time warnings and the closing words are printed from
  // this row down instead of at the cursor (a light-bar menu keeps its
  // items and prompt); it moves below each warning given.
  int warningRow = 0;
  // Rows the local window scrolled up for those warnings, for the menu to
  // move its own rows by; the menu sets it back to 0.
  int scrolled = 0;
};
CallWatch StartCallWatch();
void WatchTurn(CallWatch& watch);
// An accepted key: the caller is there.
void MoveDeadline(CallWatch& watch);
