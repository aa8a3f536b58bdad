// A caller's line on an inherited socket that speaks telnet (a DOOR32.SYS
// socket, `telnet:N`): the caller's commands are taken out and answered,
// the door's 255 doubled. Carrier is the connection itself. The socket is
// the BBS's: never closed or shut down, its flags never changed.
//
// The BBS has usually negotiated already, so the line only answers. With
// HINTORA_TELNET=negotiate (nobody negotiated: `make serve`) it offers
// character mode with echo left to the door, just before the door's first
// bytes, so a start that fails sends nothing at all.
//
// The caller decides how many answers the line owes (each option request,
// each "are you there"), and may never read them: once kOwnBacklogLimit
// bytes of answers wait behind what the socket would not take, the line is
// backlogged and reads nothing more until some has gone, so the door never
// grows for a caller who floods requests.
#pragma once

#include <cstddef>
#include <string>

#include "driver/platform/lines/descriptor_line.h"
#include "driver/platform/lines/telnet_stream.h"

class TelnetLine : public DescriptorLine {
 public:
  static constexpr std::size_t kOwnBacklogLimit = 4096;

  explicit TelnetLine(int socket);

  int Read(uint8_t* into, int room) override;
  int Write(const uint8_t* bytes, int length) override;
  bool HasOwnOutput() const override { return !pending_.empty() || !stream_.replies().empty(); }
  bool Backlogged() const override { return stream_.replies().size() >= kOwnBacklogLimit; }
  bool SpeaksTelnet() const override { return true; }

 protected:
  void DiscardWaiting() override;

 private:
  // Sends what waits, as far as the socket takes it; false when it is gone.
  bool SendPending();

  TelnetStream stream_;
  // Bytes taken for the wire in order; the stream's answers join them only
  // once these have gone, so answers the caller does not read pile up
  // where they are counted.
  std::string pending_;
  bool offerPending_;
};
