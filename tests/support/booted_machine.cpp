#include "support/booted_machine.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scratch_machine.h"
#include "support/sockets.h"

namespace {

namespace fs = std::filesystem;

const char* const kCache = "/var/cache/hintora-tests";
const char* const kSuite = "bookworm";
const char* const kMirror = "http://deb.debian.org/debian";
// Raised when the way the base is made changes, so no old base is reused.
const char* const kBaseFormat = "1";

// statfs's f_type of an overlayfs.
constexpr long kOverlayMagic = 0x794c7630;

std::string Quoted(const std::string& text) { return ScratchMachine::Quoted(text); }

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Executable(const std::string& name) {
  return RunShell("command -v " + Quoted(name) + " >/dev/null").status == 0;
}

std::string Tail(const std::string& text, std::size_t count = 1500) {
  return text.size() <= count ? text : "..." + text.substr(text.size() - count);
}

// A stable name for a set of words (FNV-1a, 64 bits), for the cache.
std::string Fingerprint(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// Where cgroup v2 is mounted: the whole hierarchy, or its unified part on a
// host that still mounts the v1 controllers.
std::string UnifiedHierarchy() {
  for (const char* place : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup"})
    if (fs::exists(std::string(place) + "/cgroup.procs") && fs::exists(std::string(place) + "/cgroup.max.depth"))
      return place;
  return "";
}

// Mounts made for the machines live in a mount namespace of this process's
// own: a test ended by anything (a timeout's SIGKILL too) leaves no mount.
bool OwnMountNamespace(std::string& why) {
  static int done = 0;  // 1 made, -1 failed
  if (done == 0) {
    done = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 ? 1 : -1;
  }
  if (done < 0) why = "no mount namespace of the test's own";
  return done > 0;
}

std::string Link(const std::string& path) {
  std::error_code error;
  fs::path target = fs::read_symlink(path, error);
  return error ? "" : target.string();
}

// The container's init: the child of `nspawn` that runs systemd in a pid
// namespace other than the host's (nspawn's first child only prepares it).
pid_t InitUnder(pid_t nspawn) {
  const std::string hostSpace = Link("/proc/self/ns/pid");
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t ppid = -1;
    rest >> state >> ppid;
    if (ppid != nspawn || line.substr(open + 1, close - open - 1) != "systemd") continue;
    std::string space = Link(entry.path().string() + "/ns/pid");
    if (!space.empty() && space != hostSpace) return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

// Waits up to `seconds` for `pid` (a child of this process) to end.
bool Reaped(pid_t pid, double seconds) {
  double until = Now() + seconds;
  int status = 0;
  while (Now() < until) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) return true;
    ::usleep(20000);
  }
  return false;
}

// Removes a cgroup and the groups under it, deepest first, once the
// processes in them are gone (nspawn leaves `payload`, `supervisor` and the
// machine's own tree); false when it is still there after `seconds`.
bool RemoveGroupTree(const std::string& top, double seconds) {
  double until = Now() + seconds;
  while (fs::exists(top)) {
    std::vector<std::string> groups;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(top, error); !error && it != fs::end(it); it.increment(error))
      if (it->is_directory(error)) groups.push_back(it->path().string());
    std::sort(groups.begin(), groups.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    groups.push_back(top);
    for (const std::string& group : groups) ::rmdir(group.c_str());
    if (!fs::exists(top)) break;
    if (Now() >= until) return false;
    ::usleep(50000);
  }
  return true;
}

// Machines of test processes that were killed outright (a test's time
// limit) run on with nobody to end them; their cgroups name the process.
void EndOrphanedMachines(const std::string& hierarchy) {
  const std::string prefix = "hintora-booted-";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(hierarchy, error)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    std::string owner = name.substr(prefix.size(), name.find('-', prefix.size()) - prefix.size());
    if (owner.empty() || owner.find_first_not_of("0123456789") != std::string::npos) continue;
    if (fs::exists("/proc/" + owner)) continue;
    // The machine's scratch directory, from its nspawn's command line.
    std::string scratch;
    for (auto it = fs::recursive_directory_iterator(entry.path(), error); !error && it != fs::end(it);
         it.increment(error)) {
      if (it->path().filename() != "cgroup.procs") continue;
      std::istringstream procs(ReadFile(it->path().string()));
      for (std::string pid; procs >> pid;) {
        std::string line = ReadFile("/proc/" + pid + "/cmdline");
        std::size_t at = line.find("--directory=/tmp/hintora-test-");
        if (at != std::string::npos) scratch = fs::path(line.c_str() + at + 12).parent_path().string();
      }
    }
    WriteFile(entry.path().string() + "/cgroup.kill", "1");
    RemoveGroupTree(entry.path().string(), 10);
    if (!scratch.empty()) fs::remove_all(scratch, error);
  }
}

}  // namespace

