// The application's loop: the door's title and its three choices until the
// caller goes back to the BBS.
#pragma once

[[noreturn]] void RunMainMenu();
