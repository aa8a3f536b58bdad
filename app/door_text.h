// Text a door sends its watcher (a who line, a refusal) as the sysop's
// terminal may show it: only as characters, never as controls.
#pragma once

#include <string>

// `text` with every valid UTF-8 character that prints kept as it is; every
// other byte (C0 and C1 controls, DEL, invalid UTF-8, a character that
// turns the direction of the text or breaks a line) is shown as the sysop
// log shows it: caret notation for a control, the PC character for a byte
// above 127. A door sends its who line as UTF-8, which passes unchanged.
std::string VisibleDoorText(const std::string& text);