std::string BootedMachine::WhyNoContainers() {
  if (::geteuid() != 0) return "booting a container needs root";
  for (const char* tool : {"debootstrap", "systemd-nspawn", "nsenter", "ip"})
    if (!Executable(tool)) return std::string("this machine has no ") + tool;
  std::ifstream filesystems("/proc/filesystems");
  std::string text((std::istreambuf_iterator<char>(filesystems)), std::istreambuf_iterator<char>());
  if (text.find("\toverlay\n") == std::string::npos) return "the kernel has no overlayfs";
  if (UnifiedHierarchy().empty()) return "this machine mounts no cgroup v2 hierarchy";
  return "";
}

std::string BootedMachine::BaseTree(const std::vector<std::string>& tools, const std::vector<std::string>& fetched,
                                    std::string& why) {
  std::vector<std::string> include = {"systemd", "systemd-sysv", "dbus"};
  include.insert(include.end(), tools.begin(), tools.end());
  std::sort(include.begin(), include.end());
  std::vector<std::string> fetch = fetched;
  std::sort(fetch.begin(), fetch.end());
  std::string words = std::string(kBaseFormat) + " " + kSuite + " " + kMirror + " include";
  std::string includeList, fetchList;
  for (const std::string& name : include) includeList += (includeList.empty() ? "" : ",") + name;
  for (const std::string& name : fetch) fetchList += " " + name;
  words += " " + includeList + " fetch" + fetchList;
  const std::string base = std::string(kCache) + "/" + kSuite + "-" + Fingerprint(words);
  if (fs::is_directory(base)) return base;

  std::error_code ignored;
  fs::create_directories(kCache, ignored);
  // One test makes it while any other waits for it.
  int lock = ::open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
    why = "cannot lock " + base + ".lock";
    if (lock >= 0) ::close(lock);
    return "";
  }
  if (fs::is_directory(base)) {
    ::close(lock);
    return base;
  }
  const std::string building = base + ".building";
  fs::remove_all(building, ignored);
  // minbase: what apt needs and nothing else; the archive's own packages
  // lists stay in the tree, so apt inside resolves dependencies offline.
  CommandResult made = RunShell(
      "set -e; debootstrap --variant=minbase --include=" + includeList + " " + kSuite + " " + Quoted(building) +
      " " + kMirror + " >" + Quoted(building + ".log") + " 2>&1; chroot " + Quoted(building) +
      " apt-get clean; " +
      (fetch.empty() ? std::string()
                     : "chroot " + Quoted(building) + " apt-get install --download-only -y -q" + fetchList +
                           " >>" + Quoted(building + ".log") + " 2>&1; ") +
      "echo " + Quoted(words) + " >" + Quoted(building + "/etc/hintora-test-base"));
  if (made.status != 0) {
    why = "the base tree could not be made with debootstrap from " + std::string(kMirror) + ": " +
          Tail(ReadFile(building + ".log") + made.err);
    fs::remove_all(building, ignored);
    ::close(lock);
    return "";
  }
  fs::rename(building, base);
  fs::remove(building + ".log", ignored);
  ::close(lock);
  return base;
}

BootedMachine::BootedMachine(const std::string& base, const std::string& name) : name_(name) {
  std::string why;
  if (!OwnMountNamespace(why)) return;
  const std::string d = dir_.path();
  // An overlay cannot keep its changes on another overlay (a CI job's own
  // container root): there the machine's disk is a tmpfs of its own.
  struct statfs where {};
  if (::statfs(d.c_str(), &where) == 0 && where.f_type == kOverlayMagic)
    ::mount("tmpfs", d.c_str(), "tmpfs", 0, "mode=0700");
  root_ = d + "/" + name;
  for (const char* sub : {"/upper", "/work"}) fs::create_directories(d + sub);
  fs::create_directories(root_);
  std::string options = "lowerdir=" + base + ",upperdir=" + d + "/upper,workdir=" + d + "/work";
  mounted_ = ::mount("overlay", root_.c_str(), "overlay", 0, options.c_str()) == 0;
}

BootedMachine::~BootedMachine() {
  if (running()) {
    std::string ignored;
    PowerOff(ignored);
  }
  EndContainer();
  if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
}

