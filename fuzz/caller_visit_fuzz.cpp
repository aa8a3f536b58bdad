// A whole remote visit on the fakes, run by the door's own start-up and main
// menu, with arbitrary caller bytes arriving in pieces of any size between
// the door's waits: the menus and their light bar, the line editor, the More
// prompt, the cheat viewer and the survey all take them. When the bytes run
// out the carrier drops, so every visit ends through the closing.
//
// Input: byte 0 picks the caller's terminal (ANSI or plain) and whether
// the caller types ahead of the door or waits until it has read the last
// piece, byte 1 seeds the piece sizes, the rest is what the caller sends.
//
// Checked on every input:
// - the visit ends with exit code 0 (no crash, no wait without end);
// - no caller byte reaches the sysop's side: no shell runs, no chat starts,
//   the sysop's F8 never sends the caller back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/settings.h"
#include "driver/platform/fakes/fake_platform.h"
#include "driver/platform/fakes/fake_uart.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"
#include "driver/window_writer.h"
#include "fuzz/caller_feed.h"
#include "kit/base/door_state.h"
#include "kit/door/door_reset.h"
#include "kit/door/start_door.h"
#include "kit/terminal/key_input.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The node's files in a directory of the fuzzer's own, made once; the drop
// file for each terminal. The door runs there; the fuzzer's own relative
// paths (its corpus) need its working directory back after each visit.
std::string nodeDirectory;
std::string dropFiles[2];

void PrepareNode() {
  if (!nodeDirectory.empty()) return;
  char name[] = "/tmp/hintora-visit-fuzz-XXXXXX";
  Check(::mkdtemp(name) != nullptr);
  nodeDirectory = name;
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(nodeDirectory);
  std::string examples = HINTORA_EXAMPLES;
  WriteAll("game1.dat", ReadAll(examples + "/game1.dat"));
  WriteAll("game2.dat", ReadAll(examples + "/game2.dat"));
  WriteAll("door.cfg", "DOOR.SYS\r\nThe Example BBS\r\nSam\r\nSmith\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
  std::filesystem::create_directory("netmail");
  std::string drop = ReadAll(examples + "/DOOR.SYS");
  drop.replace(0, drop.find("\r\n"), "COM1:");
  dropFiles[0] = drop;
  std::size_t graphics = drop.find("\r\nGR\r\n");
  Check(graphics != std::string::npos);
  dropFiles[1] = drop.replace(graphics + 2, 2, "NG");
  std::filesystem::current_path(before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  PrepareNode();
  std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(nodeDirectory);
  static FakePlatform* fake = new FakePlatform();
  fake->Install();
  fake->keyboard.pending.clear();
  fake->console.written.clear();
  fake->process = FakeProcess{};
  fake->events.waits = 0;
  fake->events.waitLimit = 2'000'000;
  fake->clock.Set(12, 0, 0);
  WriteAll("DOOR.SYS", dropFiles[data[0] & 1]);
  std::error_code ignored;
  std::filesystem::remove("hintora.log", ignored);
  for (const auto& entry : std::filesystem::directory_iterator("netmail")) std::filesystem::remove(entry.path(), ignored);

  ResetDriverForTests();
  auto* line = new FakeUart();
  ResetWindows();
  ForgetCarriageReturn();
  ResetDoorState();
  appSettings = AppSettings{};

  const std::string caller(reinterpret_cast<const char*>(data + 2), size - 2);
  CallerFeed feed{caller, Pieces{data[1]}};
  // Most callers type as the door reads; one who types ahead fills the
  // receive ring and beyond.
  const bool typesAhead = data[0] & 2;
  std::string seen;  // what the caller received, the last of it
  bool chatSeen = false;
  fake->events.onWait = [&] {
    for (int i = 0; i < 4; ++i) {
      line->Interrupt(kCom1Irq);
      line->Tick();
    }
    std::string& sent = line->At(kCom1Base).transmitted;
    seen += sent;
    sent.clear();
    if (seen.find("Sysop started chat") != std::string::npos) chatSeen = true;
    if (seen.size() > 64) seen.erase(0, seen.size() - 64);
    feed.Next(*line, typesAhead);
  };

  int exitCode = -1;
  SetCommandLine({"door.cfg", "DOORSYS"});
  try {
    RunDoor();
  } catch (const ProgramEnded& ended) {
    exitCode = ended.code;
  }
  fake->events.onWait = nullptr;
  ResetDriverForTests();
  delete line;

  Check(exitCode == 0);
  Check(fake->process.shells == 0);
  // The chat's own words, unless the caller typed them (they are echoed).
  Check(!chatSeen || caller.find("started chat") != std::string::npos);
  Check(ReadAll("hintora.log").find("(F8)") == std::string::npos);
  std::filesystem::current_path(before);
  return 0;
}
