#include "kit/startup/door_state.h"

#include "kit/startup/text_file.h"

DoorState door;

void ResetDoorState() {
  delete door.configReader;
  door = DoorState{};
}
