// A door server run by a test on a free loopback port (the systemd socket's
// stand-in, systemd-socket-activate, or `make serve`), in a process group of
// its own so that ending it ends everything it started.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class DoorServer {
 public:
  // Starts `command` with "PORT" in any word replaced by the port.
  explicit DoorServer(std::vector<std::string> command);
  ~DoorServer();
  DoorServer(const DoorServer&) = delete;
  DoorServer& operator=(const DoorServer&) = delete;
  // A caller's connection, once the server listens; -1 if it never does.
  int Connect(double seconds = 30);
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};
