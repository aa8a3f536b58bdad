// A scratch copy of this machine for a test's lifetime (tests/support/
// scratch_root): commands run as root in / seen through an overlay, so what
// they install, add or remove stays in the scratch directory.
#pragma once

#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/shell_command.h"

class ScratchMachine {
 public:
  // An overlay cannot keep its changes on another overlay (a container's
  // own root): there the scratch directory gets a tmpfs of its own.
  ScratchMachine() : upper_(dir_.path() + "/upper") {
    if (RunShell("test \"$(stat -f -c %T " + Quoted(dir_.path()) + ")\" = overlayfs").status == 0)
      mounted_ = RunShell("mount -t tmpfs tmpfs " + Quoted(dir_.path())).status == 0;
  }
  ~ScratchMachine() {
    if (mounted_) RunShell("umount " + Quoted(dir_.path()));
  }
  ScratchMachine(const ScratchMachine&) = delete;
  ScratchMachine& operator=(const ScratchMachine&) = delete;
  // `command` run by bash in the scratch machine.
  CommandResult Run(const std::string& command) const {
    return RunShell(Quoted(Program()) + " " + Quoted(dir_.path()) + " bash -c " + Quoted(command));
  }
  // The argument vector that runs `command` in the scratch machine.
  std::vector<std::string> Argv(const std::vector<std::string>& command) const {
    std::vector<std::string> argv = {Program(), dir_.path()};
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
  }
  // A path of the scratch machine as this machine sees it, for what the
  // runs changed or added (and to put a file there between runs).
  std::string Changed(const std::string& path) const { return upper_ + path; }
  bool Exists(const std::string& path) const { return Run("test -e " + Quoted(path)).status == 0; }

  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }

 private:
  static std::string Program() { return std::string(HINTORA_SOURCE_DIR) + "/tests/support/scratch_root"; }
  ScratchDirectory dir_;
  std::string upper_;
  bool mounted_ = false;
};
