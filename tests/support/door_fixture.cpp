/*
 * Gives each test a scratch working directory, the door state reset on both sides of the test, and
 * small file helpers. Members are built in declaration order, so the scratch directory is current
 * before the fake platform exists. The reset in the fixture's constructor body runs after both are
 * built, and the one in its destructor runs before either is torn down.
 */
#include "support/door_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kit/base/door_state.h"
#include "kit/door/door_reset.h"

// mkdtemp fills in the XXXXXX in place, so the template must be a writable array and not a
// literal.
ScratchDirectory::ScratchDirectory() {
  char templ[] = "/tmp/hintora-test-XXXXXX";
  path_ = ::mkdtemp(templ);
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string CatalogToolPath() {
  return (std::filesystem::path(HINTORA_BINARY).parent_path() / "hintora-catalog").string();
}

DoorTest::DoorTest() { ResetDoorState(); }

DoorTest::~DoorTest() { ResetDoorState(); }

// The body ends the program by throwing ProgramEnded, whose code is returned; -1000 marks a body
// that returned normally.
int DoorTest::RunUntilExit(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProgramEnded& ended) {
    return ended.code;
  }
  return -1000;
}
