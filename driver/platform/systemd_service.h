// What the door can tell of the systemd service that runs it, so that a
// fault only a unit setting can mend names the setting and the unit.
#pragma once

#include <string>

// The unit a sysop edits to change the door's service ("systemctl edit"):
// the template ("hintora@.service") for an instance of one, else the unit
// itself; "" when no service started the door (no INVOCATION_ID) or its
// unit cannot be told.
std::string ServiceUnitToEdit();

// The same from the text of /proc/self/cgroup: the unit is the last
// component of the service's control group (the unified hierarchy's line
// "0::", or systemd's own "name=systemd" line under the legacy one).
std::string UnitToEditFromCgroup(const std::string& cgroupText);
