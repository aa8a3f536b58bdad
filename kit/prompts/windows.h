// The numbered selection menu with its light bar.
#pragma once

#include <string>
#include <vector>

// items[0] is item 1. Returns the chosen number, 1..count.
int SelectFromMenu(const std::vector<std::string>& items, float centre, float itemColour, float count,
                   float promptColour, float barForeground, float barBackground);
