// Placeholder bodies until the drop-file writers land.
#include "kit/startup/drop_writers.h"

void WritePcboard12() {}
void WritePcboard14() {}
void WriteDoorSys() {}
void WriteCallinfo() {}
void WriteDorinfo() {}
