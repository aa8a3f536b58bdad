// The packages `make package` makes (the .deb and the release archive),
// built from this build's programs into a directory of the test's, for the
// tests that install them as a sysop would.
#pragma once

#include <string>

struct BuiltPackages {
  std::string deb;      // the .deb's path, "" when none was made
  std::string archive;  // the release archive's (.tar.gz)
  std::string said;     // what the packaging said, for a failure's message
};

// Runs the build's packaging (cpack with the build's own configuration, as
// `make package` does) with its output in `dir`.
BuiltPackages BuildPackages(const std::string& dir);

// The same .deb with another version in its control file (an upgrade for
// the one installed), written into `dir`; its path, or "" with why.
std::string RepackedAs(const std::string& deb, const std::string& version, const std::string& dir,
                       std::string& why);
