// The whole door measured as a BBS runs it: the real program with the
// caller's line on a pty, headless. Idle CPU at the main menu, a hundred
// doors at once, a 4 MB cheat typed in continuous mode beside `cat` of the
// same bytes, key echo at a survey question, start-up time, and floods of
// one key sent as fast as the line takes them (the door's CPU against the
// flood's length), and a telnet caller who never answers the door's
// question about its terminal and floods keys from the start. Prints
// rows "name<TAB>figure<TAB>unit"; never fails.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_process.h"
#include "support/example_node.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kIdleSeconds = 20;
constexpr int kManyDoors = 100;
constexpr double kManySeconds = 10;
constexpr std::size_t kBigCheatBytes = 4u << 20;
constexpr int kEchoKeys = 1000;
// The load: this many doors on telnet sockets (HINTORA_BENCH_LOAD_DOORS
// sets another), each typed this many keys, all at once.
constexpr int kLoadDoors = 200;
constexpr int kLoadKeysPerDoor = 20;
constexpr int kStartRuns = 20;
constexpr double kStepTimeout = 60;
constexpr double kProbeFloodSeconds = 20;
constexpr double kAfterFloodSeconds = 10;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Row(const std::string& name, double figure, const std::string& unit) {
  int decimals = figure >= 100 || figure <= -1 ? 0 : figure >= 1 ? 2 : 3;
  std::printf("%s\t%.*f\t%s\n", name.c_str(), decimals, figure, unit.c_str());
  std::fflush(stdout);
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The far side of `cat`'s pty, raw as the door's line is.
int OpenRawPty(std::string& slavePath) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  slavePath = ::ptsname(master);
  int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  termios t;
  ::tcgetattr(slave, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(slave, TCSANOW, &t);
  ::close(slave);
  return master;
}

// A node of the example BBS, as the tests' visits lay it out: node 1's
// configuration and a DOOR.SYS naming COM1 for an ANSI caller with an hour.
void LayOutNode(const std::string& dir) { visit::PrepareNode(dir, 1); }

// One door run headless as a BBS runs it, by the tests' launcher; its pid
// and the caller's end are kept for the figures read from /proc and for
// polls over many doors.
struct Door {
  std::unique_ptr<DoorProcess> process;
  pid_t pid = -1;
  int master = -1;  // the caller's end of the line
  const std::string& received() const {
    static const std::string kNothing;
    return process ? process->callerBytes() : kNothing;  // a door that could not start received nothing
  }
};

// The caller's line is a raw pty; with `telnet` it is a socket the door
// inherits as descriptor 3 and speaks telnet on (as a DOOR32.SYS BBS hands
// one over), and the door asks the caller's terminal for its character set
// (HINTORA_CHARSET=auto, unless askCharset is false). door.master is the
// caller's end either way.
Door Launch(const std::string& dir, bool telnet = false, bool askCharset = true) {
  DoorRun run = visit::NodeRun(dir, 1);
  if (telnet) {
    run.telnetSocket = true;
    if (askCharset) run.environment.push_back({"HINTORA_CHARSET", "auto"});
  }
  // HINTORA_BENCH_DOOR_WRAPPER runs the door under another program that
  // execs it in the same process (a profiler that must start it, such as
  // "valgrind --tool=callgrind"), so the pid and the work file stay the door's.
  if (const char* wrapper = std::getenv("HINTORA_BENCH_DOOR_WRAPPER"); wrapper && *wrapper) {
    std::string command = std::string("exec ") + wrapper + " '" + HINTORA_BINARY + "'";
    for (const std::string& arg : run.args) command += " '" + arg + "'";
    run.program = "/bin/sh";
    run.args = {"-c", command};
  }
  Door door;
  try {
    door.process = std::make_unique<DoorProcess>(run);
  } catch (const std::exception&) {
    return door;
  }
  door.pid = door.process->pid();
  door.master = door.process->callerFd();
  return door;
}

std::vector<Door> LaunchOne(const std::string& dir, bool telnet = false) {
  std::vector<Door> doors;
  doors.push_back(Launch(dir, telnet));
  return doors;
}

// Reads what has arrived, waiting up to `milliseconds` for the first byte.
bool ReadSome(Door& door, int milliseconds) { return door.process && door.process->Receive(milliseconds); }

// Waits until `text` has arrived after position `from`.
bool WaitFor(Door& door, const std::string& text, std::size_t from = 0, double seconds = kStepTimeout) {
  return door.process && door.process->WaitForCaller(text, seconds, from);
}

void Type(Door& door, const std::string& keys) {
  if (door.process) door.process->CallerTypes(keys);
}

// The caller hangs up; the door closes as after a lost carrier (killed
// when it has not ended within 6 seconds).
void HangUp(std::vector<Door>& doors) {
  for (Door& door : doors)
    if (door.process) door.process->HangUp();
  for (Door& door : doors)
    if (door.process) door.process->WaitForExit(6);
  for (Door& door : doors) door.process.reset();
}

// CPU time of every thread of a process, in seconds.
double CpuSeconds(pid_t pid) {
  double total = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
    double nanoseconds = 0;
    if (in >> nanoseconds) total += nanoseconds / 1e9;
  }
  ::closedir(dir);
  return total;
}

