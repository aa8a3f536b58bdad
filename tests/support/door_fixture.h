// The common ground of the unit tests: fake platform ports installed, the
// door state back at program start, and a fresh working directory.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "driver/platform/fakes/fake_platform.h"

// A scratch directory that the test runs in; removed afterwards.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

void WriteFile(const std::string& path, const std::string& contents);
std::string ReadFile(const std::string& path);
// The sysop's catalogue tool, built beside the door.
std::string CatalogToolPath();

class DoorTest : public ::testing::Test {
 protected:
  DoorTest();
  ~DoorTest() override;

  // Runs body and returns the exit code it ended the program with, or -1000
  // when it returned normally.
  int RunUntilExit(const std::function<void()>& body);

  ScratchDirectory scratch;
  FakePlatform fake;
};
