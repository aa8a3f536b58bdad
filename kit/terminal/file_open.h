// Opening files on numbered channels by a one-letter mode.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "kit/base/text_file.h"

struct FileChannel {
  bool inUse = false;
  char mode = 0;                        // 'I', 'O', 'A', 'R' or 'B'
  std::unique_ptr<TextReader> reader;   // mode I
  std::FILE* file = nullptr;            // the other modes
  std::string path;
};

// Opens fileName on the lowest free channel: "I" read lines, "O" write
// (emptied), "A" append, "R" records, "B" bytes. A missing "I" file prints
// the file-not-found message and gives -1; so does any file that cannot be
// opened.
int OpenFileByMode(const std::string& fileName, const std::string& modeLetter, float share,
                   float recordLength);
FileChannel* GetFileChannel(int channel);
void CloseFileChannel(int channel);
