// A UTF-8 caller's bytes through the line editor on the fakes: any bytes,
// arriving in pieces of any size, answer one field after another until they
// run out and the carrier drops.
//
// Input: byte 0 picks the field's length (0 = no limit, else 1..15), byte 1
// seeds the piece sizes, the rest is what the caller sends.
//
// Checked on every input:
// - the call ends through the closing with exit code 0 (no crash, no wait
//   without end);
// - every field is within its length and holds only bytes the caller could
//   have meant: printable ASCII and control bytes that were typed as such
//   (never DEL, Backspace or CR), the CP437 code of a character that was
//   sent whole and well formed, or "?" for one that has no CP437 form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "driver/platform/console/cp437.h"
#include "driver/platform/fakes/fake_platform.h"
#include "driver/platform/fakes/fake_uart.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"
#include "driver/window_writer.h"
#include "fuzz/caller_feed.h"
#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "kit/door/door_reset.h"
#include "kit/door/start_door.h"
#include "kit/prompts/line_input.h"
#include "kit/terminal/comm_port.h"
#include "kit/terminal/key_input.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The characters sent whole and well formed, found by the table of
// well-formed byte sequences (RFC 3629), independent of the door's decoder.
std::set<uint32_t> WholeCharacters(const std::string& bytes) {
  std::set<uint32_t> found;
  auto at = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
  auto in = [](uint8_t b, uint8_t lo, uint8_t hi) { return b >= lo && b <= hi; };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    uint8_t b = at(i);
    std::size_t left = bytes.size() - i;
    if (in(b, 0xC2, 0xDF) && left >= 2 && in(at(i + 1), 0x80, 0xBF)) {
      found.insert(((b & 0x1Fu) << 6) | (at(i + 1) & 0x3Fu));
    } else if (b >= 0xE0 && b <= 0xEF && left >= 3) {
      uint8_t lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
      if (in(at(i + 1), lo, hi) && in(at(i + 2), 0x80, 0xBF))
        found.insert(((b & 0x0Fu) << 12) | ((at(i + 1) & 0x3Fu) << 6) | (at(i + 2) & 0x3Fu));
    } else if (b >= 0xF0 && b <= 0xF4 && left >= 4) {
      uint8_t lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
      if (in(at(i + 1), lo, hi) && in(at(i + 2), 0x80, 0xBF) && in(at(i + 3), 0x80, 0xBF))
        found.insert(((b & 0x07u) << 18) | ((at(i + 1) & 0x3Fu) << 12) | ((at(i + 2) & 0x3Fu) << 6) |
                     (at(i + 3) & 0x3Fu));
    }
  }
  return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static FakePlatform* fake = new FakePlatform();
  fake->Install();
  fake->keyboard.pending.clear();
  fake->process = FakeProcess{};
  fake->events.waits = 0;
  fake->events.waitLimit = 2'000'000;
  fake->clock.Set(12, 0, 0);

  const int maxLength = data[0] % 16;
  const std::string caller(reinterpret_cast<const char*>(data + 2), size - 2);
  std::set<uint8_t> meant = {'?'};
  for (char c : caller) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x80 && byte != 8 && byte != 13 && byte != 127) meant.insert(byte);
  }
  for (uint32_t character : WholeCharacters(caller)) {
    int code = Cp437FromUnicode(character);
    if (code >= 0) meant.insert(static_cast<uint8_t>(code));
  }

  ResetDriverForTests();
  auto* line = new FakeUart();
  ResetWindows();
  ResetDoorState();
  ForgetCarriageReturn();
  DefineDoorWindows();
  door.videoSegment = 0xB800;
  door.inputColour = 11;
  door.inactivitySeconds = 300;
  for (int c = 1; c <= 255; ++c) door.allowedKeys += static_cast<char>(c);
  door.allKeys = door.allowedKeys;
  door.graphicsMode = 1;
  door.connectSpeed = 38400;
  door.commPort = 1;
  door.portName = "COM1:";
  door.node = 1;
  door.callerUtf8 = true;
  StartVisitClock();
  door.endMinute = ElapsedMinute(ClockNow()) + 60;
  OpenCommPort("", "");

  CallerFeed feed{caller, Pieces{data[1]}};
  fake->events.onWait = [&] {
    for (int i = 0; i < 4; ++i) {
      line->Interrupt(kCom1Irq);
      line->Tick();
    }
    line->At(kCom1Base).transmitted.clear();
    feed.Next(*line);
  };

  int exitCode = -1;
  try {
    for (int field = 0; field < 100000; ++field) {
      InputLine("", 0, static_cast<float>(maxLength), 15);
      Check(maxLength == 0 || door.inputText.size() <= static_cast<std::size_t>(maxLength));
      for (char c : door.inputText) Check(meant.count(static_cast<uint8_t>(c)) == 1);
    }
  } catch (const ProgramEnded& ended) {
    exitCode = ended.code;
  }
  fake->events.onWait = nullptr;
  ResetDriverForTests();
  delete line;
  Check(exitCode == 0);
  return 0;
}
