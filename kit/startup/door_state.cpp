#include "kit/startup/door_state.h"

#include "kit/startup/text_file.h"

DoorState door;

// Frees the config reader and the held drop file before every field goes back to its default.
void ResetDoorState() {
  delete door.configReader;
  ReleaseHeldFile(door.dropFileHeld);
  door = DoorState{};
}
