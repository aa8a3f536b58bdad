// The write-back frame that every drop-file writer runs its build step in.
#include "kit/startup/drop_writers.h"

#include "driver/platform/files.h"
#include "kit/startup/door_state.h"
#include "kit/startup/drop_files.h"

void WriteDropFileWith(DropFileBuilder build) {
  std::optional<std::string> present = ReadWholeFile(door.dropFilePath);
  if (!present) {
    ShowDropFileProblem("The drop file ( " + door.dropFilePath + " ) is gone; nothing written back.");
    return;
  }
  std::string problem;
  std::string contents = build(*present, problem);
  if (!problem.empty()) {
    ShowDropFileProblem(problem);
    return;
  }
  // A door stopped halfway never leaves the BBS half a drop file.
  if (!ReplaceFileAtomically(door.dropFilePath, contents))
    ShowDropFileProblem("Could not write back ( " + door.dropFilePath + " )!");
}
