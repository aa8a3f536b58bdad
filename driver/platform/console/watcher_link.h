// The watcher's end of a node's console socket (`hintora --watch` and
// `--who`): a connection kept only when the door's own user (or root) is
// the one answering, and messages moved without ever waiting past a bound,
// so that no door, honest or not, can hold the sysop's terminal.
#pragma once

#include <sys/types.h>

#include <string>

// How long a door has to take a connection, answer a question or take a
// message before the watcher gives up on it.
constexpr int kDoorAnswerMilliseconds = 1000;

// What ConnectToDoor returns instead of a socket.
constexpr int kDoorSilent = -1;    // nobody took the connection in time, or none is there
constexpr int kDoorRefused = -2;   // the process answering is not to be believed

// Connects to a door's socket at `path` within `milliseconds` (a listener
// whose queue is full is retried until then) and keeps the connection only
// when the process answering runs as `owner` or root (the kernel's peer
// credentials, read before a byte goes either way). Returns the socket, in
// non-blocking mode, or kDoorSilent or kDoorRefused with the reason, for
// the sysop, in `fault`.
int ConnectToDoor(const std::string& path, uid_t owner, int milliseconds, std::string& fault);

// Sends what the socket takes now and removes it from the front of
// `bytes`; false when the door is gone.
bool SendToDoor(int fd, std::string& bytes);
// Sends all of `bytes` within `milliseconds`; false when the door is gone
// or did not take them in time.
bool SendToDoorWithin(int fd, const std::string& bytes, int milliseconds);
// Appends what waits on the socket to `received` (at most one read's
// worth); false when the door has closed it.
bool ReceiveFromDoor(int fd, std::string& received);
// One whole message from the door within `milliseconds`; false when none
// came whole (`broken` set for a message too long to be one).
bool ReceiveMessageWithin(int fd, std::string& received, char& type, std::string& body, int milliseconds);
// Closes the connection.
void CloseDoorLink(int fd);