// Times the kernel switched any thread of a process in or out of the CPU
// (voluntary and involuntary context switches): each wake-up of a sleeping
// thread is one voluntary switch.
long ContextSwitches(pid_t pid) {
  long total = 0;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::atol(line.c_str() + line.find(':') + 1);
  }
  ::closedir(dir);
  return total;
}

// A field of /proc/<pid>/status in kB: VmRSS (all resident pages, shared
// library pages included) or RssAnon (the door's own private memory).
double StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1);
  return 0;
}

const char* const kMenuEnd = "\x1b[0m\r\n";

// Keeps the doors' lines drained while time passes.
void Drain(std::vector<Door>& doors, double seconds) {
  Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < until) {
    std::vector<pollfd> fds;
    for (Door& d : doors) fds.push_back({d.master, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 200) > 0)
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & POLLIN) ReadSome(doors[i], 0);
  }
}

void IdleCpu(const std::string& root) {
  std::string dir = root + "/idle";
  LayOutNode(dir);
  std::vector<Door> doors = LaunchOne(dir);
  if (!WaitFor(doors[0], kMenuEnd)) {
    Row("idle door at the main menu", -1, "did not start");
    HangUp(doors);
    return;
  }
  Drain(doors, 1);
  double before = CpuSeconds(doors[0].pid);
  long switchesBefore = ContextSwitches(doors[0].pid);
  Clock::time_point start = Clock::now();
  Drain(doors, kIdleSeconds);
  double used = CpuSeconds(doors[0].pid) - before;
  long switches = ContextSwitches(doors[0].pid) - switchesBefore;
  double elapsed = Seconds(Clock::now() - start);
  Row("idle door at the main menu, 20 s (aim < 0.2)", 100 * used / elapsed, "% of a core");
  Row("  its wake-ups, all threads (aim <= 1)", switches / elapsed, "per second");
  HangUp(doors);
}

void ManyDoors(const std::string& root) {
  std::vector<Door> doors;
  for (int i = 0; i < kManyDoors; ++i) {
    std::string dir = root + "/many" + std::to_string(i);
    LayOutNode(dir);
    doors.push_back(Launch(dir));
  }
  int ready = 0;
  for (Door& door : doors) ready += WaitFor(door, kMenuEnd) ? 1 : 0;
  Drain(doors, 1);
  double before = 0;
  for (Door& door : doors) before += CpuSeconds(door.pid);
  Clock::time_point start = Clock::now();
  Drain(doors, kManySeconds);
  double after = 0, rss = 0, largest = 0, own = 0;
  int threads = 0;
  for (Door& door : doors) {
    after += CpuSeconds(door.pid);
    double kb = StatusKb(door.pid, "VmRSS");
    rss += kb;
    largest = std::max(largest, kb);
    own += StatusKb(door.pid, "RssAnon");
    threads = static_cast<int>(StatusKb(door.pid, "Threads"));
  }
  Row("doors at their main menus at once", ready, "doors");
  // Summed in the same order both times, so doors that used nothing give 0.
  Row("  their CPU together (aim < 5)", 100 * (after - before) / Seconds(Clock::now() - start), "% of a core");
  Row("  resident memory per door, mean (aim < 4096)", rss / doors.size(), "kB");
  Row("  resident memory per door, largest", largest, "kB");
  Row("  private (anonymous) memory per door, mean", own / doors.size(), "kB");
  Row("  threads per door", threads, "threads");
  HangUp(doors);
}

