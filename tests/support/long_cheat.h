// A cheat far longer than everything a line holds at once (the transmit
// ring, the line's own buffer and the pty), built into a node's catalogue,
// and the caller's way to list it in continuous mode.
#pragma once

#include <cstddef>
#include <string>

#include "support/door_process.h"

constexpr int kLongCheatLines = 30000;  // about 2 MB

// Line n of the long cheat.
std::string NumberedLine(int n);

// Writes the long cheat as long.txt in dir and builds the catalogue there
// with hintora-catalog; skips the test when that tool is not built. Call
// through ASSERT_NO_FATAL_FAILURE and return when the test is skipped.
void BuildLongCheat(const std::string& dir);

// From the main menu (an ANSI caller) into the long cheat, listed in
// continuous mode; `mark` is left where the listing starts.
void ListLongCheat(DoorProcess& door, std::size_t& mark);

// From the door's main menu into the long cheat until its line 100 has
// come: the listing well under way. Call through ASSERT_NO_FATAL_FAILURE.
void ListPastLineHundred(DoorProcess& door);

// The first page came before the More prompt; from line 24 on, each line in
// `got` after `mark` follows the one before it, and none comes twice.
void ExpectWholeListing(const std::string& got, std::size_t mark);
