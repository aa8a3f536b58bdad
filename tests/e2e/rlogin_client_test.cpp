// A member BBS's caller through a real rlogin client (Debian's
// rsh-redone-rlogin) to the door server as its systemd unit pair runs it:
// systemd-socket-activate --accept in place of hintora-rlogin.socket, the
// unit's own ExecStart= and Environment= lines with this build's paths. The
// client runs as a local user whose login name is the caller's handle (the
// client sends it as the client user) and sends the member's secret as the
// server user (-l), as a BBS's rlogin line does.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "support/telnet_wire.h"
#include "support/visit_support.h"
#include "support/door_server.h"
#include "support/ftn_messages.h"
#include "support/process_waits.h"
#include "support/shell_command.h"

namespace {

using namespace visit;

constexpr const char* kClient = "/usr/bin/rsh-redone-rlogin";
const std::string kSecret = "correct-horse-42";

// The door server's command from hintora-rlogin@.service: its ExecStart=
// with the installed paths put where this build keeps them, and each
// Environment= as systemd-socket-activate's -E; empty when a word is not
// known.
std::vector<std::string> RloginServiceCommand(const std::string& base, const std::string& members) {
  std::istringstream unit(Examples("systemd/hintora-rlogin@.service"));
  std::vector<std::string> command = {"systemd-socket-activate", "--listen=127.0.0.1:PORT", "--accept", "--inetd"};
  std::string exec;
  const std::string execWord = "ExecStart=", environmentWord = "Environment=";
  for (std::string line; std::getline(unit, line);) {
    if (line.rfind(execWord, 0) == 0) exec = line.substr(execWord.size());
    if (line.rfind(environmentWord, 0) == 0) {
      std::string setting = line.substr(environmentWord.size());
      if (setting == "HINTORA_MEMBERS=/etc/hintora/members") setting = "HINTORA_MEMBERS=" + members;
      command.push_back("-E");
      command.push_back(setting);
    }
  }
  const std::vector<std::pair<std::string, std::string>> installed = {
      {"/usr/libexec/hintora/hintora-node", std::string(HINTORA_EXAMPLES) + "/hintora-node"},
      {"--rlogin", "--rlogin"},
      {"/usr/bin/hintora", HINTORA_BINARY},
      {"/var/lib/hintora", base},
      {"/etc/hintora/door32.cfg", "door32.cfg"}};
  std::istringstream words(exec);
  std::size_t before = command.size();
  for (std::string word; words >> word;) {
    auto here = std::find_if(installed.begin(), installed.end(), [&](const auto& p) { return p.first == word; });
    if (here == installed.end()) return {};
    command.push_back(here->second);
  }
  return command.size() == before + installed.size() ? command : std::vector<std::string>{};
}

// A local user made for the test, removed after it.
struct LocalUser {
  std::string name;
  bool made = false;
  explicit LocalUser(std::string login) : name(std::move(login)) {
    made = RunShell("useradd --no-create-home --shell /usr/sbin/nologin " + name + " 2>&1").status == 0;
  }
  ~LocalUser() {
    if (made) RunShell("userdel " + name + " 2>&1");
  }
};

// The rlogin client on a pseudo-terminal of its own, as that user.
struct RloginClient {
  int master = -1;
  pid_t pid = -1;
  std::string got;

  RloginClient(const LocalUser& user, int port) {
    pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      std::string port_ = std::to_string(port);
      ::setenv("TERM", "ansi", 1);
      std::string command = "exec setpriv --reuid=" + user.name + " --regid=" + user.name + " --clear-groups " +
                            kClient + " -4 -p " + port_ + " -l " + kSecret + " 127.0.0.1";
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~RloginClient() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
  }
  bool WaitFor(const std::string& text, std::size_t from, double seconds = 30) {
    return WaitForBytes(master, got, text, from, seconds);
  }
  void Types(const std::string& keys) { (void)!::write(master, keys.data(), keys.size()); }
  // The client's exit status once the door server closed the connection.
  int Ended(double seconds = 30) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      char buf[4096];
      while (::read(master, buf, sizeof buf) > 0) {
      }
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
      }
      ::usleep(20000);
    }
    return -1;
  }
};

