// The write-back frame that every drop-file writer runs its build step in.
#include "kit/dropfiles/drop_writers.h"

#include <sys/stat.h>

#include <cerrno>

#include "driver/platform/files/files.h"
#include "driver/platform/files/held_file.h"
#include "driver/platform/files/write_back.h"
#include "kit/base/door_state.h"
#include "kit/base/sysop_log.h"
#include "kit/dropfiles/drop_files.h"

namespace {

// A write-back problem on the local screen and in the sysop's log.
void ReportWriteBack(const std::string& text) {
  ShowDropFileProblem(text);
  SysopLog(text);
}

}  // namespace

void WriteDropFileWith(DropFileBuilder build) {
  auto notWritten = [](const std::string& why) {
    ShowDropFileProblem("Could not write back ( " + door.dropFilePath + " )!");
    SysopLog("Could not write back ( " + door.dropFilePath + " ): " + why + ".");
  };
  struct stat st;
  if (::lstat(ResolveFileName(door.dropFilePath).c_str(), &st) != 0 && errno == ENOENT) {
    ReportWriteBack("The drop file ( " + door.dropFilePath + " ) is gone; nothing written back.");
    return;
  }
  std::string why;
  HeldFile& held = door.dropFileHeld;
  // A drop file no reading frame held (a builder tried on its own) is held
  // from here.
  if (held.directory < 0 && !HoldFile(door.dropFilePath, held, why)) {
    notWritten(why);
    return;
  }
  // Only the file read at the start, in the directory it was read from: a
  // link another user planted, a FIFO, a node directory swapped during the
  // call, or another user's file put in its place is refused before it is
  // read. A file the BBS saved anew as its own is the BBS's new word.
  switch (RefindHeldFile(held, why)) {
    case HeldFileAgain::kTheSameFile:
      break;
    case HeldFileAgain::kItsOwnersNewFile:
      SysopLog("The drop file ( " + door.dropFilePath + " ) was saved anew during the call by its owner (user " +
               std::to_string(held.owner) + "); that file is written back.");
      break;
    case HeldFileAgain::kNotFound:
      notWritten(why);
      return;
  }
  std::string present;
  if (!ReadHeldFile(held, present, why)) {
    notWritten(why);
    return;
  }
  std::string problem;
  std::string contents = build(present, problem);
  if (!problem.empty()) {
    ReportWriteBack(problem);
    return;
  }
  // A door stopped halfway never leaves the BBS half a drop file. A file
  // the door may not replace (another user's, one with a second link, in a
  // node directory only the BBS may write) is rewritten in place.
  switch (WriteHeldFileBack(held, contents, why)) {
    case WriteBackRoute::kReplaced:
      break;
    case WriteBackRoute::kRewrittenInPlace:
      SysopLog("The drop file ( " + door.dropFilePath + " ) was rewritten in place: " + why + ".");
      break;
    case WriteBackRoute::kNotWritten:
      notWritten(why);
      break;
  }
}
