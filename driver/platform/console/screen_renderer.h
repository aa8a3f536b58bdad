// The sysop's local screen and keyboard on Linux: the in-memory PC screen
// drawn on the console terminal before the door's waits, at most once a
// timer tick, and the console's keys read as PC keys. Headless (no console)
// the screen is still kept but nothing is drawn and no key ever comes.
#pragma once

// Installs the screen and the keyboard as the platform's video and keyboard
// ports and hooks the renderer into the door's wait, the sysop's shell and
// the program's end. Called once by main, after InstallLinuxPlatform.
void InstallLinuxScreen();
