// A door server's caller on an inherited socket that speaks rlogin
// (`rlogin:N`): a member BBS connected and hands the caller over in
// rlogin's opening (rlogin_handover.h). Opening the line reads that
// hand-over before the door sends anything, decides it against the members
// file (rlogin_members.h) and holds one of the member's slots for the
// visit; only then does the caller hear the one NUL that starts the visit.
// The socket is the BBS's: never closed or shut down.
//
// A refused call hears one line saying why and the line does not open;
// the reason goes to the sysop log (the peer's address and the reason,
// never a field sent), and the start mark is taken away, since the caller
// was told (as it is when the caller hangs up during the hand-over: there
// is nobody to tell). A fault of the door server's own (a members file others may
// read, one that cannot be read) opens nothing and sends nothing, as any
// start-up fault.
//
// Where things are:
//   HINTORA_MEMBERS  the members file (default /etc/hintora/members); it
//                    must be a regular file others can neither read nor
//                    write.
//   the current directory  holds the slot locks, rlogin-TAG.K.lock, one per
//                    caller a member may have on at once: a lock held is a
//                    visit on, so a killed door frees its slot with nothing
//                    to clean up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "driver/platform/line_port.h"
#include "driver/platform/lines/descriptor_line.h"
#include "driver/platform/lines/rlogin_handover.h"

class RloginLine : public DescriptorLine {
 public:
  // `early`: the caller's bytes that came with the hand-over.
  RloginLine(int socket, int slotLock, const std::string& early);
  ~RloginLine() override;

  int Read(uint8_t* into, int room) override;

 protected:
  // Nothing waiting is stale: the hand-over was just read.
  void DiscardWaiting() override {}

 private:
  int slotLock_;
  std::string early_;
  RloginWindowFilter filter_;
};

inline constexpr const char* kMembersVariable = "HINTORA_MEMBERS";
inline constexpr const char* kDefaultMembersFile = "/etc/hintora/members";

// Reads the hand-over on `socket` and opens the line for the caller it
// names; null, with the reason in `failure`, when the call is refused or
// cannot be taken.
std::unique_ptr<CallerLine> OpenRloginLine(int socket, std::string& failure);

// The caller the opened line's hand-over named; none before one opened.
std::optional<LineCaller> RloginCallerOfVisit();
