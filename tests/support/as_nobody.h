// The door's side of a test run without the right to write root's files:
// the tests run as root, who may write anywhere.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// Runs body in a child process as user and group 65534 with no other
// groups, as `setpriv --reuid=65534 --regid=65534 --clear-groups` runs a
// program. What body returns comes back in `report`, the child's process
// id in `child`. The child's exit code: 0 when body returned, 2 when the
// privileges could not be dropped, 100 + the signal when one ended it.
int AsNobody(const std::function<std::string()>& body, std::string* report = nullptr, pid_t* child = nullptr);
// The same as any other user (and group of the same number): a third
// account beside the BBS's and the door's.
int AsUser(uid_t user, const std::function<std::string()>& body, std::string* report = nullptr,
           pid_t* child = nullptr);
