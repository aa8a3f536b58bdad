// The write-back frame that every drop-file writer runs its build step in.
#include "kit/startup/drop_writers.h"

#include <sys/stat.h>

#include <cerrno>

#include "driver/platform/files/files.h"
#include "driver/platform/files/write_back.h"
#include "kit/startup/door_state.h"
#include "kit/startup/drop_files.h"
#include "kit/startup/sysop_log.h"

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
  // A link another user planted (or a FIFO) is refused before it is read.
  std::string why;
  if (FileThroughOwnLinks(door.dropFilePath, why).empty()) {
    notWritten(why);
    return;
  }
  std::optional<std::string> present = ReadWholeFile(door.dropFilePath, &why);
  if (!present) {
    notWritten(why);
    return;
  }
  std::string problem;
  std::string contents = build(*present, problem);
  if (!problem.empty()) {
    ReportWriteBack(problem);
    return;
  }
  // A door stopped halfway never leaves the BBS half a drop file. A file
  // the door may not replace (another user's, one with a second link, in a
  // node directory only the BBS may write) is rewritten in place.
  switch (WriteFileBack(door.dropFilePath, contents, why)) {
    case WriteBackRoute::kReplaced:
      break;
    case WriteBackRoute::kRewrittenInPlace:
      SysopLog("The drop file ( " + door.dropFilePath + " ) was rewritten in place: " + why + ".");
      break;
    case WriteBackRoute::kNotWritten:
      ShowDropFileProblem("Could not write back ( " + door.dropFilePath + " )!");
      SysopLog("Could not write back ( " + door.dropFilePath + " ): " + why + ".");
      break;
  }
}
