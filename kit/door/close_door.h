// Ending the call: the closing messages, the drop file written back, the
// line given back to the BBS, exit code 0.
#pragma once

// CloseDoor itself is declared in kit/terminal/upcalls.h, where the layers
// below this one, which end calls too, can see it.
#include "kit/terminal/upcalls.h"

// Work the application must finish however the call ends (a message half
// written, say): run first thing in CloseDoor, latest first. Each must do
// nothing when it has nothing left to do. A few at most.
void AtCloseDoor(void (*routine)());
