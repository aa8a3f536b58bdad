#include "kit/base/door_state.h"

#include "kit/base/text_file.h"

DoorState door;

void ResetDoorState() {
  delete door.configReader;
  ReleaseHeldFile(door.dropFileHeld);
  door = DoorState{};
}
