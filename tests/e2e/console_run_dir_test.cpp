// Where the sysop's `hintora --who` and `--watch` find the nodes, on a
// machine as it is after a boot: this test's own mount namespace, with an
// empty /tmp and /run of its own (tmpfs) that every process it starts
// shares, so nothing here meets the machine's own.
//
// - Another local user who makes /tmp/hintora-<uid> first and runs a door
//   there is never answered by root with nothing named (root looks in
//   /run/hintora), nor by the user whose name it took.
// - A door server's nodes under the shipped unit's settings (its run
//   directory made as systemd makes it, RUNTIME_DIRECTORY, a private /tmp
//   for each door) are listed by the guide's command, and one caller
//   leaving takes neither the directory nor the other nodes' sockets.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/visit_support.h"
#include "support/as_nobody.h"
#include "support/door_scene.h"
#include "support/door_server.h"
#include "support/pty_command.h"
#include "support/readme_recipes.h"
#include "support/telnet_wire.h"

namespace {

namespace fs = std::filesystem;
using namespace visit;

double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The test process in a mount namespace of its own with an empty /tmp and
// /run, until it goes; the build and source trees stay in view wherever
// they are.
class PrivateMachine {
 public:
  PrivateMachine() {
    original_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here)) cwd_ = here;
    std::vector<std::pair<std::string, int>> kept;
    // A build tree inside the source tree comes along with it (the bind is
    // recursive); binding it on its own as well fails.
    const std::string source = HINTORA_SOURCE_DIR, build = HINTORA_BUILD_DIR;
    std::vector<std::string> trees = {source};
    if (build.rfind(source + "/", 0) != 0) trees.push_back(build);
    if (original_ < 0 || ::unshare(CLONE_NEWNS) != 0) {
      fault_ = std::string("no mount namespace: ") + std::strerror(errno);
      return;
    }
    entered_ = true;
    if (::chdir("/") != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      fault_ = std::string("no private mounts: ") + std::strerror(errno);
      return;
    }
    // Opened in this namespace, so that they can be bound back once the
    // fresh /tmp and /run hide them.
    for (const std::string& tree : trees)
      if (tree.rfind("/tmp/", 0) == 0 || tree.rfind("/run/", 0) == 0)
        kept.push_back({tree, ::open(tree.c_str(), O_PATH | O_CLOEXEC)});
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
      fault_ = std::string("no private /tmp and /run: ") + std::strerror(errno);
      return;
    }
    for (const auto& [tree, fd] : kept) {
      std::error_code ignored;
      fs::create_directories(tree, ignored);
      std::string source = "/proc/self/fd/" + std::to_string(fd);
      if (fd < 0 || ::mount(source.c_str(), tree.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        fault_ = "the tree " + tree + " cannot be kept in view";
      if (fd >= 0) ::close(fd);
    }
  }
  ~PrivateMachine() {
    if (entered_) (void)!::setns(original_, CLONE_NEWNS);
    if (original_ >= 0) ::close(original_);
    if (!cwd_.empty()) (void)!::chdir(cwd_.c_str());
  }
  PrivateMachine(const PrivateMachine&) = delete;
  PrivateMachine& operator=(const PrivateMachine&) = delete;
  const std::string& fault() const { return fault_; }

 private:
  int original_ = -1;
  bool entered_ = false;
  std::string cwd_;
  std::string fault_;
};

// A sysop's command (`hintora --who`, `--watch`) in a terminal of its own,
// with nothing naming a run directory unless `environment` does, as `sudo`
// runs it; as another user and groups when `user` is given.
struct SysopRun {
  int status = -1;
  std::string bytes;  // what the terminal showed
};

SysopRun RunSysop(const std::vector<std::string>& words, const std::vector<std::pair<std::string, std::string>>& environment = {},
                  int user = -1, const std::string& groups = "", const std::string& keys = "",
                  DoorProcess* door = nullptr) {
  PtyCommandRun command;
  command.argv = HintoraCommand(words, user > 0 ? user : -1, groups);
  command.unset = {"HINTORA_RUN_DIR", "RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"};
  command.environment = environment;
  PtyCommand sysop(command);
  if (!keys.empty()) sysop.Types(keys);
  double until = Seconds() + 20;
  while (sysop.Running() && Seconds() < until) {
    sysop.Pump(0.02);
    if (door) door->Pump(0.01);
  }
  SysopRun run;
  run.status = sysop.WaitForExit(0);
  run.bytes = sysop.bytes();
  return run;
}

bool WaitForPath(const std::string& path, DoorProcess* door = nullptr, double seconds = 20) {
  double until = Seconds() + seconds;
  while (!fs::exists(path) && Seconds() < until) {
    if (door) door->Pump(0.05);
    else ::usleep(50000);
  }
  return fs::exists(path);
}

// Another user makes the name the asker would look in, in /tmp, first and
// runs a door there. Whoever asks with nothing named never answers it: root
// looks in /run/hintora, a user refuses a name in /tmp that is not their
// own; each says why. Root's keys never reach that door.
struct SquatCase {
  const char* label;
  int asker;             // the sysop's user
  std::string squatted;  // what the other user made first
  std::string said;      // what the sysop is told
};

