/*
 * Defines the single global door record that the header declares extern.
 */
#include "kit/base/door_state.h"

DoorState door;
