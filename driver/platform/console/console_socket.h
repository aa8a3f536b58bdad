// The node's console socket: a Unix stream socket per running door in its
// run directory (console_run_dir.h), where the sysop attaches from their
// own terminal (`hintora --watch`) or asks who is on (`hintora --who`).
// The messages are in console_messages.h.
//
// Served only by grant, checked by the kernel's peer credentials on every
// connection before a byte of the screen goes out: the door's own user,
// root, and, when the run directory's mode lets its group in (g+x, as the
// door server's /run/hintora 0750 does), a peer with that group among its
// groups; the socket file is then 0660, else 0600. Whether a socket left
// in the run directory is stale is decided by a lock, never by asking it:
// the door holds node<N>.lock beside its socket while the socket lives, and
// a new door for the node that gets the lock at once replaces a socket
// left there; one that does not get it goes on without a socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/platform/console/console_messages.h"
#include "driver/platform/console/console_run_dir.h"
#include "driver/platform/console/memory_video.h"
#include "driver/platform/platform.h"

// What the door's side of the socket needs from the door above it: the
// facts the door hands down at the install (platform.h).
using ConsoleSocketHooks = DoorFacts;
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
// Removes the node's socket and its lock file at the program's end (only
// system calls: safe in a signal handler).
void CloseConsoleSocket();

constexpr std::size_t kWatcherBacklog = 64 * 1024;