// The door server's directory as the package seeds it, and the members
// file; the unit's command for them.
struct ServerFiles {
  ScratchDirectory dir;
  std::string base = dir.path() + "/door dir";
  std::string members = dir.path() + "/members";
  std::vector<std::string> command;
  ServerFiles() {
    std::filesystem::create_directories(base + "/netmail");
    for (const char* name : {"game1.dat", "game2.dat", "door32.cfg"}) WriteFile(base + "/" + name, Examples(name));
    WriteFile(members, "# tag secret minutes callers networks BBS name\nACME " + kSecret +
                           " 30 2 127.0.0.1,::1 Acme Systems BBS\n");
    ::chmod(members.c_str(), 0600);
    command = RloginServiceCommand(base, members);
  }
};

// A refused member's connection through the node script hears the door's
// one line and nothing of the script's own.
TEST(RloginServer, ARefusalIsTheDoorsOneLineAlone) {
  ServerFiles files;
  ASSERT_FALSE(files.command.empty()) << "the service's ExecStart names a path this test does not know";
  DoorServer server(files.command);
  int bbs = server.Connect();
  ASSERT_GE(bbs, 0);
  const std::string nul(1, '\0');
  std::string handover = nul + "Zed" + nul + "not-the-secret" + nul + "ansi/38400" + nul;
  ASSERT_EQ(::send(bbs, handover.data(), handover.size(), MSG_NOSIGNAL), static_cast<ssize_t>(handover.size()));
  EXPECT_EQ(ReadUntil(bbs, std::string("\x01never", 6), 30), "Call refused by the door server: wrong secret.\r\n");
  ::close(bbs);
  std::string log = ReadFile(files.base + "/hintora.log");
  EXPECT_NE(log.find("rlogin call from 127.0.0.1 refused: wrong secret)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("not-the-secret"), std::string::npos) << log;
}

TEST(RloginClient, AWholeVisitFilesTheSurveyUnderTheHandleAndTheMembersBoard) {
  if (::access(kClient, X_OK) != 0) GTEST_SKIP() << kClient << " is not installed (.ci/deps installs it)";
  ServerFiles files;
  const std::string& base = files.base;
  const std::vector<std::string>& command = files.command;
  ASSERT_FALSE(command.empty()) << "the service's ExecStart names a path this test does not know";
  // A login name is at most 32 characters; the process number keeps two
  // runs of the suite at once apart.
  LocalUser user("rlz" + std::to_string(::getpid()));
  ASSERT_TRUE(user.made);

  DoorServer server(command);
  int probe = server.Connect();  // waits until the server listens
  ASSERT_GE(probe, 0);
  ::close(probe);  // a connection that hangs up before its hand-over ends only its own door
  RloginClient client(user, server.port());
  ASSERT_GT(client.pid, 0);
  ASSERT_TRUE(client.WaitFor(kMenuPrompt, 0, 60)) << client.got;
  std::vector<Step> steps = WholeVisit(user.name);
  std::size_t from = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    ASSERT_TRUE(client.WaitFor(steps[i].waitFor, from)) << "step " << i << ": " << client.got.substr(from);
    from = client.got.size();
    client.Types(steps[i].keys);
  }
  EXPECT_NE(client.Ended(), -1) << "the client did not end when the door did";

  std::vector<std::string> filed;
  for (const auto& entry : std::filesystem::directory_iterator(base + "/netmail")) filed.push_back(entry.path());
  ASSERT_EQ(filed.size(), 1u);
  StoredMessage message;
  std::string why;
  ASSERT_TRUE(ReadStoredMessage(ReadFile(filed[0]), message, why)) << why;
  EXPECT_NE(message.text.find("User: " + user.name + " BBS: Acme Systems BBS HntDr:"), std::string::npos)
      << message.text;
  std::string log = ReadFile(base + "/hintora.log");
  EXPECT_NE(log.find(": Call started: " + user.name + ", remote call, drop file node"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
}

}  // namespace
