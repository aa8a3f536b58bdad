// Placeholder bodies until the file opener lands.
#include "kit/terminal/file_open.h"

int OpenFileByMode(const std::string&, const std::string&, float, float) { return -1; }
FileChannel* GetFileChannel(int) { return nullptr; }
void CloseFileChannel(int) {}
