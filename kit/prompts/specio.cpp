// Placeholder bodies until the line editor lands.
#include "kit/prompts/specio.h"

#include "kit/startup/door_state.h"

void InputLine(const std::string&, float, float, float) { door.inputText = ""; }
void PromptInput(const std::string&, const std::string&, float, float, float) { door.inputText = ""; }
void PrintText(std::string, float) {}
