// File names as a DOS sysop writes them, found on Linux.
#pragma once

#include <sys/types.h>

#include <string>

struct stat;

// The name as given when it exists; otherwise the name looked up in its
// directory ignoring letter case, component by component, with DOS
// backslashes read as directory separators. A name that matches nothing
// comes back with its separators turned, so a new file is created as given.
std::string ResolveFileName(const std::string& name);

// Who a file belongs to and its permission bits.
struct FileRights {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

// True when the name stands for a regular file (links followed).
bool IsRegularFile(const std::string& path);
// True when nothing at all has the name (not even a dangling link); false
// when something does, or when it cannot be told (a directory on the way
// may not be searched).
bool NameIsMissing(const std::string& path);

// The rights of the file a name stands for (links followed); false when
// there is none (errno says why).
bool RightsOf(const std::string& path, FileRights& rights);

// Writes a file whole and at once: a temporary file in the same directory,
// renamed over the old one, keeping the old one's permissions (0644 for a
// new file). With `rights` the new file takes that owner, group and mode
// instead (taking a file from the program's own user needs root). False
// with errno when any step failed (the old file is then untouched).
bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                           const FileRights* rights = nullptr);

// A new work file, made (never opened: no file or link already there is
// used) as dir/front + process + "-" + 12 random letters + end with the
// given permissions (the umask may only take more away), and locked
// exclusively (flock) before it takes that name, so the lock is held for as
// long as the name stands for a file being written. The process number is
// a hint for the log only: two doors sharing a number (two process-number
// spaces, two machines on one NFS directory) still make different names.
// Answers the descriptor, which holds the lock until closed, and the name;
// -1 with errno (and the name it would have had) when dir takes no new file.
int CreateLockedWorkFile(const std::string& dir, const std::string& front, const std::string& end, unsigned mode,
                         std::string& path);
// The process number a work file's name holds after front (digits up to a
// dash), or 0 when the name is not such a work file's name.
long WorkFileProcessHint(const std::string& name, const std::string& front, const std::string& end);
// A work file another process left, claimed: open without following a link,
// locked exclusively without waiting, and the name checked to still stand
// for the file locked. Only the door's own work file is claimed: a regular
// file of the door's user with `links` names (a work file has one), checked
// by lstat before anything is opened (what others plant costs one system
// call and is never opened) and again on the descriptor once locked. The
// descriptor holds the claim; -1 with errno: ENOENT gone (or another file
// now under the name), EWOULDBLOCK still held by its writer (wherever that
// runs) or by anyone else, EPERM another user's, a link or not a regular
// file, EMLINK the door's own but with another number of names.
int ClaimLeftFile(const std::string& path, unsigned links = 1);
// No owner besides the door's own user.
inline constexpr uid_t kNoOtherOwner = static_cast<uid_t>(-1);

// A new, locked, private (0600) file open for writing beside target, made
// as CreateLockedWorkFile does under ".hintora-<process>-<random>"; -1 when
// the directory takes no new file.
int CreateTemporaryBeside(const std::string& target, std::string& tempName);
// The process number in the name of such a file; 0 for any other name.
long TemporaryBesideOwner(const std::string& name);

// The same, relative to a directory descriptor (AT_FDCWD for the working
// directory), so that a directory held open is the one written in, whatever
// is renamed along its path: a work file made in it (front may hold a
// directory part under it), the temporary copy made in it, and a left work
// file in it claimed as ClaimLeftFile claims one by name.
int CreateLockedWorkFileAt(int directory, const std::string& front, const std::string& end, unsigned mode,
                           std::string& name);
int CreateTemporaryIn(int directory, std::string& tempName);
// A copy of the write-back may carry the handed-over file's owner already
// (a root door gives it that owner before naming it): alsoOwner accepts
// that user's files too.
int ClaimLeftFileAt(int directory, const std::string& name, unsigned links = 1, uid_t alsoOwner = kNoOtherOwner);

// The whole of a file that must be a regular file (a drop file): opened
// without waiting (a FIFO or a device put there never holds the door), found
// regular on the descriptor, then read. False with the reason in why.
bool ReadRegularFile(const std::string& path, std::string& contents, std::string& why);
// The same for a name in a directory held open, opened with openFlags
// added (O_NOFOLLOW); with `expected`, only the file of its device and
// inode is read ("changed for another file while it was read" otherwise).
bool ReadRegularFileAt(int directory, const std::string& name, int openFlags, const struct stat* expected,
                       std::string& contents, std::string& why);

// DOS's answer to a find-first for one name: 0 when it exists, 3 when its
// directory does not (in any letter case), 2 when only the name is missing.
int FindFirstAnswer(const std::string& path);

// Appends text to the file with one write, creating it (mode 0640) when
// missing. Only a regular file of the door's own user is written: a link is
// never followed and a file of another user is refused, so nobody who may
// write the directory can point the door's appends elsewhere. Never waits.
enum class AppendOutcome {
  kWritten,
  kRefused,  // a link, not a regular file, or another user's file (why says which)
  kFailed,   // could not be opened or written (why says why)
};
AppendOutcome AppendToOwnFile(const std::string& path, const std::string& text, std::string& why);
