// Whose the rebuilt catalogue files are. The door reads game1.dat and
// game2.dat as its own user, so a rebuild must leave them as readable to it
// as they were: the sysop often rebuilds as root (the door's directory is
// the door's user's, and that account has no shell), and a new file of
// root's that only root may read leaves every caller with "File not found".
#pragma once

#include <string>

#include "driver/platform/accounts.h"

// A user and a group, by number and by name.
struct Owners {
  uid_t user = 0;
  gid_t group = 0;
  std::string userName, groupName;
};

// What the tool knows of one file to be replaced and of the one running it.
struct CatalogFileFacts {
  std::string path;          // as the sysop will read it in a message
  bool exists = false;
  Owners file;               // when it exists
  mode_t mode = 0;           // when it exists
  Owners directory;          // the directory it is in
  Owners builder;            // the user running the tool, with its own group
  bool builderInFileGroup = false;  // the builder runs with the file's group
  std::string rebuildCommand;  // the build as the sysop typed it, without the program's name
};

struct CatalogFilePlan {
  bool possible = true;
  bool giveOwners = false;   // false: the new file keeps the owners the kernel gives it
  Owners owners;             // when giveOwners
  mode_t mode = 0644;
  std::string note;          // one line for the sysop when the owners differ from the old file's
  std::string fault;         // why it cannot be replaced as it should be, and what to do
};

// The rules: the new file takes the old one's owner, group and mode. Root
// may give any; another user only its own files, in a group it is in: for
// any other the build is refused before anything is written, saying how to
// mend it. A file of root's in a directory of another user's is taken for
// the mark of an earlier build as root and given, like a new file made by
// root there, the directory's owner and group (the door's directory is the
// door's user's). A new file otherwise is the builder's, 0644.
CatalogFilePlan PlanCatalogFile(const CatalogFileFacts& facts);
