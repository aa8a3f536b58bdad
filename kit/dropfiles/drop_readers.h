// The BBS drop-file readers: each reads the file named by dropFilePath in
// its layout, fills the caller, line and time fields of the door state,
// opens the caller's port for a remote call and starts the caller's clock.
#pragma once

#include <string>

// The drop file that names its line as an inherited descriptor.
inline constexpr const char* kDoor32Name = "DOOR32.SYS";

void ReadPcboard12(const std::string& irqToken, const std::string& addrToken);
void ReadPcboard14(const std::string& irqToken, const std::string& addrToken);
void ReadDoorSys(const std::string& irqToken, const std::string& addrToken);
void ReadCallinfo(const std::string& irqToken, const std::string& addrToken);
void ReadDorinfo(const std::string& irqToken, const std::string& addrToken);
// DOOR32.SYS: read only, never written back.
void ReadDoor32(const std::string& irqToken, const std::string& addrToken);

// The layout a drop file's name picks, as the door's bbsType: DOS names have
// no letter case, so neither has this. A name it does not know is read as
// PCBOARD.SYS ("PCB14").
std::string DropKindByName(const std::string& path);
