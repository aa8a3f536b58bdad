#include "app/command_help.h"

#include <cstdio>

#include "app/settings.h"
#include "kit/terminal/status_line.h"

// The usage lines and where to read on: hintora(1) is the one reference
// for the option words, the variables and the configuration file's lines,
// so this text never goes stale beside it.
const char* const kDoorUsage =
    "Usage: hintora CONFIG [WORD]...\n"
    "       hintora --help | -h | --version\n"
    "       hintora --watch [NODE]   watch a running node and step in (Ctrl-] detaches)\n"
    "       hintora --who            one line per running door\n"
    "A BBS door: the BBS starts it for one caller with the name of a door\n"
    "configuration file and hands it the caller's line and a drop file.\n"
    "\n"
    "The option words (LOCAL, DROP=path, NODE=n, ...), the HINTORA_* variables\n"
    "and the configuration file's lines: man hintora\n"
    "Setting it up: the sysop's guide, docs/README.md in the documentation\n"
    "directory (/usr/share/doc/hintora/ for the Debian package).\n";

std::string VersionText(const char* program) {
  return std::string(program) + " (" + kDoorName + ") " + kDoorVersion + ", door kit " + kKitTitle + "\n";
}

bool AnswerInformationWord(const std::vector<std::string>& args, const char* program, const char* usage) {
  for (const std::string& word : args) {
    // -h as well: a sysop's first try, and no configuration file's name.
    if (word != "--help" && word != "-h" && word != "--version") continue;
    std::string text = word == "--version" ? VersionText(program) : usage;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
  }
  return false;
}
