// The five drop-file readers and their write-back: the first byte picks
// the layout, the rest is the file the BBS left.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/platform/fakes/fake_platform.h"
#include "kit/base/door_state.h"
#include "kit/door/door_reset.h"
#include "kit/dropfiles/drop_files.h"

// The fake platform is built once and kept across runs; Install is called on every input before
// anything else.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakePlatform* fake = new FakePlatform();
  fake->Install();
  if (size < 1) return 0;
  static const DropFileParser parsers[] = {ParsePcboard12, ParsePcboard14, ParseDoorSys, ParseCallinfo,
                                           ParseDorinfo};
  static const DropFileBuilder builders[] = {BuildPcboard12, BuildPcboard14, BuildDoorSys, BuildCallinfo,
                                             BuildDorinfo};
  static const char* const types[] = {"PCB121", "PCB14", "DOORSYS", "WILDCAT", "RBBS"};
  // Example: a first byte of 7 gives kind 2, so the DOORSYS type name, ParseDoorSys and
  // BuildDoorSys are used together.
  int kind = data[0] % 5;
  std::string contents(reinterpret_cast<const char*>(data + 1), size - 1);
  // Each input starts from the reset record; the layout name and both sysop names are set after
  // the reset and before parsing.
  ResetDoorState();
  door.bbsType = types[kind];
  door.sysopFirstName = "Sam";
  door.sysopLastName = "Sysop";
  std::string problem = parsers[kind](contents);
  // An empty problem string means the parse was accepted; only then is the same contents written
  // back through the matching builder.
  if (problem.empty()) {
    std::string written;
    builders[kind](contents, written);
  }
  return 0;
}
