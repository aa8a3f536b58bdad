// The BBS drop-file readers: each reads the file named by dropFilePath in
// its layout, fills the caller, line and time fields of the door state,
// opens the caller's port for a remote call and starts the caller's clock.
#pragma once

#include <string>

void ReadPcboard12(const std::string& irqToken, const std::string& addrToken);
void ReadPcboard14(const std::string& irqToken, const std::string& addrToken);
void ReadDoorSys(const std::string& irqToken, const std::string& addrToken);
void ReadCallinfo(const std::string& irqToken, const std::string& addrToken);
void ReadDorinfo(const std::string& irqToken, const std::string& addrToken);
// DOOR32.SYS: read only, never written back.
void ReadDoor32(const std::string& irqToken, const std::string& addrToken);

