/*
 * Answers which user and groups the process runs as, from its effective ids and supplementary
 * list, and names ids through the password and group databases.
 */
#include "driver/platform/accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

uid_t RunningUser() { return ::geteuid(); }

gid_t RunningGroup() { return ::getegid(); }

bool RunsWithGroup(gid_t group) {
  if (::getegid() == group) return true;
  // A size of 0 asks only for the count; the second call's return bounds the loop, and -1 skips
  // it.
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  return false;
}

std::string UserName(uid_t user) {
  if (const passwd* entry = ::getpwuid(user)) return entry->pw_name;
  return std::to_string(user);
}

std::string GroupName(gid_t group) {
  if (const struct group* entry = ::getgrgid(group)) return entry->gr_name;
  return std::to_string(group);
}
