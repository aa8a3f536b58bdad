// The application's loop: the door's title and its three choices until the
// caller goes back to the BBS.
#pragma once

[[noreturn]] void RunMainMenu();

// One choice of the main menu: 1 the cheat viewer, 2 the survey (or the
// note that it is switched off) and the pause after it, 3 back to the BBS.
void RunMainMenuChoice(int choice);