// Bytes per second of `cat file` into a raw pty, read on the far side;
// cpuSeconds is what cat itself used.
double CatRate(const std::string& file, std::size_t& bytes, double& cpuSeconds) {
  std::string slave;
  int master = OpenRawPty(slave);
  if (master < 0) return 0;
  // The slave is opened before the fork, so the master never sees it
  // closed before cat has it.
  int slaveFd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  Clock::time_point start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(slaveFd, 1);
    ::execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slaveFd);
  bytes = 0;
  char buffer[65536];
  while (true) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once cat has closed the slave
    bytes += static_cast<std::size_t>(n);
  }
  double elapsed = Seconds(Clock::now() - start);
  rusage usage{};
  if (::wait4(pid, nullptr, WNOHANG, &usage) == 0) {
    ::kill(pid, SIGKILL);  // only if the reading stopped early
    ::wait4(pid, nullptr, 0, &usage);
  }
  cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
  ::close(master);
  return bytes / elapsed;
}

// One run of cat: its rate and its CPU per MB.
struct CatRun {
  double rate = 0;
  double cpuPerMb = 0;
};

CatRun TimeCat(const std::string& file) {
  std::size_t bytes = 0;
  double cpu = 0;
  CatRun run;
  run.rate = CatRate(file, bytes, cpu);
  run.cpuPerMb = bytes > 0 ? cpu / (bytes / 1e6) : 0;
  return run;
}

// The middle rate and the middle CPU of the runs, each taken on its own.
CatRun MiddleOf(std::vector<CatRun> runs) {
  CatRun middle;
  if (runs.empty()) return middle;
  std::size_t half = runs.size() / 2;
  std::nth_element(runs.begin(), runs.begin() + half, runs.end(), [](auto& a, auto& b) { return a.rate < b.rate; });
  middle.rate = runs[half].rate;
  std::nth_element(runs.begin(), runs.begin() + half, runs.end(), [](auto& a, auto& b) { return a.cpuPerMb < b.cpuPerMb; });
  middle.cpuPerMb = runs[half].cpuPerMb;
  return middle;
}

// HINTORA_BENCH_PROFILE names a command to run on the door while it types
// the big cheat, with %d for the door's pid, e.g.
// "perf record -g -o listing.data -p %d". It is stopped with SIGINT when
// the listing ends.
pid_t StartProfiler(pid_t door) {
  const char* command = std::getenv("HINTORA_BENCH_PROFILE");
  if (!command || !*command) return -1;
  std::string text = command;
  std::size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(door));
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl("/bin/sh", "sh", "-c", ("exec " + text).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::sleep(1);  // the profiler attaches
  return pid;
}

void StopProfiler(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGINT);
  ::waitpid(pid, nullptr, 0);
}

