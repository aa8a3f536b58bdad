// The More prompt and the Press-any-key pause that the text commands (and
// through them the file display) ask for: declared below, in
// kit/terminal/upcalls.h, made here on the line editor.
#include "kit/terminal/upcalls.h"

#include "kit/base/door_state.h"
#include "kit/base/text_edits.h"
#include "kit/prompts/line_input.h"
#include "kit/terminal/output.h"

void AskMore() {
  door.linesSincePause = 0;
  door.noNewLineOnce = 1;
  PrintLine("More [@X0CY@X0E]es, [@X0CN@X0E]o, [@X0CC@X0E]ontinous? ", 0, 0, 14);
  InputLine("", 0, -1, 14);
  door.inputText = UpperCase(door.inputText);
  // Assigned as one character: GCC 12 takes `= "Y"` here for an overlapping
  // copy (-Wrestrict) that cannot happen.
  if (door.inputText != "Y" && door.inputText != "N" && door.inputText != "C") door.inputText.assign(1, 'Y');
  door.commandResult = door.inputText;
  EraseLine();
}

void AskAnyKey() {
  door.linesSincePause = 0;
  door.noNewLineOnce = 1;
  PrintLine("                         Press [@X0CANY KEY@X0E] to continue:", 0, 0, 14);
  InputLine("", 0, -1, 14);
  EraseLine();
}
