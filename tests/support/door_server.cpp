/*
 * Runs a server command on a free loopback port in a process group of its own, and ends that whole
 * group when destroyed: SIGTERM first, then SIGKILL after ten seconds.
 */
#include "support/door_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "support/sockets.h"

namespace {

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

DoorServer::DoorServer(std::vector<std::string> command) {
  port_ = FreeLoopbackPort();
  for (std::string& word : command) {
    std::size_t at = word.find("PORT");
    // Only the first "PORT" in a word is replaced. For example, "--port=PORT" on port 40123
    // becomes "--port=40123".
    if (at != std::string::npos) word.replace(at, 4, std::to_string(port_));
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::setpgid(pid_, pid_);
}

DoorServer::~DoorServer() {
  ::kill(-pid_, SIGTERM);
  double until = Seconds() + 10;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Seconds() > until) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    ::usleep(10000);
  }
}

int DoorServer::Connect(double seconds) { return ConnectLoopback(port_, seconds); }
