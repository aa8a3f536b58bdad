// The sysop's terminal's key sequences as the keys of a PC keyboard (an
// extended key is character 0 and its scan code): a pure decoder that the
// door's console keyboard and the watcher share.
#pragma once

#include <cstddef>
#include <string>

#include "driver/platform/console/pc_keys.h"

// How long an ESC may stand alone before it is the Escape key rather than
// the start of a key's sequence (terminals send a sequence in one go).
constexpr int kEscapeTimeoutMilliseconds = 100;

// Decodes the first key of bytes. Returns how many bytes it took and puts
// the key in key ("" for a sequence that is no PC key, which is dropped);
// returns 0 when the bytes may be the start of a longer sequence that has
// not arrived yet. Once escapeTimedOut, an unfinished sequence is decided:
// a lone ESC is the Escape key.
std::size_t DecodeConsoleKey(const std::string& bytes, bool escapeTimedOut, std::string& key);

// The PC key for an extended scan code: character 0 and the code.
std::string ExtendedKey(int scanCode);
