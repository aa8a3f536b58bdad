/*
 * Checks at start-up whether the door can do its work and words each problem for the sysop.
 * FindSetUpFaults probes, in turn, the working directory, the sysop log and, unless the survey is
 * switched off, the netmail directory. NetmailDirectoryFault turns a DirectoryCheck verdict into
 * one sentence that names the cause and a mend, built by GroupMend, Whose and ReadOnlyMend.
 * TellSetUpFaults logs each finding and tells only the faults outside the call.
 */
#include "app/setup_checks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/netmail.h"
#include "app/settings.h"
#include "driver/platform/platform.h"
#include "driver/platform/systemd_service.h"
#include "kit/base/sysop_log.h"

namespace {

std::string WorkingDirectory() {
  std::error_code error;
  std::string here = std::filesystem::current_path(error).string();
  // On failure "." stands in, so the texts built from this still read as a path.
  return error ? std::string(".") : here;
}

// True when the folder holds a message: a name of the prefix, digits, ".msg".
bool HoldsAMessage(const std::string& folder, const std::string& prefix) {
  std::error_code error;
  // The error_code overloads keep a missing or unreadable folder from throwing; the loop stops at
  // the first error.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    // The name must be longer than prefix plus ".msg", so at least one character is left for the
    // number. With prefix "" the name "12.MSG" gives number "12" and suffix ".msg" after lowering,
    // and counts; ".msg" alone is skipped.
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    std::string suffix = name.substr(name.size() - 4);
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (suffix == ".msg" && number.find_first_not_of("0123456789") == std::string::npos) return true;
  }
  // An error, even one met after some entries were read, returns true, so no "holds no message"
  // note is raised on guesswork.
  return error.value() != 0;  // a folder it cannot read is not called empty
}

std::string Octal(unsigned mode) {
  char digits[8];
  // "%04o" gives at least four octal digits, e.g. 0770 becomes "0770"; the 8-byte buffer leaves
  // room for longer modes.
  std::snprintf(digits, sizeof digits, "%04o", mode);
  return digits;
}

// "ftn:ftn, mode 0770"; the mode alone when the door cannot name them.
std::string Whose(const DirectoryCheck& check) {
  // When only one of owner and group is known, the other shows as "?".
  if (check.owner.empty() && check.group.empty()) return "mode " + Octal(check.mode);
  return (check.owner.empty() ? "?" : check.owner) + ":" + (check.group.empty() ? "?" : check.group) + ", mode " +
         Octal(check.mode);
}

// How the door's user gets the rights `bits` (chmod's words) on the
// blocker: through its group where the group has them, else by giving the
// group those rights.
std::string GroupMend(const DirectoryCheck& check, const std::string& which, const char* bits) {
  const std::string& user = check.user;
  // The user is outside a group that would already grant the rights, so joining it is the mend;
  // with no group name the sysop is sent to ls -ld to find it.
  if (check.groupWouldGrant && !check.inGroup) {
    if (check.group.empty())
      return "add the door's user to " + which + " group (adduser " + user + " GROUP, as ls -ld " + check.blocker +
             " names it outside the service)";
    return "add the door's user to " + which + " group: adduser " + user + " " + check.group;
  }
  if (check.inGroup) return "let its group in: chmod " + std::string(bits) + " " + check.blocker;
  return "let the door's user " + user + " in: chown " + user + " " + check.blocker + ", or give it a group of " +
         user + "'s (chgrp) with chmod " + bits + " " + check.blocker;
}

// What mends a directory the door finds read-only.
std::string ReadOnlyMend(const std::string& absolute, const std::string& unit) {
  // An empty unit means no systemd unit limits the door, so the file system itself is read-only.
  if (unit.empty()) return "mount it read-write, or name another directory in the configuration";
  return "the service may write only where its unit says: add ReadWritePaths=" + absolute + " (systemctl edit " +
         unit + ")";
}

}  // namespace

