/*
 * Holds one row per kind of drop file and looks rows up three ways. By kind, a row is found by
 * indexing with the enum's number. For the current call, the rows are scanned against
 * door.bbsType. From a drop file's path, the file's name picks the row. The compile-time check
 * keeps the indexing valid, so a new row has to go at the position of its enum value.
 */
#include "kit/dropfiles/drop_kinds.h"

#include <iterator>

#include "kit/base/door_state.h"
#include "kit/base/text_edits.h"
#include "kit/dropfiles/drop_readers.h"
#include "kit/dropfiles/drop_writers.h"
#include "kit/dropfiles/local_login.h"

namespace {

// Local mode has no drop file: the sysop answers at the console.
void ReadAtConsole(const std::string&, const std::string&) { LocalLogin(); }

// Row i must hold the kind whose enum value is i, because RowOf indexes by that number; the
// static_assert below stops the build if a row is out of place.
constexpr DropFileKindRow kDropKinds[] = {
    {DropFileKind::kLocal, "LOCAL", true, ReadAtConsole, nullptr},
    {DropFileKind::kPcb121, "PCB121", true, ReadPcboard12, WritePcboard12},
    {DropFileKind::kPcb122, "PCB122", true, ReadPcboard12, WritePcboard12},
    {DropFileKind::kDoorSys, "DOORSYS", true, ReadDoorSys, WriteDoorSys},
    {DropFileKind::kRbbs, "RBBS", true, ReadDorinfo, WriteDorinfo},
    {DropFileKind::kWildcat, "WILDCAT", true, ReadCallinfo, WriteCallinfo},
    {DropFileKind::kPcb14, "PCB14", false, ReadPcboard14, WritePcboard14},
    // DOOR32.SYS is read only: BBSes that write it never read it back.
    {DropFileKind::kDoor32, "DOOR32", false, ReadDoor32, nullptr},
};

// constexpr so that the static_assert can run it at compile time.
constexpr bool RowsInKindOrder() {
  for (int i = 0; i < static_cast<int>(std::size(kDropKinds)); ++i)
    if (static_cast<int>(kDropKinds[i].kind) != i) return false;
  return true;
}
static_assert(RowsInKindOrder(), "a kind's row is found by its number");

const DropFileKindRow& RowOf(DropFileKind kind) { return kDropKinds[static_cast<int>(kind)]; }

}  // namespace

std::span<const DropFileKindRow> DropFileKinds() { return kDropKinds; }

// Scans the rows in order and returns the first whose text matches door.bbsType.
const DropFileKindRow* DropFileKindOfCall() {
  for (const DropFileKindRow& row : kDropKinds)
    if (door.bbsType == row.bbsType) return &row;
  return nullptr;
}

bool IsDropFileKind(DropFileKind kind) { return door.bbsType == RowOf(kind).bbsType; }

// Example: "c:\bbs\node1\door.sys" becomes "C:\BBS\NODE1\DOOR.SYS", and the name after the last
// separator, "DOOR.SYS", picks kDoorSys. With no separator, find_last_of gives npos, npos + 1
// wraps to 0, and the whole path is the name.
const DropFileKindRow& DropFileKindByName(const std::string& path) {
  std::string upper = UpperCase(path);
  // Only the file's own name counts: a directory named like a kind
  // (/bbs/dorinfo/door.sys) never picks the layout.
  std::string name = upper.substr(upper.find_last_of("/\\") + 1);
  if (name.ends_with(kDoor32Name)) return RowOf(DropFileKind::kDoor32);
  // DORINFO may stand anywhere in the name, so numbered names such as DORINFO1.DEF match too.
  if (name.find("DORINFO") != std::string::npos) return RowOf(DropFileKind::kRbbs);
  if (name.ends_with("CALLINFO.BBS")) return RowOf(DropFileKind::kWildcat);
  if (name.ends_with("DOOR.SYS")) return RowOf(DropFileKind::kDoorSys);
  // Any other name lands here, so PCB121 and PCB122 are never chosen by name; only their option
  // words select them.
  return RowOf(DropFileKind::kPcb14);
}
