// Placeholder body until the file display lands.
#include "kit/terminal/display_file.h"

void DisplayFile(const std::string&, float, float) {}