std::string NetmailDirectoryFault(const std::string& named, const std::string& absolute, const DirectoryCheck& check,
                                  const std::string& unit) {
  const std::string subject = "the netmail directory " + named;
  const std::string lost = ": no survey can be filed; ";
  // When false, the verdict is about blocker, a path on the way to the directory, not the
  // directory itself.
  const bool itself = check.itself;
  switch (check.verdict) {
    case DirectoryVerdict::kWritable:
      return "";
    case DirectoryVerdict::kMissing:
      return subject + " does not exist" + (itself ? "" : " (" + check.blocker + " is missing)") + lost +
             "make it, writable by the door's user " + check.user +
             ", or name your mailer's netmail area in the configuration";
    case DirectoryVerdict::kNotADirectory:
      return subject +
             (itself ? " is not a directory" : " cannot be reached (" + check.blocker + " is not a directory)") + lost +
             "name a directory in the configuration";
    case DirectoryVerdict::kNotSearchable:
      return subject + " cannot be reached by the door's user " + check.user + ": " + check.blocker + " (" +
             Whose(check) + ") may not be searched (" + std::strerror(check.error) + ")" + lost +
             GroupMend(check, "that directory's", "g+x");
    case DirectoryVerdict::kNotWritable:
      return subject + " cannot be written by the door's user " + check.user + " (" + std::strerror(check.error) +
             "; " + Whose(check) + ")" + lost + GroupMend(check, "the directory's", "g+wx") +
             (check.readOnlyMount ? "; " + ReadOnlyMend(absolute, unit) : "");
    case DirectoryVerdict::kReadOnly:
      return subject + (unit.empty() ? " is on a read-only file system" : " is read-only to the door's service") +
             " (" + std::strerror(check.error) + ")" + lost + ReadOnlyMend(absolute, unit);
    // kOther, and any verdict not listed, reaches the general sentence below, which names the
    // blocker only when there is one.
    case DirectoryVerdict::kOther:
      break;
  }
  return subject + " cannot be written (" + std::string(std::strerror(check.error)) +
         (check.blocker.empty() ? "" : ": " + check.blocker) + "): no survey can be filed";
}

std::vector<SetUpFinding> FindSetUpFaults() {
  std::vector<SetUpFinding> faults;
  std::string here = WorkingDirectory();
  // The if-initialiser keeps why scoped to this check; an empty text means writable.
  if (std::string why = WhyNotWritable("."); !why.empty())
    faults.push_back({"the door's working directory " + here + " cannot be written (" + why +
                          "): no cheat can be shown",
                      true});
  const std::string& log = SysopLogPath();
  if (!log.empty()) {
    if (std::string why = WhyLogUnusable(log); !why.empty())
      faults.push_back({"the sysop log " + (log.front() == '/' ? log : here + "/" + log) + " cannot be opened (" +
                            why + ")", true});
  }
  if (appSettings.surveyDisabled == 0) {
    const std::string& named = appSettings.netmailDirectory;
    std::string folder, prefix;
    bool found = FindNetmailFolder(named, folder, prefix);
    // A relative folder is made absolute from the working directory; folder "." becomes here+"/.",
    // and folder "" becomes here+"/", both cut back to here below.
    std::string absolute = folder.empty() || folder[0] != '/' ? here + "/" + folder : folder;
    if (absolute.ends_with("/.")) absolute.resize(absolute.size() - 2);
    while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
    // The check runs even when FindNetmailFolder found nothing, so its verdict (such as a missing
    // directory) gives the sentence.
    std::string fault = NetmailDirectoryFault(named, absolute, CheckDirectoryForNewFiles(folder), ServiceUnitToEdit());
    // The empty-directory note comes only when no fault was found, the folder was found, and it is
    // readable yet holds no numbered .msg file; it is logged, never told outside the call.
    if (!fault.empty()) {
      faults.push_back({fault, true});
    } else if (found && !HoldsAMessage(folder, prefix)) {
      faults.push_back({"the netmail directory " + named +
                            " holds no message yet: the first survey becomes message 1, which many mailers skip"
                            " (name your mailer's netmail area in the configuration)",
                        false});
    }
  }
  return faults;
}

void TellSetUpFaults() {
  for (const SetUpFinding& found : FindSetUpFaults()) {
    // Every finding goes to the sysop log; only faults also go outside the call, their text passed
    // through VisibleLogText.
    SysopLog((found.fault ? "Set-up fault: " : "Set-up note: ") + found.text);
    if (found.fault)
      CurrentPlatform().console->TellOutsideTheCall(VisibleLogText("Set-up fault: " + found.text),
                                                    SysopNotice::kWarning);
  }
}
