// The service thread: woken by the caller's line (bytes to read, room to
// write) or by the door (WakeService), it reads the line into the receive
// FIFO within its read credit, writes what waits, and lets the IRQ entry
// run as it lets go of the lock. Started with the first line, stopped by
// Stop (tests and benchmarks) together with the tick.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "driver/platform/uart/emulated_uart.h"
#include "driver/platform/uart/uart_service_testing.h"

namespace {

// The fault seam's signal (uart_service_testing.h); 0, as the door runs.
int faultSignalUnderLineLock = 0;

}  // namespace

void RaiseSignalUnderLineLockForTests(int signal) { faultSignalUnderLineLock = signal; }

namespace uart_emulation {

namespace {

// The caller's bytes are read at most this fast, in bursts of up to
// kInputCapacity: far beyond any modem, person or paste, so no caller ever
// meets it; a caller who floods the line waits in the kernel's buffers
// instead of costing the door a core (what the door cannot hold, its
// receive ring drops, as a UART's does).
constexpr double kInputBytesPerSecond = 256 * 1024;
// Once the credit has run out, the line is read again when this much more
// is allowed: a flood is read in a few hundred reads a second.
constexpr double kInputCreditToRead = 1024;

}  // namespace

void LinuxUart::WakeService() {
  // One wake is enough until the service thread has taken it.
  if (serviceWake_ < 0 || serviceWakePending_.exchange(true)) return;
  uint64_t one = 1;
  (void)!::write(serviceWake_, &one, sizeof one);
}

void LinuxUart::StartThreads() {
  std::lock_guard<std::mutex> lock(tickMutex_);
  if (threadsRunning_) return;
  stopping_ = false;
  serviceWake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  serviceWakePending_ = false;
  signalUnderLock_ = faultSignalUnderLineLock;
  threadsRunning_ = true;
  service_ = std::thread([this] { ServiceLoop(); });
  tick_ = std::thread([this] { TickLoop(); });
}

void LinuxUart::ServiceLoop() {
  isLineThread = true;
  pollfd fds[1 + 2 * kLineCount];
  Line* owner[1 + 2 * kLineCount];
  while (!stopping_) {
    int count = 0;
    fds[count++] = {serviceWake_, POLLIN, 0};
    int timeout = -1;
    Line* overdue = nullptr;
    {
      TakeMutex();
      for (Line& line : lines_) {
        line.pollingInput = line.pollingOutput = false;
        if (!line.present || !line.inUse || line.carrierLost) continue;
        if (!WatchBacklog(line, timeout)) overdue = &line;
        if (!line.backlogged && (line.inputEnd < kInputCapacity || line.inputStart > 0) &&
            InputCredit(line, timeout)) {
          owner[count] = &line;
          fds[count++] = {line.port->ReadDescriptor(), POLLIN, 0};
          line.pollingInput = true;
        }
        if (Unsent(line)) {
          owner[count] = &line;
          fds[count++] = {line.port->WriteDescriptor(), POLLOUT, 0};
          line.pollingOutput = true;
        }
      }
      if (signalUnderLock_ > 0 && count > 1) ::raise(std::exchange(signalUnderLock_, 0));
      ReleaseMutex();
    }
    if (overdue) {
      Lock();
      LoseCarrier(*overdue);
      Unlock();
      continue;
    }
    int ready = ::poll(fds, count, timeout);
    if (stopping_) break;
    if (ready <= 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t drained;
      (void)!::read(serviceWake_, &drained, sizeof drained);
      // Taken before the lines are looked at: a later wake is not lost.
      serviceWakePending_ = false;
    }
    Lock();
    for (int i = 1; i < count; ++i) {
      Line& line = *owner[i];
      if (!fds[i].revents || !line.inUse || line.carrierLost) continue;
      if (fds[i].events == POLLIN) ReadInput(line);
      else Flush(line);
    }
    Unlock();
  }
}

// A line just opened may read one burst at once; its credit counts from
// now, not from the steady clock's start (which would hand a line opened
// after hours of uptime a credit no int holds).
void LinuxUart::StartInputCredit(Line& line) {
  line.inputCredit = kInputCapacity;
  line.creditAt = std::chrono::steady_clock::now();
}

// Brings the line's read credit up to now; true when it may be read, else
// the wait ends when it may. The credit never exceeds one burst: a line
// left idle banks nothing for a flood that follows.
bool LinuxUart::InputCredit(Line& line, int& timeout) {
  auto now = std::chrono::steady_clock::now();
  double gained = std::chrono::duration<double>(now - line.creditAt).count() * kInputBytesPerSecond;
  line.creditAt = now;
  line.inputCredit = std::min<double>(kInputCapacity, line.inputCredit + gained);
  if (line.inputCredit >= kInputCreditToRead || line.inputCredit >= kInputCapacity) return true;
  int wait = static_cast<int>(std::ceil((kInputCreditToRead - line.inputCredit) / kInputBytesPerSecond * 1000));
  if (wait < 1) wait = 1;
  if (timeout < 0 || wait < timeout) timeout = wait;
  return false;
}

void LinuxUart::ReadInput(Line& line) {
  if (line.inputEnd == kInputCapacity && line.inputStart > 0) {
    std::memmove(line.input, line.input + line.inputStart, line.inputEnd - line.inputStart);
    line.inputEnd -= line.inputStart;
    line.inputStart = 0;
  }
  int room = kInputCapacity - line.inputEnd;
  if (line.inputCredit < room) room = static_cast<int>(line.inputCredit);
  if (room <= 0) return;
  int n = line.port->Read(line.input + line.inputEnd, room);
  if (n > 0) {
    line.inputEnd += n;
    line.inputCredit -= n;
    line.interruptRequest = true;
  } else if (n < 0) {
    LoseCarrier(line);  // end of file or hang-up
  }
}

void LinuxUart::Stop() {
  if (threadsRunning_) {
    {
      std::lock_guard<std::mutex> lock(tickMutex_);
      stopping_ = true;
    }
    tickStop_.notify_all();
    WakeService();
    service_.join();
    tick_.join();
    threadsRunning_ = false;
    ::close(serviceWake_);
    serviceWake_ = -1;
  }
  TakeMutex();
  for (Line& line : lines_) {
    if (line.inUse) GiveBack(line);
    line = Line{};  // closes what the door opened itself
  }
  AttachBuffers();
  picMask_[0] = 0xB8;
  picMask_[1] = 0xFF;
  for (auto& vector : vectors_) vector.store(nullptr);
  ReleaseMutex();
}
}  // namespace uart_emulation
