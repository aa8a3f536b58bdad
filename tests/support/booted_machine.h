// A Debian machine booted with its own systemd, for the tests that meet the
// package, its units and the documentation's recipes as a sysop's server
// does: systemd-nspawn on a Debian 12 tree (debootstrap from Debian's
// archive, made once and kept in /var/cache/hintora-tests, never changed),
// each machine on an overlay of that tree whose changes stay in the test's
// scratch directory, with no network but its own loopback (and the links a
// test makes between machines).
//
// The overlays are mounted in a mount namespace of the test process's own,
// so they go when the process does, however it ends. Each machine runs in a
// cgroup of its own (the test process itself never joins it), which is
// emptied and removed when the machine is done with.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/door_fixture.h"
#include "support/shell_command.h"

class BootedMachine {
 public:
  // Why this machine cannot boot a container (not root, no systemd-nspawn,
  // debootstrap or nsenter, no overlayfs, no cgroup v2), or "" when it can.
  static std::string WhyNoContainers();

  // The base tree: a minimal Debian 12 with systemd and the test's own
  // tools (`tools`, installed), and `fetched` downloaded into apt's cache
  // but not installed, so that apt in a machine without a network finds
  // them as if it had downloaded them. Made once for each set of names
  // (built aside, then renamed into place) and shared by every test after.
  // "" with why when it cannot be made (no way to reach the archive).
  static std::string BaseTree(const std::vector<std::string>& tools, const std::vector<std::string>& fetched,
                              std::string& why);

  // A machine named `name` (its host name) on an overlay of `base`; not
  // booted yet.
  BootedMachine(const std::string& base, const std::string& name);
  ~BootedMachine();
  BootedMachine(const BootedMachine&) = delete;
  BootedMachine& operator=(const BootedMachine&) = delete;

  // Boots the machine (again, after a power-off: the same disk) and waits
  // until systemd says it is running. False with why when it did not come
  // up; `skip` is set when the container never started at all (the host
  // cannot run one) rather than the system inside failing.
  bool Boot(std::string& why, bool* skip = nullptr);
  // `systemctl poweroff` inside, then waits for the machine to end. False
  // with why when it had to be killed.
  bool PowerOff(std::string& why);
  bool running() const { return init_ > 0; }

  // `command` run by bash as root inside, from /, with a clean environment
  // (PATH, HOME=/root, LANG=C.UTF-8); `input` on its standard input (what
  // a sysop answers to questions such as apt's).
  CommandResult Run(const std::string& command, const std::string& input = "") const;
  // The argument vector that runs `command` that way (for a terminal).
  std::vector<std::string> Argv(const std::string& command) const;
  // A path inside the machine as the host sees it (to put a file there or
  // read one back).
  std::string Path(const std::string& inside) const { return root_ + inside; }
  // A TCP connection to `port` on the machine's own loopback, once
  // something listens there; -1 when nothing does within `seconds`.
  int Connect(int port, double seconds = 30) const;
  // The process of the machine's init, as the host sees it.
  pid_t init() const { return init_; }
  // What the container's console said, for a failure's message.
  std::string Console() const;

  // An Ethernet link between this machine and `other`, each end with the
  // address given (CIDR), as two machines on one network. False with why.
  bool LinkTo(const BootedMachine& other, const std::string& address, const std::string& otherAddress,
              std::string& why) const;

 private:
  void EndContainer();
  void RemoveCgroup();

  ScratchDirectory dir_;
  std::string name_;
  std::string root_;    // the overlay's merged tree
  std::string cgroup_;  // the machine's cgroup, while it has one
  bool mounted_ = false;
  pid_t nspawn_ = -1;
  pid_t init_ = -1;
};
