// The node's console socket: a Unix stream socket per running door in a run
// directory only the door's user can enter, where the sysop attaches from
// their own terminal (`hintora --watch`) or asks who is on (`hintora
// --who`). Only a peer with the door's own user id, or root, is served.
//
// Messages both ways are one type byte, a four-byte little-endian length and
// that many bytes:
//   client -> door: 'A' attach (watch and hold the keys), 'Q' who is on,
//                   'K' PC keys (character 0 and a scan code for an
//                   extended key), 'E' the sysop's shell has ended
//   door -> client: 'F' a frame (cursor row, column, shown, then the 25 x 80
//                   cells, low byte first), 'B' a bell, 'S' run the sysop's
//                   shell now, 'W' the who line, 'R' a refusal (text)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/console/memory_video.h"

// The run directory: HINTORA_RUN_DIR, else systemd's RUNTIME_DIRECTORY (its
// first entry), else $XDG_RUNTIME_DIR/hintora, else /tmp/hintora-<uid>.
// With `make` (the door), a missing directory is made 0700 (its parent
// must exist). Empty, with the reason in `fault`, when it is missing, no
// directory, belongs to another user (root asking without `make` may look
// into any user's) or others may write it.
std::string ConsoleRunDirectory(bool make, std::string& fault);
// The socket of a node in the run directory.
std::string NodeSocketPath(const std::string& directory, int node);
// The node numbers that have a socket in the run directory, sorted.
std::vector<int> NodeSockets(const std::string& directory);

// One message as sent on the socket.
std::string ConsoleMessage(char type, const std::string& body);
// Takes one whole message off the front of `buffer`; false when none is
// complete yet. A length beyond `limit` is a broken peer: `broken` is set.
bool TakeConsoleMessage(std::string& buffer, char& type, std::string& body, bool& broken,
                        std::size_t limit = 64 * 1024);
// A frame as a message body, and back.
std::string FrameBody(const ScreenFrame& frame);
bool FrameFromBody(const std::string& body, ScreenFrame& frame);

// What the door's side of the socket needs from the door above it.
struct ConsoleSocketHooks {
  // The node once the call has started, else -1 (no socket yet).
  int (*node)() = nullptr;
  // The who line: what `hintora --who` shows for this door.
  std::string (*who)() = nullptr;
  // A line for the sysop log.
  void (*log)(const std::string& line) = nullptr;
};
void SetConsoleSocketHooks(const ConsoleSocketHooks& hooks);

// The door's side, run by the screen renderer in the door's thread: opens
// the socket once the node is known (called before each wait; nothing is
// done once it is open).
void ConsoleSocketBeforeWait();
// True while a watcher is attached (it holds the keys).
bool WatcherAttached();
// Sends the frame and the bells to the watcher; the frame is held back
// while the watcher still has this much unsent, and the watcher is dropped
// past kWatcherBacklog.
void SendToWatcher(const ScreenFrame* frame, int bells);
// True when unsent bytes wait for the watcher (the door wakes to send them).
bool WatcherBacklogged();
// The next key the watcher sent, if any.
bool TakeWatcherKey(std::string& key);
// F5 from the watcher: the watcher runs the sysop's shell in the sysop's
// terminal; returns when it has ended, the watcher left, or the door is
// being ended. False when no watcher is attached.
bool RunShellOnWatcher(bool (*endRequested)());
// Called when a watcher attaches or leaves (the screen is then drawn
// whole for it, or the status rows may be left undrawn again).
void SetWatcherChangeHook(void (*hook)(bool attached));
// Removes the node's socket at the program's end (nothing allocates).
void CloseConsoleSocket();

constexpr std::size_t kWatcherBacklog = 64 * 1024;
