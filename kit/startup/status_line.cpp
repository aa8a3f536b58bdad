// Placeholder body until the status line lands.
#include "kit/startup/status_line.h"

void DrawStatusLine() {}
