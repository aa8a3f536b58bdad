#include "app/command_help.h"

#include <cstdio>

#include "app/settings.h"
#include "kit/terminal/status_line.h"

const char* const kDoorUsage =
    "Usage: hintora CONFIG [WORD]...\n"
    "       hintora --help | -h | --version\n"
    "       hintora --watch [NODE]   watch a running node and step in (Ctrl-] detaches)\n"
    "       hintora --who            one line per running door\n"
    "A BBS door: the BBS starts it for one caller with the name of a door\n"
    "configuration file and hands it the caller's line and a drop file.\n"
    "\n"
    "Option words, in any order and case:\n"
    "  LOCAL                   local mode: the caller sits at the console\n"
    "  PCB121, PCB122          the drop file is PCBOARD.SYS (PCBoard 12), COM1 or COM2\n"
    "  DOORSYS, RBBS, WILDCAT  read the drop file as DOOR.SYS, DORINFOx.DEF or\n"
    "                          CALLINFO.BBS whatever its name\n"
    "  IRQ=n ADDR=&Hxxx        DOS only (the serial port's interrupt line and base\n"
    "                          address); accepted and ignored on Linux\n"
    "  LOCKED:speed            the port runs at this fixed speed\n"
    "  PS2                     DOS only (the PS/2 port table); ignored on Linux\n"
    "  NETWORK                 DOS only (shared file mode); on Linux it only shows\n"
    "                          the node on the status line\n"
    "  DROP=path               the drop file, instead of line 1 of CONFIG\n"
    "  NODE=n                  the node number, instead of the drop file's\n"
    "  LOG=path                the sysop log (LOG=none: no log)\n"
    "  ANSICLEAR               clear an ANSI caller's screen with a form feed\n"
    "                          and ESC [2J ESC [H\n"
    "  UTF8                    the caller's terminal takes UTF-8 (the door's text\n"
    "                          is CP437 otherwise)\n"
    "\n"
    "Environment:\n"
    "  HINTORA_COM<n>    what COM port n is: a device path (default /dev/ttyS<n-1>),\n"
    "                    stdio, fd:N, fd:R,W, telnet:N or tcp:HOST:PORT\n"
    "  HINTORA_TELNET    negotiate: offer character mode on a telnet socket\n"
    "  HINTORA_CHARSET   the caller's characters: utf8, cp437 (default) or auto\n"
    "                    (a login's locale, or the telnet caller's terminal asked)\n"
    "  HINTORA_CONSOLE   none: run headless, without the sysop's console; tty or a\n"
    "                    device path: a remote call's console on that terminal\n"
    "  HINTORA_RUN_DIR   where the nodes' console sockets are (--watch, --who)\n"
    "  HINTORA_LOG       the sysop log when LOG= is not given (none: no log)\n"
    "  HINTORA_START_MARK  a file the door removes once the caller hears it (for a\n"
    "                    program that must know whether the start failed)\n"
    "\n"
    "The sysop log is hintora.log in the working directory unless LOG= or\n"
    "HINTORA_LOG names another. The exit status is 0, whatever ended the call.\n"
    "The reference is the manual page hintora(1).\n";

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
