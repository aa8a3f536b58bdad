// Key input, time limits and the carrier: the primitives the line editor
// and the file display poll, and the sysop's function keys.
#pragma once

#include <string>

#include "driver/platform/pc_keys.h"

// Minutes from now to the end of the caller's time, counted on across
// midnight from the start of the visit; 0 or less once the end has passed.
float MinutesLeft();
// The 5-, 3- and 1-minute warnings once each; ends the visit at 0.
void CheckTimeLeft(float left);
// Waits s seconds on the clock, watching the carrier.
void DelaySeconds(float seconds);
void LocalKeyPressed(int& flag, std::string& key);
void RemoteKeysWaiting(int& count);
void ReadRemoteKey(std::string& key);
std::string PollRemoteKey();
void EchoKey(const std::string& key);
void EraseLastChar(std::string& line);
// Acts on an extended local key (0 + scan code); deadline is the inactivity
// deadline in elapsed seconds, moved after a shell.
void HandleSysopKey(const std::string& key, double& deadline);

// Blocks in the platform's wait until a key may be there or a short time
// passed; every polling loop of the door waits here instead of spinning.
void WaitForInput();


// Starts the Enter pairing afresh (tests, a new call).
void ForgetCarriageReturn();
