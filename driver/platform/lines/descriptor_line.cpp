#include "driver/platform/lines/descriptor_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How much a line may hold before the door started that opening throws
// away; a caller who floods it meanwhile is not waited out.
constexpr int kMostDiscarded = 1 << 16;

bool IsSocket(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

bool SameTerminal(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && sa.st_rdev == sb.st_rdev;
}

DescriptorLine::DescriptorLine(int in, int out, bool owned)
    : in_(in), out_(out), owned_(owned), kind_(DescriptorKind(in)),
      terminal_(kind_ == LineKind::kTerminal || kind_ == LineKind::kLoginTerminal), inSocket_(IsSocket(in)),
      outSocket_(IsSocket(out)) {}

DescriptorLine::~DescriptorLine() {
  if (!owned_) return;
  ::close(in_);
  if (out_ != in_) ::close(out_);
}

// A socket is read and written with MSG_DONTWAIT and keeps its flags, so
// the BBS's socket is untouched even if the door is killed. Other
// descriptors are made non-blocking, and terminals raw, while the door
// holds them.
void DescriptorLine::TakeOver() {
  int fds[2] = {in_, out_};
  int count = in_ == out_ ? 1 : 2;
  savedCount_ = 0;
  for (int i = 0; i < count; ++i) {
    Saved& saved = saved_[savedCount_++];
    saved = Saved{};
    saved.fd = fds[i];
    bool socket = i == 0 ? inSocket_ : outSocket_;
    if (!owned_ && !socket) saved.flags = ::fcntl(saved.fd, F_GETFL);
    bool sameAsInput = i == 1 && ::isatty(fds[0]) && SameTerminal(fds[0], saved.fd);
    if (!sameAsInput && ::isatty(saved.fd) && ::tcgetattr(saved.fd, &saved.settings) == 0) saved.hasTermios = true;
  }
  for (int i = 0; i < savedCount_; ++i) {
    Saved& saved = saved_[i];
    if (saved.flags >= 0 && !(saved.flags & O_NONBLOCK)) ::fcntl(saved.fd, F_SETFL, saved.flags | O_NONBLOCK);
    if (saved.hasTermios) {
      termios raw = saved.settings;
      ::cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(saved.fd, TCSANOW, &raw);
    }
  }
  DiscardWaiting();
}

void DescriptorLine::HandBack() {
  for (int i = savedCount_ - 1; i >= 0; --i) {
    const Saved& saved = saved_[i];
    if (saved.hasTermios) ::tcsetattr(saved.fd, TCSANOW, &saved.settings);
    if (saved.flags >= 0) ::fcntl(saved.fd, F_SETFL, saved.flags);
  }
  savedCount_ = 0;
}

void DescriptorLine::DiscardWaiting() {
  if (terminal_) {
    ::tcflush(in_, TCIFLUSH);
    return;
  }
  uint8_t scrap[4096];
  for (int thrown = 0; thrown < kMostDiscarded;) {
    int n = ReadBytes(scrap, sizeof scrap);
    if (n <= 0) break;
    thrown += n;
  }
}

int DescriptorLine::ReadBytes(uint8_t* into, int room) {
  if (room <= 0) return 0;
  ssize_t n = inSocket_ ? ::recv(in_, into, room, MSG_DONTWAIT) : ::read(in_, into, room);
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && WouldBlock(errno)) return 0;
  return -1;  // end of file, reset, hang-up
}

int DescriptorLine::Read(uint8_t* into, int room) { return ReadBytes(into, room); }

int DescriptorLine::Write(const uint8_t* bytes, int length) {
  if (length <= 0) return 0;
  ssize_t n = outSocket_ ? ::send(out_, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(out_, bytes, length);
  if (n >= 0) return static_cast<int>(n);
  if (WouldBlock(errno)) return 0;
  return -1;  // broken pipe, reset
}
