// The coded-text writer with its colour codes and macros, on the fakes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/platform/fakes/fake_platform.h"
#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/door/door_reset.h"
#include "kit/terminal/output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FakePlatform* fake = new FakePlatform();
  fake->Install();
  ResetDoorState();
  door.connectSpeed = 1;
  door.graphicsMode = 1;
  door.window = 1;
  int error = 0;
  DefineWindow(1, 0, 1, 1, 23, 80, error);
  EnableWindowAnsi(1, error);
  DefineWindow(2, 0, 24, 1, 25, 80, error);
  EnableWindowAnsi(2, error);
  std::string text(reinterpret_cast<const char*>(data), size);
  // Pause macros would wait for keys: the keyboard answers them at once.
  fake->keyboard.Type(std::string(64, 'c'));
  try {
    StripColourCodes(text);
    WriteCoded(text);
  } catch (const ProgramEnded&) {
  }
  fake->keyboard.pending.clear();
  return 0;
}
