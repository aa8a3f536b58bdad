// The sysop's terminal in raw mode, the one way the door's console keyboard
// and the watcher both take it: no echo, no line editing, no signal keys,
// no flow control and no CR/LF translation, all 8 bits passed.
#pragma once

#include <termios.h>

// The raw settings made from the ones saved; minBytes becomes VMIN: 0 for
// reads that never wait (the door polls its console), 1 for reads that
// wait for a byte (the watcher reads only what its wait found).
termios RawTerminalSettings(const termios& saved, int minBytes);
