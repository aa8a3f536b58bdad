// The program's own user and groups, and users and groups by name, for
// messages that tell the sysop whose a file is and what to change.
#pragma once

#include <sys/types.h>

#include <string>

uid_t RunningUser();  // the effective user
gid_t RunningGroup();  // the effective group
// True when the program runs with that group, as its own or a
// supplementary one (what the kernel checks a file's group bits against).
bool RunsWithGroup(gid_t group);
// The name of a user or a group, or its number when it has none.
std::string UserName(uid_t user);
std::string GroupName(gid_t group);
