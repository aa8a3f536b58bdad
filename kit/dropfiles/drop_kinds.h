// The kinds of drop file, in one table: the door's bbsType text that names
// each kind, whether the command line may ask for it by that word, the
// reader that takes the caller from it at start and the writer that gives
// it back at the end. Start-up, closing and the layouts ask the table; a
// new kind is a row here and a file of its layout.
#pragma once

#include <span>
#include <string>

enum class DropFileKind { kLocal, kPcb121, kPcb122, kDoorSys, kRbbs, kWildcat, kPcb14, kDoor32 };

// The drop file that names its line as an inherited descriptor.
inline constexpr const char* kDoor32Name = "DOOR32.SYS";

struct DropFileKindRow {
  DropFileKind kind;
  // The kind as door.bbsType holds it.
  const char* bbsType;
  // bbsType is also the option word that asks for this kind.
  bool optionWord;
  // Takes the caller (and, for a remote call, opens the port) from the
  // drop file, or from the sysop at the console in local mode.
  void (*read)(const std::string& irqToken, const std::string& addrToken);
  // Writes the drop file back at the end; nullptr: nothing goes back.
  void (*write)();
};

// Every kind, one row each in the order of DropFileKind. The option words
// come first, in the order the command line takes them, so that the last
// of them present wins.
std::span<const DropFileKindRow> DropFileKinds();

// The row of door.bbsType; nullptr for a text that names no kind (nothing
// is then read at start or written back at the end).
const DropFileKindRow* DropFileKindOfCall();
// True when door.bbsType names this kind.
bool IsDropFileKind(DropFileKind kind);

// The kind a drop file's name picks: DOS names have no letter case, so
// neither has this. A name it does not know is read as PCBOARD.SYS (PCB14).
const DropFileKindRow& DropFileKindByName(const std::string& path);
