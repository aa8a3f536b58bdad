#include "driver/platform/lines/rlogin_line.h"

#include <fcntl.h>
#include <poll.h>
#include <arpa/inet.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "driver/platform/linux_platform.h"
#include "driver/platform/lines/rlogin_members.h"

namespace {

// The most a members file may hold: far more than any door server's
// friends, and never a reason to read a wrong file whole.
constexpr off_t kMostMembersBytes = 1 << 20;
constexpr int kReadChunk = 4096;

std::optional<LineCaller> visitCaller;
// The hand-over is read once: the emulation may ask a line that did not
// open to open again, and the answer must stay the first one.
std::optional<std::string> firstFailure;

double SteadySeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string MembersPath() {
  const char* path = std::getenv(kMembersVariable);
  return path && *path ? path : kDefaultMembersFile;
}

// The members file's text, or false with the reason: it holds every
// member's secret, so one that others may read or write is not used.
bool ReadMembersFile(const std::string& path, std::string& text, std::string& failure) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    failure = "the members file " + path + " cannot be read: " + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool fine = ::fstat(fd, &st) == 0;
  if (fine && !S_ISREG(st.st_mode)) failure = "the members file " + path + " is not a regular file";
  else if (fine && (st.st_mode & (S_IROTH | S_IWOTH)))
    failure = "the members file " + path + " is open to others (mode " +
              std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
              std::to_string(st.st_mode & 7) + "); make it 0640 or 0600";
  else if (fine && st.st_size > kMostMembersBytes) failure = "the members file " + path + " is too large";
  if (fine && failure.empty()) {
    char buffer[kReadChunk];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= static_cast<std::size_t>(kMostMembersBytes))
      text.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) failure = "the members file " + path + " cannot be read: " + std::strerror(errno);
  } else if (!fine) {
    failure = "the members file " + path + " cannot be read: " + std::strerror(errno);
  }
  ::close(fd);
  return failure.empty();
}

// Reads until the hand-over is done or refused, or the line goes; the
// caller's bytes that came after it in `early`. False when the line went.
bool ReadHandover(int socket, RloginHandover& handover, std::string& early) {
  uint8_t buffer[256];
  for (;;) {
    double now = SteadySeconds();
    if (handover.Check(now) != RloginHandover::State::kReading) return true;
    pollfd wait{socket, POLLIN, 0};
    int timeout = static_cast<int>(std::ceil(handover.SecondsLeft(now) * 1000));
    int ready = ::poll(&wait, 1, timeout);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    if (n < 0) continue;
    std::size_t taken = handover.Feed(buffer, static_cast<std::size_t>(n), SteadySeconds());
    if (handover.state() == RloginHandover::State::kDone)
      early.assign(reinterpret_cast<const char*>(buffer) + taken, static_cast<std::size_t>(n) - taken);
  }
}

bool PeerAddress(int socket, RloginAddress& peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof text);
  else
    return false;
  return RloginAddress::Parse(text, peer);
}

// One of the member's slots, held while the descriptor is open; -1 when
// every one is held, with the reason in `failure` when a slot could not
// be tried at all.
int TakeSlot(const RloginMember& member, std::string& failure) {
  for (int slot = 1; slot <= member.callers; ++slot) {
    std::string name = "rlogin-" + member.tag + "." + std::to_string(slot) + ".lock";
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
      failure = name + ": " + std::strerror(errno);
      return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    ::close(fd);
  }
  return -1;
}

// The member's word for the caller's character set, from the terminal field
// ("utf8/38400"); "" for any other terminal, which is asked.
std::string CharsetWord(const std::string& terminal) {
  std::string word = terminal.substr(0, terminal.find('/'));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "utf8" || word == "utf-8") return "utf8";
  if (word == "cp437") return "cp437";
  return "";
}

// Tells the caller and fails the open. The caller was told, so the start
// mark goes: the wrapper adds nothing of its own.
std::unique_ptr<CallerLine> Refuse(int socket, const RloginAddress* peer, const std::string& reason,
                                   std::string& failure) {
  std::string line = "Call refused by the door server: " + reason + ".\r\n";
  ::send(socket, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  RemoveStartMark();
  failure = "rlogin call from " + (peer ? peer->Text() : std::string("an unknown address")) + " refused: " + reason;
  return nullptr;
}

}  // namespace

