// The sysop's log: what the local screen would have told the sysop, as
// timestamped lines in a file, so that a headless door tells somebody.
// Nodes may share one log: each line names its node and is written whole.
#pragma once

#include <string>

// The log's place when nothing else is set: in the door's working directory.
inline constexpr const char* kDefaultSysopLog = "hintora.log";

// Where the log goes; "" or "none" switches it off. Set at start-up.
void SetSysopLogPath(const std::string& path);
const std::string& SysopLogPath();

// The node number every line names from now on (the BBS's NODE= word),
// even before the drop file is read; -1 goes back to the drop file's node.
void SetSysopLogNode(long node);
// The node the log's lines name now: the BBS's NODE= word, else the drop
// file's node (0 before it is read).
long SysopLogNode();

// Logged text as it goes into the log: every control character (below 32,
// and 127) in a visible form, ESC as ^[ and BEL as ^G, a line end as a blank.
std::string VisibleLogText(const std::string& text);

// Appends one line. A log that cannot be written is skipped in silence:
// it never stops or slows the call. Never pass the caller's password.
void SysopLog(const std::string& text);