void BigCheat(const std::string& root) {
  std::string dir = root + "/big";
  LayOutNode(dir);
  // One cheat of 4 MB: lines of 63 letters and digits.
  std::string source = "# A very long cheat\n";
  std::string line;
  for (int i = 0; i < 63; ++i) line += static_cast<char>('A' + i % 26);
  while (source.size() < kBigCheatBytes) source += line + "\n";
  Write(dir + "/big.txt", source);
  std::string build = std::string(HINTORA_CATALOG_BINARY) + " build big.txt . >/dev/null 2>&1";
  if (std::system(("cd '" + dir + "' && " + build).c_str()) != 0) {
    Row("4 MB cheat, continuous", -1, "catalogue not built");
    return;
  }
  std::vector<Door> doors = LaunchOne(dir);
  Door& door = doors[0];
  // From the main menu ("\b1\r") or the listing's end prompt ("\r") to the
  // cheat's question of how to list it.
  auto toTheCheat = [&](const char* keys) {
    std::size_t at = door.received().size();
    Type(door, keys);
    bool there = WaitFor(door, "3) Quit to main menu", at) && WaitFor(door, kMenuEnd, at);
    at = door.received().size();
    Type(door, "\b2\r");
    there = there && WaitFor(door, "Which cheat number", at);
    Drain(doors, 0.3);
    Type(door, "1\r");
    at = door.received().size();
    return there && WaitFor(door, "ontinous? ", at);
  };
  bool ok = WaitFor(door, kMenuEnd) && toTheCheat("\b1\r");
  std::size_t mark = 0;
  if (!ok) {
    Row("4 MB cheat, continuous", -1, "did not get to the cheat");
    HangUp(doors);
    return;
  }
  // The door shows the cheat from a work file of its own, whole before the
  // display starts; cat types a copy of it.
  std::string listing = dir + "/listing.txt";
  // Its name is "cheat<pid>-<letters>.$$$" ("cheat<pid>.$$$" before).
  std::string workFile = dir + "/cheat" + std::to_string(door.pid) + ".$$$";
  const std::string front = "cheat" + std::to_string(door.pid) + "-";
  std::error_code listFailed;
  for (const auto& entry : fs::directory_iterator(dir, listFailed)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(front, 0) == 0 && name.size() > front.size() + 4 && name.ends_with(".$$$"))
      workFile = entry.path().string();
  }
  std::error_code copyFailed;
  fs::copy_file(workFile, listing, fs::copy_options::overwrite_existing, copyFailed);
  if (copyFailed) {
    Row("4 MB cheat, continuous", -1, "no work file to type with cat");
    HangUp(doors);
    return;
  }
  // cat runs three times just before and three times just after, the
  // door's run between them, and the middle figures count: one run of
  // cat on a busy machine can be off by half.
  std::vector<CatRun> catRuns;
  for (int i = 0; i < 3; ++i) catRuns.push_back(TimeCat(listing));
  // The door lists the cheat three times and its middle figures count, as
  // cat's do: between the listings the caller goes back to the cheat.
  std::vector<double> doorRates, doorCpuPerMbs;
  std::size_t bytes = 0;
  for (int round = 0; round < 3 && ok; ++round) {
    if (round > 0) ok = toTheCheat("\r");
    if (!ok) break;
    pid_t profiler = round == 0 ? StartProfiler(door.pid) : -1;
    mark = door.received().size();
    double cpuBefore = CpuSeconds(door.pid);
    Clock::time_point start = Clock::now();
    Type(door, "C");
    ok = WaitFor(door, "Press [", mark, 600);
    double elapsed = Seconds(Clock::now() - start);
    double doorCpu = CpuSeconds(door.pid) - cpuBefore;
    StopProfiler(profiler);
    bytes = door.received().size() - mark;
    doorRates.push_back(bytes / elapsed);
    doorCpuPerMbs.push_back(doorCpu / (bytes / 1e6));
  }
  // The same listing again, stopped by a blank from the caller once a
  // megabyte has arrived: how long until the end prompt reaches the caller,
  // everything already queued on the line included.
  double stopMilliseconds = -1;
  if (ok && toTheCheat("\r")) {
    mark = door.received().size();
    Type(door, "C");
    Clock::time_point until = Clock::now() + std::chrono::seconds(60);
    while (door.received().size() < mark + (1u << 20) && Clock::now() < until) ReadSome(door, 20);
    std::size_t stopMark = door.received().size();
    Clock::time_point stopAt = Clock::now();
    Type(door, " ");
    if (WaitFor(door, "Press [", stopMark, 60)) stopMilliseconds = Seconds(Clock::now() - stopAt) * 1000;
  }
  HangUp(doors);
  if (!ok) {
    Row("4 MB cheat, continuous", -1, "did not end");
    return;
  }
  auto middle = [](std::vector<double> figures) {
    std::nth_element(figures.begin(), figures.begin() + figures.size() / 2, figures.end());
    return figures[figures.size() / 2];
  };
  double doorRate = middle(doorRates);
  const double doorCpuPerMb = middle(doorCpuPerMbs);
  for (int i = 0; i < 3; ++i) catRuns.push_back(TimeCat(listing));
  CatRun cat = MiddleOf(catRuns);
  double catRate = cat.rate;
  Row("4 MB cheat, continuous: caller receives", doorRate / 1e6, "MB/s");
  Row("  cat of the same bytes through a pty", catRate / 1e6, "MB/s");
  Row("  door / cat (aim >= 0.8)", catRate > 0 ? doorRate / catRate : 0, "ratio");
  const double catCpuPerMb = cat.cpuPerMb;
  Row("  door's CPU per MB sent, all threads", doorCpuPerMb * 1000, "ms/MB");
  Row("  cat's CPU per MB sent", catCpuPerMb * 1000, "ms/MB");
  Row("  door's CPU per MB / cat's (aim <= 2)", catCpuPerMb > 0 ? doorCpuPerMb / catCpuPerMb : 0, "ratio");
  Row("  a blank stops it: until the end prompt arrives (aim < 100)", stopMilliseconds, "ms");
}