RloginLine::RloginLine(int socket, int slotLock, const std::string& early)
    : DescriptorLine(socket, socket, false), slotLock_(slotLock) {
  filter_.Filter(reinterpret_cast<const uint8_t*>(early.data()), early.size(), early_);
}

RloginLine::~RloginLine() {
  if (slotLock_ >= 0) ::close(slotLock_);
}

// Filtering never makes more bytes than it reads, so the keys fit in `room`.
int RloginLine::Read(uint8_t* into, int room) {
  if (room <= 0) return 0;
  if (!early_.empty()) {
    int n = static_cast<int>(early_.size()) < room ? static_cast<int>(early_.size()) : room;
    std::memcpy(into, early_.data(), static_cast<std::size_t>(n));
    early_.erase(0, static_cast<std::size_t>(n));
    return n;
  }
  uint8_t raw[kReadChunk];
  int n = ReadBytes(raw, room < kReadChunk ? room : kReadChunk);
  if (n <= 0) return n;
  std::string keys;
  filter_.Filter(raw, static_cast<std::size_t>(n), keys);
  std::memcpy(into, keys.data(), keys.size());
  return static_cast<int>(keys.size());
}

namespace {

std::unique_ptr<CallerLine> ReadAndDecide(int socket, std::string& failure) {
  RloginHandover handover(SteadySeconds());
  std::string text;
  if (!ReadMembersFile(MembersPath(), text, failure)) return nullptr;
  RloginMembers members = ReadRloginMembers(text);
  for (const std::string& problem : members.problems)
    TellSysopOutsideTheCall("the members file " + MembersPath() + ", " + problem + " (left out)",
                            SysopNotice::kWarning);

  std::string early;
  if (!ReadHandover(socket, handover, early)) {
    // Nobody is left to tell (a port scanner, a BBS that gave up): the
    // wrapper need not try.
    RemoveStartMark();
    failure = "the rlogin caller hung up during the hand-over";
    return nullptr;
  }
  RloginAddress peer;
  bool known = PeerAddress(socket, peer);
  if (!known) return Refuse(socket, nullptr, "the line has no network address", failure);
  RloginCaller caller = DecideRloginCaller(members, peer, handover);
  if (!caller.member) return Refuse(socket, &peer, caller.refusal, failure);

  std::string slotFault;
  int slot = TakeSlot(*caller.member, slotFault);
  if (slot < 0) {
    if (!slotFault.empty()) {
      failure = "no slot lock for member " + caller.member->tag + ": " + slotFault;
      return nullptr;
    }
    return Refuse(socket, &peer,
                  "all " + std::to_string(caller.member->callers) + " of " + caller.member->tag +
                      "'s callers are on",
                  failure);
  }

  LineCaller named;
  named.handle = caller.handle.substr(0, LineCaller::kMostHandleColumns);
  named.memberTag = caller.member->tag;
  named.boardName = caller.member->boardName;
  named.minutes = caller.member->minutes;
  named.charset = CharsetWord(handover.terminal());
  // The hand-over is taken: the one NUL starts the visit.
  const char start = '\0';
  if (::send(socket, &start, 1, MSG_NOSIGNAL) != 1) {
    ::close(slot);
    failure = "the rlogin caller hung up during the hand-over";
    return nullptr;
  }
  visitCaller = named;
  return std::make_unique<RloginLine>(socket, slot, early);
}

}  // namespace

std::unique_ptr<CallerLine> OpenRloginLine(int socket, std::string& failure) {
  if (firstFailure) {
    failure = *firstFailure;
    return nullptr;
  }
  if (visitCaller) {
    failure = "the rlogin line was opened once already";
    return nullptr;
  }
  std::unique_ptr<CallerLine> line = ReadAndDecide(socket, failure);
  if (!line) firstFailure = failure;
  return line;
}

std::optional<LineCaller> RloginCallerOfVisit() { return visitCaller; }
