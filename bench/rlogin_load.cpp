// The rlogin door server under load: N member BBSes' callers at once, as
// the door server runs them (systemd-socket-activate --accept in place of
// hintora-rlogin.socket, the node script in its --rlogin mode, the real
// door), from three members on three loopback addresses. Each caller takes
// the survey with answers of its own and leaves. Prints how long the
// visits took and how many surveys were filed once, whole, under the right
// member's BBS and the caller's handle; rows "name<TAB>figure<TAB>unit",
// never fails (a wrong count is a figure to read, not a failed run).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCallersPerMember = 4;
constexpr double kVisitTimeout = 180;

struct Member {
  const char* tag;
  const char* secret;
  const char* address;
  const char* board;
};

constexpr Member kMembers[] = {
    {"ACME", "acme-secret-0001", "127.0.0.1", "Acme Systems BBS"},
    {"ZED", "zed-secret-00002", "127.0.0.2", "The Zed Zone"},
    {"ORB", "orb-secret-00003", "127.0.0.3", "Orbital Data Exchange"},
};

const char* const kQuestions[12] = {"What is your name?", "Line 1/2:", "Line 2/2:", "city, state, & zip",
                                    "How old are you?", "28.8k modem?", "buy in a month?", "FAVORITE game",
                                    "LEAST FAVORITE game", "Line 1 of 3", "Line 2 of 3", "Line 3 of 3"};

void Row(const std::string& name, double figure, const std::string& unit) {
  std::printf("%s\t%.2f\t%s\n", name.c_str(), figure, unit.c_str());
}

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// A connection from `from` (a loopback address of its own for each
// member) to the server; -1 when none is made.
int ConnectFrom(const char* from, int port) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{}, server{};
    local.sin_family = server.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    server.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0)
      return fd;
    ::close(fd);
    ::usleep(20000);
  }
  return -1;
}

// One caller's visit, step by step: what it waits for and then types.
struct Visit {
  const Member* member;
  std::string handle;
  int fd = -1;
  std::vector<std::pair<std::string, std::string>> steps;
  std::size_t step = 0, from = 0;
  std::string got;
  bool done = false;
  // The answer last typed, until its echo comes back: when it was sent,
  // and where in the caller's bytes its echo may start.
  std::string echo;
  std::size_t echoFrom = 0;
  Clock::time_point sentAt;
};

std::vector<std::pair<std::string, std::string>> Steps(const std::string& handle, int visit) {
  std::vector<std::pair<std::string, std::string>> steps = {{"Quit back to the BBS", "+\r"}};
  for (int i = 0; i < 12; ++i)
    steps.push_back({kQuestions[i], i == 0 ? handle + "\r" : "v" + std::to_string(visit) + "q" + std::to_string(i) + "\r"});
  steps.push_back({"Press ENTER to continue", "\r"});
  steps.push_back({"Quit back to the BBS", "++\r"});
  return steps;
}

