/*
 * Decides, from facts gathered by the caller, which owners and mode a rebuilt catalogue file gets,
 * or refuses with a message. A missing file gets 0644. When root builds in a directory that root
 * does not own, a new file also gets the directory's owners. An existing file keeps its mode and
 * owners, but root hands a root-owned file in such a directory to the directory's owners. A
 * builder other than root may only replace its own file, in a group it runs with.
 */
#include "app/catalog_ownership.h"

namespace {

constexpr uid_t kRoot = 0;
constexpr mode_t kNewFileMode = 0644;

std::string Pair(const Owners& owners) { return owners.userName + ":" + owners.groupName; }

}  // namespace

CatalogFilePlan PlanCatalogFile(const CatalogFileFacts& facts) {
  CatalogFilePlan plan;
  const bool asRoot = facts.builder.user == kRoot;
  // Any directory owner other than uid 0 counts as another user's.
  const bool directoryOfAnother = facts.directory.user != kRoot;
  if (!facts.exists) {
    plan.mode = kNewFileMode;
    if (asRoot && directoryOfAnother) {
      plan.giveOwners = true;
      plan.owners = facts.directory;
    }
    return plan;
  }
  plan.mode = facts.mode;
  plan.giveOwners = true;
  plan.owners = facts.file;
  if (asRoot) {
    // A file owned by someone else than root keeps its owners even under root.
    if (facts.file.user == kRoot && directoryOfAnother) {
      plan.owners = facts.directory;
      plan.note = facts.path + " was root's (" + Pair(facts.file) + "); the new one is " + Pair(facts.directory) +
                  ", as its directory is, so that the door's user can read it";
    }
    return plan;
  }
  const std::string& me = facts.builder.userName;
  // The owner is checked first, so the group fault is only given to a builder that owns the file.
  if (facts.file.user != facts.builder.user) {
    plan.possible = false;
    const std::string& owner = facts.file.userName;
    const std::string how = facts.file.user == kRoot
                                ? "Build as root (sudo hintora-catalog " + facts.rebuildCommand + ")"
                                : "Build as " + owner + " or as root (sudo -u " + owner + " hintora-catalog " +
                                      facts.rebuildCommand + ")";
    plan.fault = facts.path + " is " + owner + "'s, and a build as " + me + " cannot give the new one to " + owner +
                 ": nothing written. " + how + ", or make the files " + me + "'s first (chown " + me + " " +
                 facts.path + ")";
  } else if (!facts.builderInFileGroup) {
    plan.possible = false;
    plan.fault = facts.path + " is in the group " + facts.file.groupName + ", which " + me +
                 " is not in, so the new one cannot keep it: nothing written. Build as root, or join the group "
                 "(adduser " + me + " " + facts.file.groupName + ", then log in again)";
  }
  return plan;
}
