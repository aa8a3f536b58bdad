// A shell command line run to its end, its standard output and error kept
// apart: for the tests that meet the programs as a sysop's shell does.
#pragma once

#include <string>

struct CommandResult {
  int status = -1;  // the exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

CommandResult RunShell(const std::string& command);
