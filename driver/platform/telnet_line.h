// A caller's line on an inherited socket that speaks telnet (a DOOR32.SYS
// socket, `telnet:N`): the caller's commands are taken out and answered,
// the door's 255 doubled. Carrier is the connection itself. The socket is
// the BBS's: never closed or shut down, its flags never changed.
//
// The BBS has usually negotiated already, so the line only answers. With
// HINTORA_TELNET=negotiate (nobody negotiated: `make serve`) it offers
// character mode with echo left to the door, just before the door's first
// bytes, so a start that fails sends nothing at all.
#pragma once

#include <string>

#include "driver/platform/descriptor_line.h"
#include "driver/platform/telnet_stream.h"

class TelnetLine : public DescriptorLine {
 public:
  explicit TelnetLine(int socket);

  int Read(uint8_t* into, int room) override;
  int Write(const uint8_t* bytes, int length) override;
  bool HasOwnOutput() const override { return !pending_.empty() || !stream_.replies().empty(); }

 protected:
  void DiscardWaiting() override;

 private:
  // Sends what waits, as far as the socket takes it; false when it is gone.
  bool SendPending();

  TelnetStream stream_;
  std::string pending_;
  bool offerPending_;
};
