// Placeholder bodies until key input lands; MinutesLeft is final.
#include "kit/terminal/key_input.h"

#include "driver/platform/platform.h"
#include "kit/startup/door_helpers.h"
#include "kit/startup/door_state.h"

float MinutesLeft() { return door.endMinute - ElapsedMinute(ClockNow()); }
void CheckTimeLeft(float) {}
void DelaySeconds(float) {}
void LocalKeyPressed(int& flag, std::string& key) {
  flag = 0;
  key = "";
}
void RemoteKeysWaiting(int& count) { count = 0; }
void ReadRemoteKey(std::string&) {}
std::string PollRemoteKey() { return ""; }
void EchoKey(const std::string&) {}
void EraseLastChar(std::string& line) {
  if (!line.empty()) line.pop_back();
}
void HandleSysopKey(const std::string&, double&) {}
void WaitForInput() { CurrentPlatform().events->Wait(100); }
