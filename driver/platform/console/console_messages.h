// The node's console socket's protocol, the one place it is stated: the
// messages both ways, their framing, the door's reading of what a client
// sends (kept apart from the socket so that it can be fed any bytes in
// tests and fuzzing), and the one send that both ends use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "driver/platform/video_port.h"

// A message is one type byte, a four-byte little-endian length and that
// many bytes of body.
constexpr std::size_t kMessageHeaderBytes = 5;

// The message types, from a client to the door:
constexpr char kMessageAttach = 'A';      // watch and hold the keys
constexpr char kMessageWho = 'Q';         // who is on
constexpr char kMessageKey = 'K';         // one PC key: a character, or character 0 and the scan code
constexpr char kMessageShellEnded = 'E';  // the sysop's shell has ended
// and from the door to a client:
constexpr char kMessageFrame = 'F';     // the screen: cursor row, column, shown, then the 25 x 80 cells, low byte first
constexpr char kMessageBell = 'B';      // a bell
constexpr char kMessageRunShell = 'S';  // run the sysop's shell now
constexpr char kMessageWhoLine = 'W';   // the who line
constexpr char kMessageRefusal = 'R';   // a refusal, its reason as text

// One message as sent on the socket.
std::string ConsoleMessage(char type, const std::string& body);
// Takes one whole message off the front of `buffer`; false when none is
// complete yet. A length beyond `limit` is a broken peer: `broken` is set.
bool TakeConsoleMessage(std::string& buffer, char& type, std::string& body, bool& broken,
                        std::size_t limit = 64 * 1024);
// A frame as a message body, and back.
std::string FrameBody(const ScreenFrame& frame);
bool FrameFromBody(const std::string& body, ScreenFrame& frame);

// The longest message body a client may send the door: what a client says
// is a few bytes, and the door holds no more than this, plus one read, of
// any client's unfinished message.
constexpr std::size_t kClientMessageLimit = 256;
// The most keys of a watcher that wait for the door; more are dropped.
constexpr std::size_t kWatcherKeysHeld = 256;

// What a client's first message asks.
enum class ClientAsk {
  kNotYet,  // no whole message yet
  kAttach,  // 'A': watch and hold the keys
  kWho,     // 'Q': the who line
  kNothing, // anything else, or a message too long: the door closes it
};
// Takes the first message off `input`; after kAttach, what follows it stays
// in `input` for the watcher's intake.
ClientAsk TakeClientAsk(std::string& input);

// What an attached watcher has sent, as the door takes it.
struct WatcherIntake {
  std::deque<std::string> keys;  // PC keys, the first first
  bool shellEnded = false;       // 'E' came
  bool broken = false;           // a message too long: the watcher is let go
};
// Takes every whole message off `input`: a 'K' that holds one PC key, and
// 'E'; any other message is passed over. Nothing is taken once broken.
void TakeWatcherMessages(std::string& input, WatcherIntake& intake);

// Sends what the socket fd takes now, never waiting, and removes it from
// the front of `bytes`; false when the peer is gone (the connection closed
// or failed). Both ends send only through it, each bounding how long it
// goes on trying.
bool SendWhatTheSocketTakes(int fd, std::string& bytes);
