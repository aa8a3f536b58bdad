/*
 * Resets the configuration, drop file, visit clock, who line and screen clearing to their
 * program-start values, with the door record last.
 */
#include "kit/door/door_reset.h"

#include "kit/base/door_state.h"
#include "kit/base/visit_clock.h"
#include "kit/base/who_line.h"
#include "kit/door/start_door.h"
#include "kit/dropfiles/drop_files.h"
#include "kit/terminal/output.h"

void ResetDoorState() {
  doorConfig = DoorConfig{};
  ReleaseDropFile();
  ResetVisitClock();
  ResetWhoLine();
  SetClearWithEscapes(false);
  door = DoorState{};
}
