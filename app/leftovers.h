// What a door killed mid-call (SIGKILL, a crash, the power) left behind,
// found at the next start: a survey's work file is filed as the message it
// was becoming, so the caller's answers still reach the mailer; a second
// name of a message already filed and a node's own cheat work file are
// removed. A work file a running door holds (its lock, wherever that door
// runs) is left alone.
#pragma once

// Looks through the netmail directory and the working directory; each
// survey filed is logged for the sysop.
void TidyLeftovers();
