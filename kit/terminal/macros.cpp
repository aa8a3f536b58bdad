// Placeholder bodies until macros land.
#include "kit/terminal/macros.h"

std::string ExpandMacro(const std::string&) { return ""; }
void RunTextCommand() {}