void PrintTo(const SquatCase& c, std::ostream* out) { *out << c.label; }

class SquattedRunDirectories : public ::testing::TestWithParam<SquatCase> {};

TEST_P(SquattedRunDirectories, AreNeverAnswered) {
  const SquatCase& c = GetParam();
  PrivateMachine machine;
  ASSERT_EQ(machine.fault(), "");
  ScratchDirectory dir;  // in the private /tmp
  PrepareNode(dir.path(), 1);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir.path() + "/netmail", fs::perms::all);
  ::chmod((dir.path() + "/" + DropName(1)).c_str(), 0666);
  // Made by the other user itself, as anyone may in /tmp.
  std::string made;
  ASSERT_EQ(AsNobody([&] { return std::string(::mkdir(c.squatted.c_str(), 0700) == 0 ? "" : std::strerror(errno)); },
                     &made),
            0);
  ASSERT_EQ(made, "");
  DoorRun run = NodeRun(dir.path(), 1);
  run.user = 65534;
  run.environment = {{"HINTORA_RUN_DIR", c.squatted}};
  DoorProcess door(run);
  ASSERT_TRUE(door.WaitForCaller("Quit back to the BBS")) << door.errorBytes();
  // The other user's door trusts its own directory and listens there.
  ASSERT_TRUE(WaitForPath(c.squatted + "/node1.sock", &door)) << ReadFile(dir.path() + "/hintora.log");

  std::size_t mark = door.callerBytes().size();
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--who"}, {"--watch"}, {"--watch", "1"}}) {
    SCOPED_TRACE(words.back());
    // F8 and a menu choice typed at once, as a sysop who expects the node.
    SysopRun sysop = RunSysop(words, {}, c.asker, "", "\x1b[19~3\r", &door);
    EXPECT_NE(sysop.status, 0) << sysop.bytes;
    EXPECT_NE(sysop.bytes.find(c.said), std::string::npos) << sysop.bytes;
    EXPECT_EQ(sysop.bytes.find("Jo Caller"), std::string::npos) << sysop.bytes;
    EXPECT_EQ(sysop.bytes.find("Timeleft"), std::string::npos) << sysop.bytes;
  }
  door.Pump(0.5);
  EXPECT_TRUE(door.Running());
  EXPECT_EQ(door.callerBytes().find("Sysop requested you return", mark), std::string::npos);
  EXPECT_EQ(door.callerBytes().find(kAnsiClosing, mark), std::string::npos);
  // The door's own user, naming its directory, is answered.
  SysopRun own = RunSysop({"--who"}, {{"HINTORA_RUN_DIR", c.squatted}}, 65534, "", "", &door);
  EXPECT_NE(own.bytes.find("1     Jo Caller"), std::string::npos) << own.bytes;
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Askers, SquattedRunDirectories,
    ::testing::Values(SquatCase{"Root", 0, "/tmp/hintora-0", "the run directory /run/hintora is missing"},
                      SquatCase{"AnotherUser", 1234, "/tmp/hintora-1234",
                                "the run directory /tmp/hintora-1234 is not trusted: /tmp/hintora-1234 belongs to "
                                "another user (uid 65534) and stands in /tmp, where anyone may make names"}),
    [](const ::testing::TestParamInfo<SquatCase>& info) { return std::string(info.param.label); });

// Root naming such a directory itself is refused too, with the reason and
// what to do.
TEST(SquattedRunDirectory, NamedByRootIsRefused) {
  PrivateMachine machine;
  ASSERT_EQ(machine.fault(), "");
  std::string made;
  ASSERT_EQ(AsNobody([] { return std::string(::mkdir("/tmp/hintora-0", 0700) == 0 ? "" : std::strerror(errno)); },
                     &made),
            0);
  ASSERT_EQ(made, "");
  SysopRun who = RunSysop({"--who"}, {{"HINTORA_RUN_DIR", "/tmp/hintora-0"}});
  EXPECT_NE(who.status, 0);
  EXPECT_NE(who.bytes.find("the run directory /tmp/hintora-0 is not trusted: /tmp/hintora-0 belongs to another user "
                           "(uid 65534) and stands in /tmp, where anyone may make names; anyone may have made that "
                           "name first; name a run directory of your own with HINTORA_RUN_DIR"),
            std::string::npos)
      << who.bytes;
}