void Send(int fd, const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  int perMember = argc > 1 ? std::atoi(argv[1]) : kCallersPerMember;
  char scratch[] = "/tmp/hintora-rlogin-load-XXXXXX";
  if (!::mkdtemp(scratch)) return 0;
  std::string base = scratch;
  fs::create_directories(base + "/netmail");
  for (const char* name : {"game1.dat", "game2.dat", "door32.cfg"})
    fs::copy_file(std::string(HINTORA_EXAMPLES) + "/" + name, base + "/" + name);
  std::string members;
  for (const Member& m : kMembers)
    members += std::string(m.tag) + " " + m.secret + " 60 " + std::to_string(perMember) + " " + m.address + " " +
               m.board + "\n";
  Write(base + "/members", members);
  ::chmod((base + "/members").c_str(), 0600);

  int port = FreePort();
  pid_t server = ::fork();
  if (server == 0) {
    ::setpgid(0, 0);
    std::string listen = "--listen=127.0.0.1:" + std::to_string(port);
    std::string env = "HINTORA_MEMBERS=" + base + "/members";
    std::string node = std::string(HINTORA_EXAMPLES) + "/hintora-node";
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::execlp("systemd-socket-activate", "systemd-socket-activate", listen.c_str(), "--accept", "--inetd", "-E",
             env.c_str(), node.c_str(), "--rlogin", HINTORA_BINARY, base.c_str(), "door32.cfg",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }

  std::vector<Visit> visits;
  int number = 0;
  for (const Member& m : kMembers)
    for (int k = 1; k <= perMember; ++k) {
      Visit visit;
      visit.member = &m;
      visit.handle = "Caller " + std::to_string(++number);
      visit.steps = Steps(visit.handle, number);
      visits.push_back(std::move(visit));
    }
  auto start = Clock::now();
  for (Visit& visit : visits) {
    visit.fd = ConnectFrom(visit.member->address, port);
    // Half the members put their tag on the handle, as some BBS packages do.
    std::string handle = (&visit - &visits[0]) % 2 ? "[" + std::string(visit.member->tag) + "]" + visit.handle
                                                   : visit.handle;
    std::string nul(1, '\0');
    if (visit.fd >= 0) Send(visit.fd, nul + handle + nul + visit.member->secret + nul + "ansi/38400" + nul);
  }
  std::vector<double> echoes;  // milliseconds from an answer typed to its echo
  std::size_t left = visits.size();
  while (left > 0 && std::chrono::duration<double>(Clock::now() - start).count() < kVisitTimeout) {
    std::vector<pollfd> waits;
    for (Visit& visit : visits)
      if (!visit.done && visit.fd >= 0) waits.push_back({visit.fd, POLLIN, 0});
    if (waits.empty()) break;
    ::poll(waits.data(), waits.size(), 100);
    for (Visit& visit : visits) {
      if (visit.done || visit.fd < 0) continue;
      char buffer[65536];
      ssize_t n;
      while ((n = ::recv(visit.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) visit.got.append(buffer, n);
      if (n == 0) {
        visit.done = true;
        --left;
        continue;
      }
      if (!visit.echo.empty() && visit.got.find(visit.echo, visit.echoFrom) != std::string::npos) {
        echoes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - visit.sentAt).count());
        visit.echo.clear();
      }
      while (visit.step < visit.steps.size() && visit.got.find(visit.steps[visit.step].first, visit.from) != std::string::npos) {
        visit.from = visit.got.size();
        const std::string& answer = visit.steps[visit.step].second;
        Send(visit.fd, answer);
        // A survey answer is echoed as the caller types it; the menus' keys
        // are not.
        if (answer.size() > 2 && answer[0] != '+') {
          visit.echo = answer.substr(0, answer.size() - 1);
          visit.echoFrom = visit.from;
          visit.sentAt = Clock::now();
        }
        ++visit.step;
      }
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (Visit& visit : visits)
    if (visit.fd >= 0) ::close(visit.fd);
  ::kill(-server, SIGTERM);
  ::waitpid(server, nullptr, 0);

  // Every survey once, whole, under its member's BBS and its caller.
  std::vector<std::string> filed;
  for (const auto& entry : fs::directory_iterator(base + "/netmail")) filed.push_back(Read(entry.path()));
  int right = 0, ended = 0;
  number = 0;
  for (const Visit& visit : visits) {
    ++number;
    if (visit.done && visit.step == visit.steps.size()) ++ended;
    int found = 0;
    bool whole = false;
    for (const std::string& text : filed) {
      if (text.find("User: " + visit.handle + " BBS: " + visit.member->board + " HntDr:") == std::string::npos)
        continue;
      ++found;
      // The caller's name, its first answer and its last, each on its
      // line: the message was written to its end (short fields keep only
      // the start of an answer).
      std::string own = "v" + std::to_string(number) + "q";
      whole = text.find("Name: " + visit.handle + "\r") != std::string::npos &&
              text.find("Adr1: " + own + "1\r") != std::string::npos &&
              text.find("Com3: " + own + "11\r") != std::string::npos;
    }
    if (found == 1 && whole) ++right;
  }
  std::string log = Read(base + "/hintora.log");
  std::size_t refused = 0;
  for (std::size_t at = log.find("refused"); at != std::string::npos; at = log.find("refused", at + 1)) ++refused;
  std::string n = std::to_string(visits.size());
  Row("rlogin: " + n + " visits at once from 3 members, all ended", ended, "visits");
  Row("rlogin: " + n + " visits at once, wall time", seconds, "s");
  Row("rlogin: surveys filed once, whole, right member and handle", right, "of " + n);
  Row("rlogin: surveys filed in all", static_cast<double>(filed.size()), "messages");
  Row("rlogin: calls refused in the log", static_cast<double>(refused), "calls");
  std::sort(echoes.begin(), echoes.end());
  auto at = [&](double share) { return echoes.empty() ? 0.0 : echoes[static_cast<std::size_t>(share * (echoes.size() - 1))]; };
  Row("rlogin: a survey answer's echo, p50", at(0.5), "ms");
  Row("rlogin: a survey answer's echo, p99", at(0.99), "ms");
  Row("rlogin: a survey answer's echo, max", echoes.empty() ? 0.0 : echoes.back(), "ms");
  if (!std::getenv("HINTORA_BENCH_KEEP")) fs::remove_all(base);
  return 0;
}
