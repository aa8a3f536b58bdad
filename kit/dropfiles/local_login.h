// Local mode: the sysop at the console plays the caller.
#pragma once

// Asks for the caller's name and ANSI graphics on the plain console and
// fills the door state with local values.
void LocalLogin();
