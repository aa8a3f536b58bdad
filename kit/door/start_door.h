// Start-up: the local windows, the command line, the first four lines of
// the door configuration file, the kind of drop file, the option words and
// the kit's defaults, then the hand-over to a drop-file reader or the local
// login.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/base/text_file.h"

// Command-line words that keep their letter case: "DROP=" + the drop file's
// path (wins over line 1 of the configuration file), "NODE=" + the node
// number (wins over the drop file's), "LOG=" + the sysop log's path
// ("none" for no log). Each is one argument, in any letter case.
inline constexpr const char* kDropFileWord = "DROP=";
inline constexpr const char* kNodeWord = "NODE=";
inline constexpr const char* kLogWord = "LOG=";
// The option word that clears an ANSI caller's screen with a form feed
// followed by ESC [2J ESC [H, for terminals that do not clear on a form feed.
inline constexpr const char* kAnsiClearWord = "ANSICLEAR";

// The text after the program's name, as the BBS gave it.
void SetCommandLine(const std::vector<std::string>& arguments);

// The local screen's two windows: rows 1-23 for the caller's text, rows
// 24-25 for the status line; both interpret ANSI sequences.
void DefineDoorWindows();

// The port words of the command line, whole ("IRQ=5", "ADDR=&H2E8") or "".
struct PortWords {
  std::string irqToken;
  std::string addrToken;
};

// Acts on the option words (the one table of them is this function's body;
// hintora(1) describes each) in a fixed order, so that of the type words the
// last one the body takes wins.
PortWords TakeOptionWords(std::string options);

// The door configuration file as start-up leaves it.
struct DoorConfig {
  // Open at its fifth line for the application's own items; the
  // application closes it once it has read them.
  std::unique_ptr<TextReader> reader;
  // Its name as start-up took it from the upper-cased command line, as the
  // local screen shows it.
  std::string name;
  // The same name as the sysop wrote it: the log and the journal name it so.
  std::string nameAsWritten;
};
extern DoorConfig doorConfig;

// Returns with the door state filled in, the caller's port open for a
// remote call and the configuration file open at its fifth line
// (doorConfig.reader). Start-up failures end the program.
void StartDoor();
