// --help and --version: what a sysop asks any Linux program before running
// it, answered on standard output without starting the door.
#pragma once

#include <string>
#include <vector>

// The door's and the kit's names and versions, one line.
std::string VersionText(const char* program);

// True when the arguments ask for --help (or -h) or --version; the answer has been
// written to standard output and the program ends with exit status 0. Any
// other word, "--HELP" too, is the door's to read (a configuration file name
// it cannot find gets the door's own usage).
bool AnswerInformationWord(const std::vector<std::string>& args, const char* program, const char* usage);

// The door's usage, as --help prints it.
extern const char* const kDoorUsage;
