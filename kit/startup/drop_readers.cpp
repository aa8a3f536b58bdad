// Placeholder until the drop-file readers land: says so and ends the door.
#include "kit/startup/drop_readers.h"

#include "driver/platform/platform.h"
#include "kit/startup/door_state.h"

namespace {
// Writes the notice on the local console in colour 12 and ends the program with code 0.
[[noreturn]] void NotYet() {
  CurrentPlatform().console->Write(
      "Calls from a " + door.bbsType + " drop file are not available yet.\n", 12, 0);
  EndProgram(0);
}
}  // namespace

// Each reader below ignores both of its arguments and calls NotYet.
void ReadPcboard12(const std::string&, const std::string&) { NotYet(); }
void ReadPcboard14(const std::string&, const std::string&) { NotYet(); }
void ReadDoorSys(const std::string&, const std::string&) { NotYet(); }
void ReadCallinfo(const std::string&, const std::string&) { NotYet(); }
void ReadDorinfo(const std::string&, const std::string&) { NotYet(); }