void KeyEcho(const std::string& root) {
  std::string dir = root + "/echo";
  LayOutNode(dir);
  std::vector<Door> doors = LaunchOne(dir);
  Door& door = doors[0];
  bool ok = WaitFor(door, kMenuEnd);
  std::size_t mark = door.received().size();
  Type(door, "\b2\r");
  ok = ok && WaitFor(door, "What is your name?", mark);
  Drain(doors, 0.5);
  if (!ok) {
    Row("key echo", -1, "did not reach the survey");
    HangUp(doors);
    return;
  }
  // A letter and Backspace in turn, so the answer never fills up.
  std::vector<double> latencies;
  for (int i = 0; i < kEchoKeys; ++i) {
    bool letter = i % 2 == 0;
    std::string echo = letter ? "a" : "\b \b";
    mark = door.received().size();
    Clock::time_point start = Clock::now();
    Type(door, letter ? "a" : "\b");
    if (!WaitFor(door, echo, mark, 10)) break;
    latencies.push_back(Seconds(Clock::now() - start) * 1000);
  }
  HangUp(doors);
  if (latencies.empty()) {
    Row("key echo", -1, "no echo");
    return;
  }
  std::sort(latencies.begin(), latencies.end());
  Row("key echo at a survey question, median (aim < 1)", latencies[latencies.size() / 2], "ms");
  Row("  99th percentile", latencies[latencies.size() * 99 / 100], "ms");
}

// Many callers typing at once, each on a telnet socket as a door server
// hands one over: every door at its survey question gets a key in the same
// instant, round after round, and each key's echo is timed from its
// sending; the doors' CPU over the typing, per key.
void LoadEcho(const std::string& root) {
  int count = kLoadDoors;
  if (const char* wanted = std::getenv("HINTORA_BENCH_LOAD_DOORS"); wanted && std::atoi(wanted) > 0)
    count = std::atoi(wanted);
  std::vector<Door> doors;
  for (int i = 0; i < count; ++i) {
    std::string dir = root + "/load" + std::to_string(i);
    LayOutNode(dir);
    doors.push_back(Launch(dir, /*telnet=*/true, /*askCharset=*/false));
  }
  int ready = 0;
  for (Door& door : doors) {
    if (!WaitFor(door, kMenuEnd)) continue;
    std::size_t mark = door.received().size();
    Type(door, "\b2\r");
    if (WaitFor(door, "What is your name?", mark)) ++ready;
  }
  const std::string label = std::to_string(count) + " telnet callers typing at once";
  if (ready < count) {
    Row(label, -1, std::to_string(ready) + " reached the survey");
    HangUp(doors);
    return;
  }
  Drain(doors, 1);
  double before = 0;
  for (Door& door : doors) before += CpuSeconds(door.pid);
  std::vector<double> latencies;
  std::vector<pollfd> fds(doors.size());
  std::vector<std::size_t> marks(doors.size());
  for (int round = 0; round < kLoadKeysPerDoor; ++round) {
    // A letter and Backspace in turn, so the answer never fills up.
    bool letter = round % 2 == 0;
    const std::string echo = letter ? "a" : "\b \b";
    std::vector<bool> echoed(doors.size(), false);
    std::size_t left = doors.size();
    Clock::time_point start = Clock::now();
    for (std::size_t i = 0; i < doors.size(); ++i) {
      marks[i] = doors[i].received().size();
      Type(doors[i], letter ? "a" : "\b");
    }
    Clock::time_point until = start + std::chrono::seconds(10);
    while (left > 0 && Clock::now() < until) {
      for (std::size_t i = 0; i < doors.size(); ++i) fds[i] = {doors[i].master, static_cast<short>(echoed[i] ? 0 : POLLIN), 0};
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      Clock::time_point now = Clock::now();
      for (std::size_t i = 0; i < doors.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        ReadSome(doors[i], 0);
        if (doors[i].received().find(echo, marks[i]) == std::string::npos) continue;
        echoed[i] = true;
        --left;
        latencies.push_back(Seconds(now - start) * 1000);
      }
    }
  }
  double after = 0;
  for (Door& door : doors) after += CpuSeconds(door.pid);
  HangUp(doors);
  std::size_t keys = static_cast<std::size_t>(count) * kLoadKeysPerDoor;
  if (latencies.size() < keys) {
    Row(label, -1, std::to_string(keys - latencies.size()) + " echoes missing");
    if (latencies.empty()) return;
  }
  std::sort(latencies.begin(), latencies.end());
  Row(label + ": echo median", latencies[latencies.size() / 2], "ms");
  Row("  99th percentile (aim < 50 at 1000)", latencies[latencies.size() * 99 / 100], "ms");
  Row("  the doors' CPU per key", (after - before) / static_cast<double>(keys) * 1000, "ms");
}

