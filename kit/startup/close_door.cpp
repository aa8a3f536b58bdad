// Placeholder body until closing lands.
#include "kit/startup/close_door.h"

#include "driver/platform/platform.h"

void CloseDoor() { EndProgram(0); }
