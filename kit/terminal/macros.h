// Macros ("@USER@", "@MORE@", ...) and the small command executor behind the
// pause prompts and proper-cased names.
#pragma once

#include <string>

// The value of a macro token (both "@" included); "" for an unknown one.
// Some macros act: a bell, a cleared screen, a pause.
std::string ExpandMacro(const std::string& name);
// Runs door.commandName ("MORE", "PRES", "NAME") on door.commandArgument.
void RunTextCommand();