void StartUp(const std::string& root) {
  std::string dir = root + "/start";
  LayOutNode(dir);
  std::vector<double> times;
  for (int i = 0; i < kStartRuns; ++i) {
    Clock::time_point start = Clock::now();
    Door door = Launch(dir);
    bool first = WaitFor(door, "\f", 0, 10);
    double elapsed = Seconds(Clock::now() - start) * 1000;
    if (first) times.push_back(elapsed);
    door.process.reset();  // killed at once
  }
  if (times.empty()) {
    Row("start-up", -1, "no menu");
    return;
  }
  std::sort(times.begin(), times.end());
  Row("start-up to the main menu's first byte, median (aim < 20)", times[times.size() / 2], "ms");
  Row("  fastest", times.front(), "ms");
}

// A flood of one key as fast as the line takes it, the door's output read
// all the while; then the door is let finish what it took. The door's CPU
// (all threads) over the flood, and the time from the first byte to the
// door going quiet.
struct FloodFigures {
  bool ok = false;
  double cpu = 0, wall = 0;
};

FloodFigures Flood(Door& door, char key, std::size_t length) {
  FloodFigures figures;
  const std::string chunk(4096, key);
  double cpuBefore = CpuSeconds(door.pid);
  Clock::time_point start = Clock::now();
  Clock::time_point giveUp = start + std::chrono::seconds(120);
  std::size_t sent = 0;
  while (sent < length && Clock::now() < giveUp) {
    pollfd p{door.master, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    if (p.revents & POLLIN) ReadSome(door, 0);
    if (p.revents & POLLOUT) {
      ssize_t n = ::write(door.master, chunk.data(), std::min(chunk.size(), length - sent));
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
  if (sent < length) return figures;
  // Quiet: the door used no CPU for 100 ms while its output was read.
  double last = CpuSeconds(door.pid);
  Clock::time_point quietSince = Clock::now();
  while (Clock::now() < giveUp) {
    ReadSome(door, 100);
    double now = CpuSeconds(door.pid);
    if (now - last > 0.001) {
      last = now;
      quietSince = Clock::now();
    } else if (Seconds(Clock::now() - quietSince) >= 0.1) {
      break;
    }
  }
  figures.cpu = last - cpuBefore;
  figures.wall = Seconds(quietSince - start);
  figures.ok = true;
  return figures;
}

// Where each flood is sent: the keys that lead there from the main menu,
// the text that shows the door is there, and the key flooded.
struct FloodSpot {
  const char* name;
  const char* keys;
  const char* arrived;
  char key;
  std::size_t lengths[2];
};

void KeyFloods(const std::string& root) {
  const FloodSpot spots[] = {
      {"ignored key (x) at the main menu", "", kMenuEnd, 'x', {1u << 20, 4u << 20}},
      {"+ at the main menu", "", kMenuEnd, '+', {64u << 10, 256u << 10}},
      {"Enter at the list's More prompt", "\r\r", "ontinous? ", '\r', {16u << 10, 64u << 10}},
      {"characters into a full field (40 places)",
       "\b2\r", "What is your name?", 'a', {1u << 20, 4u << 20}},
  };
  for (const FloodSpot& spot : spots) {
    for (std::size_t length : spot.lengths) {
      std::string dir = root + "/flood";
      LayOutNode(dir);
      std::vector<Door> doors = LaunchOne(dir);
      Door& door = doors[0];
      bool ok = WaitFor(door, kMenuEnd);
      std::size_t mark = door.received().size();
      if (ok && *spot.keys) {
        Type(door, spot.keys);
        ok = WaitFor(door, spot.arrived, mark);
      }
      if (ok && spot.key == 'a') {
        Type(door, std::string(40, 'a'));
        ok = WaitFor(door, std::string(40, 'a'), mark);
      }
      Drain(doors, 0.3);
      FloodFigures figures = ok ? Flood(door, spot.key, length) : FloodFigures{};
      std::string name = std::string("flood: ") + spot.name + ", " + std::to_string(length >> 10) + " kB";
      if (!figures.ok) {
        Row(name, -1, "did not get there or stalled");
      } else {
        Row(name + ": door CPU", figures.cpu, "s");
        Row("  over the flood's " + std::to_string(figures.wall).substr(0, 5) + " s (aim < 10)",
            figures.wall > 0 ? 100 * figures.cpu / figures.wall : 0, "% of a core");
        Row("  per byte sent", figures.cpu / static_cast<double>(length) * 1e6, "us");
      }
      HangUp(doors);
      std::error_code ignored;
      fs::remove_all(dir, ignored);
    }
  }
}

// A telnet caller whose terminal never answers the door's question (where
// its cursor stands, to tell a UTF-8 terminal) and who floods one ignored
// key from the question on, for kProbeFloodSeconds, the door's output read
// all the while; then kAfterFloodSeconds of quiet. The door's CPU during
// and after the flood, and its resident memory before and after.
void ProbeFlood(const std::string& root) {
  std::string dir = root + "/probe";
  LayOutNode(dir);
  std::vector<Door> doors = LaunchOne(dir, /*telnet=*/true);
  Door& door = doors[0];
  const char* name = "flood from an unanswered charset question (telnet, auto)";
  if (door.pid <= 0 || !WaitFor(door, "\x1b[6n")) {
    Row(name, -1, "no question asked");
    HangUp(doors);
    return;
  }
  double rssBefore = StatusKb(door.pid, "VmRSS");
  const std::string chunk(4096, 'x');
  double cpuBefore = CpuSeconds(door.pid);
  Clock::time_point start = Clock::now();
  Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kProbeFloodSeconds));
  std::size_t sent = 0;
  while (Clock::now() < end) {
    pollfd p{door.master, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    if (p.revents & POLLIN) ReadSome(door, 0);
    if (p.revents & POLLOUT) {
      ssize_t n = ::send(door.master, chunk.data(), chunk.size(), MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }
  double during = CpuSeconds(door.pid) - cpuBefore;
  double floodWall = Seconds(Clock::now() - start);
  double cpuAfterFlood = CpuSeconds(door.pid);
  Clock::time_point quietStart = Clock::now();
  Drain(doors, kAfterFloodSeconds);
  double after = CpuSeconds(door.pid) - cpuAfterFlood;
  double quietWall = Seconds(Clock::now() - quietStart);
  double rssAfter = StatusKb(door.pid, "VmRSS");
  bool menu = door.received().find(kMenuEnd) != std::string::npos;
  Row(std::string(name) + ": sent", sent / 1e6, "MB");
  Row("  door's CPU during the 20 s flood (aim < 10)", 100 * during / floodWall, "% of a core");
  Row("  door's CPU in the 10 s after it (aim < 1)", 100 * after / quietWall, "% of a core");
  Row("  resident memory before the flood", rssBefore, "kB");
  Row("  resident memory after it (aim: as before)", rssAfter, "kB");
  if (!menu) Row("  the main menu", -1, "never shown");
  HangUp(doors);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

// With no arguments every part runs; otherwise only the parts named:
// start, echo, load, cheat, idle, many, flood, probe.
int main(int argc, char** argv) {
  char templ[] = "/tmp/hintora-bench-XXXXXX";
  const char* made = ::mkdtemp(templ);
  if (!made) return 0;
  std::string root = made;
  ::signal(SIGPIPE, SIG_IGN);
  auto wanted = [&](const char* part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], part) == 0) return true;
    return false;
  };
  if (wanted("start")) StartUp(root);
  if (wanted("echo")) KeyEcho(root);
  if (wanted("load")) LoadEcho(root);
  if (wanted("cheat")) BigCheat(root);
  if (wanted("idle")) IdleCpu(root);
  if (wanted("many")) ManyDoors(root);
  if (wanted("flood")) KeyFloods(root);
  if (wanted("probe")) ProbeFlood(root);
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}