bool BootedMachine::Boot(std::string& why, bool* skip) {
  if (skip) *skip = false;
  if (!mounted_) {
    why = "the machine's overlay could not be mounted";
    if (skip) *skip = true;
    return false;
  }
  static int count = 0;
  if (count == 0) EndOrphanedMachines(UnifiedHierarchy());
  cgroup_ = UnifiedHierarchy() + "/hintora-booted-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
  std::error_code error;
  fs::create_directory(cgroup_, error);
  if (error) {
    why = "cannot make the cgroup " + cgroup_ + ": " + error.message();
    if (skip) *skip = true;
    return false;
  }
  const std::string console = dir_.path() + "/console.log";
  nspawn_ = ::fork();
  if (nspawn_ == 0) {
    // Only the container goes into its cgroup, never the test.
    int procs = ::open((cgroup_ + "/cgroup.procs").c_str(), O_WRONLY);
    std::string self = std::to_string(::getpid());
    if (procs < 0 || ::write(procs, self.data(), self.size()) < 0) ::_exit(126);
    ::close(procs);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(console.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::setenv("SYSTEMD_NSPAWN_UNIFIED_HIERARCHY", "1", 1);
    std::string directory = "--directory=" + root_, machine = "--machine=" + name_;
    ::execlp("systemd-nspawn", "systemd-nspawn", "--quiet", directory.c_str(), machine.c_str(), "--register=no",
             "--keep-unit", "--private-network", "--boot", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Its init is the container's first process, a child of nspawn.
  double until = Now() + 30;
  int status = 0;
  while (Now() < until && init_ < 0) {
    if (::waitpid(nspawn_, &status, WNOHANG) == nspawn_) {
      nspawn_ = -1;
      why = "systemd-nspawn ended before the machine's init started: " + Tail(Console());
      if (skip) *skip = true;
      RemoveCgroup();
      return false;
    }
    init_ = InitUnder(nspawn_);
    if (init_ < 0) ::usleep(20000);
  }
  if (init_ < 0) {
    why = "the machine's init did not start: " + Tail(Console());
    EndContainer();
    return false;
  }
  // systemctl answers once systemd has made its private socket; until the
  // boot is done, --wait waits.
  CommandResult state;
  until = Now() + 120;
  while (Now() < until) {
    state = RunShell("nsenter --target " + std::to_string(init_) + " --all systemctl is-system-running --wait");
    if (state.status == 0 || state.out == "degraded\n" || state.out == "maintenance\n") break;
    ::usleep(100000);
  }
  if (state.out != "running\n") {
    CommandResult failed = Run("systemctl --failed --no-pager --no-legend; journalctl -b -p warning --no-pager | tail -20");
    why = "the machine did not come up (" + state.out + state.err + "): " + failed.out + failed.err +
          "\nconsole: " + Tail(Console());
    return false;
  }
  return true;
}

bool BootedMachine::PowerOff(std::string& why) {
  if (!running()) return true;
  RunShell("nsenter --target " + std::to_string(init_) + " --all systemctl poweroff");
  bool ended = Reaped(nspawn_, 90);
  if (!ended) why = "the machine did not power off in time: " + Tail(Console());
  if (ended) nspawn_ = -1;
  EndContainer();
  return ended;
}

void BootedMachine::EndContainer() {
  if (!cgroup_.empty() && fs::exists(cgroup_ + "/cgroup.kill")) {
    WriteFile(cgroup_ + "/cgroup.kill", "1");
  } else if (nspawn_ > 0) {
    ::kill(nspawn_, SIGKILL);
  }
  if (nspawn_ > 0) Reaped(nspawn_, 30);
  nspawn_ = -1;
  init_ = -1;
  RemoveCgroup();
}

void BootedMachine::RemoveCgroup() {
  if (cgroup_.empty()) return;
  RemoveGroupTree(cgroup_, 30);
  cgroup_.clear();
}

std::vector<std::string> BootedMachine::Argv(const std::string& command) const {
  return {"nsenter", "--target", std::to_string(init_), "--all", "--",
          "env", "-i", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
          "LANG=C.UTF-8", "bash", "-c", command};
}

CommandResult BootedMachine::Run(const std::string& command, const std::string& input) const {
  if (!running()) return CommandResult{-1, "", "the machine is not running"};
  const std::string answers = dir_.path() + "/input";
  WriteFile(answers, input);
  std::string line;
  for (const std::string& word : Argv(command)) line += Quoted(word) + " ";
  return RunShell(line + "<" + Quoted(answers));
}

int BootedMachine::Connect(int port, double seconds) const {
  if (!running()) return -1;
  // The socket is made in the machine's network namespace and keeps it;
  // this thread goes back to its own at once.
  int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  int theirs = ::open(("/proc/" + std::to_string(init_) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  if (own >= 0 && theirs >= 0 && ::setns(theirs, CLONE_NEWNET) == 0) {
    fd = ConnectLoopback(port, seconds);
    ::setns(own, CLONE_NEWNET);
  }
  if (own >= 0) ::close(own);
  if (theirs >= 0) ::close(theirs);
  return fd;
}

std::string BootedMachine::Console() const { return ReadFile(dir_.path() + "/console.log"); }

bool BootedMachine::LinkTo(const BootedMachine& other, const std::string& address, const std::string& otherAddress,
                           std::string& why) const {
  const std::string here = std::to_string(init_), there = std::to_string(other.init_);
  CommandResult linked = RunShell(
      "set -e; ip link add eth1 netns " + here + " type veth peer eth1 netns " + there +
      "; nsenter --target " + here + " --net sh -c " + Quoted("ip addr add " + address + " dev eth1 && ip link set eth1 up") +
      "; nsenter --target " + there + " --net sh -c " +
      Quoted("ip addr add " + otherAddress + " dev eth1 && ip link set eth1 up"));
  if (linked.status != 0) why = "the machines could not be linked: " + linked.out + linked.err;
  return linked.status == 0;
}
