// The end of a start that failed, once the local screen shows why. Every
// start-up failure ends here, so the sysop reads it the same way wherever
// the door runs: in the sysop log, and, for a door nobody watches at a
// terminal, in one line outside the call (the journal under systemd, with
// an error's priority). The caller's line gets nothing; the program ends
// with exit code 0.
#pragma once

#include <string>

// `text` names paths as the sysop wrote them (the screen may show them
// upper-cased, as DOS did); the line outside the call names the node.
[[noreturn]] void EndFailedStart(const std::string& text);
