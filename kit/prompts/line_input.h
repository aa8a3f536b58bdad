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