// The "Key=" settings of a unit file, each value in the order given.
std::map<std::string, std::vector<std::string>> UnitSettings(const std::string& text) {
  std::map<std::string, std::vector<std::string>> settings;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
    settings[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return settings;
}

// Whether the guide's door-server recipe for the sysop lists the nodes
// with `sudo hintora --who` (root, nothing named), as run here.
bool GuideListsDoorServerNodesAsRoot() {
  std::string recipe = ReadRecipes()["door-server sysop"];
  return recipe.rfind("sudo hintora --who\n", 0) == 0 || recipe.find("\nsudo hintora --who\n") != std::string::npos;
}

// A door server's nodes, each door as the shipped unit runs it: its run
// directory made as systemd makes RuntimeDirectory= (the unit's mode, its
// user's; here the stand-in account 65534), RUNTIME_DIRECTORY naming it,
// a /tmp of its own (PrivateTmp=), the unit's umask. The guide's command
// lists every node; a caller leaving takes only its own node off.
TEST(DoorServerNodes, AreListedByTheGuidesCommand) {
  EXPECT_TRUE(GuideListsDoorServerNodesAsRoot());
  auto unit = UnitSettings(ReadFile(std::string(HINTORA_EXAMPLES) + "/systemd/hintora@.service"));
  ASSERT_EQ(unit["RuntimeDirectory"], std::vector<std::string>{"hintora"});
  ASSERT_EQ(unit["RuntimeDirectoryPreserve"], std::vector<std::string>{"yes"});
  ASSERT_EQ(unit["RuntimeDirectoryMode"].size(), 1u);
  ASSERT_EQ(unit["PrivateTmp"], std::vector<std::string>{"yes"});
  ASSERT_EQ(unit["UMask"].size(), 1u);
  mode_t mode = static_cast<mode_t>(std::stoul(unit["RuntimeDirectoryMode"][0], nullptr, 8));

  PrivateMachine machine;
  ASSERT_EQ(machine.fault(), "");
  const std::string runDir = "/run/" + unit["RuntimeDirectory"][0];
  ASSERT_EQ(::mkdir(runDir.c_str(), mode), 0);
  ASSERT_EQ(::chown(runDir.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(runDir.c_str(), mode), 0);
  // The door's directory outside /tmp, which each door sees empty.
  const std::string base = "/run/hintora-door";
  ASSERT_EQ(::mkdir(base.c_str(), 0750), 0);
  fs::create_directory(base + "/netmail");
  for (const char* name : {"game1.dat", "game2.dat", "door32.cfg"}) WriteFile(base + "/" + name, Examples(name));
  fs::copy_file(std::string(HINTORA_EXAMPLES) + "/hintora-node", base + "/hintora-node");
  // The door too: a build tree under /tmp is hidden by each door's own /tmp.
  fs::copy_file(HINTORA_BINARY, base + "/hintora");
  for (const auto& entry : fs::recursive_directory_iterator(base)) (void)!::chown(entry.path().c_str(), 65534, 65534);
  ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);

  std::string door =
      "mount -t tmpfs tmpfs /tmp && umask " + unit["UMask"][0] +
      " && cd \"$1\" && exec setpriv --reuid=65534 --regid=65534 --clear-groups ./hintora-node \"$2\" \"$1\"";
  DoorServer server({"systemd-socket-activate", "--listen=127.0.0.1:PORT", "--accept", "--inetd", "env", "-i",
                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "RUNTIME_DIRECTORY=" + runDir, "unshare", "--mount",
                     "--propagation", "private", "sh", "-c", door, "sh", base, base + "/hintora"});
  int callers[2] = {-1, -1};
  std::string wires[2];
  for (int i = 0; i < 2; ++i) {
    callers[i] = server.Connect();
    ASSERT_GE(callers[i], 0);
    ASSERT_TRUE(TelnetWaitFor(callers[i], wires[i], "Quit back to the BBS")) << DataTail(wires[i]);
    ASSERT_TRUE(WaitForPath(runDir + "/node" + std::to_string(i + 1) + ".sock"))
        << ReadFile(base + "/hintora.log");
  }
  SysopRun who = RunSysop({"--who"});
  EXPECT_EQ(who.status, 0) << who.bytes;
  EXPECT_NE(who.bytes.find("1     Guest Caller 1"), std::string::npos) << who.bytes;
  EXPECT_NE(who.bytes.find("2     Guest Caller 2"), std::string::npos) << who.bytes;
  // A sysop in the account's group, naming the directory, may list them too.
  SysopRun member = RunSysop({"--who"}, {{"HINTORA_RUN_DIR", runDir}}, 1234, "65534");
  EXPECT_NE(member.bytes.find("2     Guest Caller 2"), std::string::npos) << member.bytes;

  // The first caller hangs up; its door ends and takes only its own socket.
  ::close(callers[0]);
  double until = Seconds() + 30;
  while (fs::exists(runDir + "/node1.sock") && Seconds() < until) ::usleep(50000);
  EXPECT_FALSE(fs::exists(runDir + "/node1.sock"));
  EXPECT_TRUE(fs::is_directory(runDir));
  EXPECT_TRUE(fs::exists(runDir + "/node2.sock"));
  who = RunSysop({"--who"});
  EXPECT_EQ(who.bytes.find("1     Guest Caller 1"), std::string::npos) << who.bytes;
  EXPECT_NE(who.bytes.find("2     Guest Caller 2"), std::string::npos) << who.bytes;
  EXPECT_EQ(ReadFile(base + "/hintora.log").find("No console socket"), std::string::npos)
      << ReadFile(base + "/hintora.log");
  ::close(callers[1]);
}

}  // namespace
