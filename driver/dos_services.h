// Small DOS services the kit needs, and the PC text attribute.
#pragma once

#include <string>

// -1 when DOS 3 or later has its file-sharing module loaded, else 0.
void ShareInstalled(int& flag);
void SetShareRetry(int retries, int pause);
// dosResult: 0 for a match, 2 or 18 for a missing file, 3 for a missing
// directory. The buffer receives the find record of a match.
void FindFirst(const std::string& pattern, int attributes, std::string& buffer, int& dosResult);
// Foregrounds 16..31 are the blinking forms of 0..15.
int MakeAttribute(int foreground, int background);
