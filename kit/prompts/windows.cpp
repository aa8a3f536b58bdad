// Placeholder body until the selection menu lands.
#include "kit/prompts/windows.h"

int SelectFromMenu(const std::vector<std::string>&, float, float, float, float, float, float) { return 1; }
