#include "driver/platform/lines/telnet_line.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kReadChunk = 4096;

bool NegotiationWanted() {
  const char* mode = std::getenv("HINTORA_TELNET");
  return mode && std::strcmp(mode, "negotiate") == 0;
}

}  // namespace

TelnetLine::TelnetLine(int socket) : DescriptorLine(socket, socket, false), offerPending_(NegotiationWanted()) {}

// Decoding never makes more bytes than it reads, so the keys fit in `room`.
int TelnetLine::Read(uint8_t* into, int room) {
  uint8_t raw[kReadChunk];
  int n = ReadBytes(raw, room < kReadChunk ? room : kReadChunk);
  if (n <= 0) return n;
  std::string keys;
  stream_.Decode(raw, static_cast<std::size_t>(n), keys);
  if (!SendPending()) return -1;
  std::memcpy(into, keys.data(), keys.size());
  return static_cast<int>(keys.size());
}

// The door's bytes are taken whole once nothing older waits; what the
// socket does not take at once waits here and holds back the next ones.
int TelnetLine::Write(const uint8_t* bytes, int length) {
  if (!SendPending()) return -1;
  if (!pending_.empty() || length <= 0) return 0;
  if (offerPending_) {
    offerPending_ = false;
    stream_.OfferCharacterMode();
    pending_.swap(stream_.replies());
  }
  stream_.Encode(bytes, static_cast<std::size_t>(length), pending_);
  return SendPending() ? length : -1;
}

bool TelnetLine::SendPending() {
  while (true) {
    if (pending_.empty()) {
      if (stream_.replies().empty()) return true;
      pending_.swap(stream_.replies());
    }
    int n = DescriptorLine::Write(reinterpret_cast<const uint8_t*>(pending_.data()), static_cast<int>(pending_.size()));
    if (n < 0) return false;
    if (n == 0) return true;
    pending_.erase(0, static_cast<std::size_t>(n));
  }
}

// What came before the door is decoded, so the caller's option requests
// are still answered; only the keys are thrown away.
void TelnetLine::DiscardWaiting() {
  uint8_t scrap[kReadChunk];
  for (int thrown = 0; thrown < (1 << 16);) {
    int n = ReadBytes(scrap, sizeof scrap);
    if (n <= 0) break;
    std::string keys;
    stream_.Decode(scrap, static_cast<std::size_t>(n), keys);
    thrown += n;
  }
  SendPending();
}
