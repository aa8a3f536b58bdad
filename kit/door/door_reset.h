// Back to the program's start between calls in one process: the door's
// record and what each module keeps of a call. The door runs one call and
// ends; tests and fuzz targets run many, and start each from here.
#pragma once

void ResetDoorState();
