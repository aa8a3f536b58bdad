// A node of the example BBS as the real door's visits find it: the node's
// own configuration and DOOR.SYS (the example's caller on COM1 at 38400),
// the example catalogue and a netmail directory shared by every node in
// the directory. The tests' whole visits and the benchmarks lay nodes out
// here, so both run the door on the same files.
#pragma once

#include <string>

#include "support/door_process.h"

namespace visit {

// A file of the bundled example, whole.
std::string Examples(const std::string& name);

// The example DOOR.SYS with the caller on COM1 at 38400.
std::string RemoteDoorSys();

inline std::string DropName(int node) { return "DOOR" + std::to_string(node) + ".SYS"; }
inline std::string ConfigName(int node) { return "node" + std::to_string(node) + ".cfg"; }

// The example catalogue and an empty netmail directory in dir (made if
// missing), as every node of a BBS shares them.
void LayOutCatalogue(const std::string& dir);

// Node n's configuration and drop file in dir (made if missing); the
// catalogue and the netmail directory are shared by every node there.
void PrepareNode(const std::string& dir, int node);

// The door started for node n in dir, as the BBS names its configuration.
DoorRun NodeRun(const std::string& dir, int node, bool console = false);

}  // namespace visit
