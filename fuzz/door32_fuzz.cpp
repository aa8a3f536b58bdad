// The DOOR32.SYS reader: the bytes are the file the BBS left. A file the
// reader takes must name a line it can hand to the port layer; one it
// refuses must leave no line named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/platform/fakes/fake_platform.h"
#include "kit/base/door_state.h"
#include "kit/door/door_reset.h"
#include "kit/dropfiles/drop_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakePlatform* fake = new FakePlatform();
  fake->Install();
  fake->lines.handedOver.clear();
  std::string contents(reinterpret_cast<const char*>(data), size);
  ResetDoorState();
  door.dropFilePath = "DOOR32.SYS";
  std::string problem = ParseDoor32(contents);
  auto handedOver = fake->lines.handedOver.find(1);
  const std::string line = handedOver == fake->lines.handedOver.end() ? "" : handedOver->second.word;
  if (!problem.empty()) {
    if (!line.empty()) std::abort();
  } else if (door.connectSpeed == 1) {
    if (!line.empty() || door.commPort != 0) std::abort();
  } else {
    // "telnet:N" or "fd:N" with N a plain decimal number, and COM1.
    std::size_t colon = line.find(':');
    std::string kind = line.substr(0, colon);
    if (colon == std::string::npos || (kind != "telnet" && kind != "fd") || colon + 1 == line.size() ||
        line.find_first_not_of("0123456789", colon + 1) != std::string::npos || door.commPort != 1 ||
        door.connectSpeed <= 1)
      std::abort();
  }
  if (door.graphicsMode < 0 || door.graphicsMode > 2) std::abort();
  return 0;
}
