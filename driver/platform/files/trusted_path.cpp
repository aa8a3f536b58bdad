#include "driver/platform/files/trusted_path.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// As the kernel counts links followed in one lookup.
constexpr int kMostLinksFollowed = 40;

// The names of a path in order, without empty and "." ones.
std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(at, end - at);
    if (!name.empty() && name != ".") names.push_back(name);
    at = end + 1;
  }
  return names;
}

std::string Joined(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

std::string Mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool OpenToOthers(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

// A directory walked through, and whether others may make names in it.
struct Step {
  std::string path;
  bool open;
};

}  // namespace

PathDistrust JudgeDirectoryPath(const std::string& path, uid_t asker, TrustedDirectory& found, std::string& why) {
  struct stat target;
  if (path.empty() || ::stat(path.c_str(), &target) != 0) {
    why = path + ": " + std::strerror(path.empty() ? ENOENT : errno);
    return PathDistrust::kMissing;
  }
  if (!S_ISDIR(target.st_mode)) {
    why = path + " is no directory";
    return PathDistrust::kNoDirectory;
  }
  const uid_t owner = target.st_uid;

  // The names still to walk, the next one last.
  std::vector<std::string> todo;
  auto push = [&todo](const std::string& text) {
    std::vector<std::string> names = Names(text);
    todo.insert(todo.end(), names.rbegin(), names.rend());
  };
  push(path);
  if (path[0] != '/') {
    char here[PATH_MAX];
    if (!::getcwd(here, sizeof here)) {
      why = std::string("the working directory: ") + std::strerror(errno);
      return PathDistrust::kMissing;
    }
    push(here);
  }

  // Judges one entry of the walk: its owner, with the directory it stands in.
  auto judgeOwner = [&](const std::string& at, const struct stat& st, const Step* parent) {
    if (st.st_uid == 0) return PathDistrust::kNone;
    if (parent && parent->open && st.st_uid != asker) {
      why = at + " belongs to another user (uid " + std::to_string(st.st_uid) + ") and stands in " + parent->path +
            ", where anyone may make names";
      return PathDistrust::kNotAskersOwn;
    }
    if (st.st_uid != owner) {
      why = at + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
      return PathDistrust::kForeignOwner;
    }
    return PathDistrust::kNone;
  };
  auto judgeDirectory = [&](const std::string& at, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) {
      why = at + " is no directory";
      return PathDistrust::kNoDirectory;
    }
    // Others may make names here: only a sticky directory, where they
    // cannot take away ours, is a step on the way.
    if (OpenToOthers(st.st_mode) && !(st.st_mode & S_ISVTX)) {
      why = "others may write in " + at + " (mode " + Mode(st.st_mode) + ")";
      return PathDistrust::kWritable;
    }
    return PathDistrust::kNone;
  };

  struct stat st;
  if (::lstat("/", &st) != 0) {
    why = std::string("/: ") + std::strerror(errno);
    return PathDistrust::kMissing;
  }
  PathDistrust verdict = judgeOwner("/", st, nullptr);
  if (verdict == PathDistrust::kNone) verdict = judgeDirectory("/", st);
  if (verdict != PathDistrust::kNone) return verdict;
  std::vector<Step> walked = {{"/", OpenToOthers(st.st_mode)}};
  int links = 0;
  while (!todo.empty()) {
    std::string name = todo.back();
    todo.pop_back();
    if (name == "..") {
      // Back to a directory already judged (the root stays the root).
      if (walked.size() > 1) walked.pop_back();
      continue;
    }
    std::string at = Joined(walked.back().path, name);
    if (::lstat(at.c_str(), &st) != 0) {
      why = at + ": " + std::strerror(errno);
      return PathDistrust::kMissing;
    }
    verdict = judgeOwner(at, st, &walked.back());
    if (verdict != PathDistrust::kNone) return verdict;
    if (S_ISLNK(st.st_mode)) {
      char text[PATH_MAX];
      ssize_t length = ::readlink(at.c_str(), text, sizeof text - 1);
      if (length <= 0 || ++links > kMostLinksFollowed) {
        why = at + ": " + std::strerror(length <= 0 ? errno : ELOOP);
        return PathDistrust::kMissing;
      }
      std::string link(text, static_cast<std::size_t>(length));
      if (link[0] == '/') walked.resize(1);
      push(link);
      continue;
    }
    verdict = judgeDirectory(at, st);
    if (verdict != PathDistrust::kNone) return verdict;
    walked.push_back({at, OpenToOthers(st.st_mode)});
  }

  // The directory itself: its owner's alone to write, and the one the path
  // named at the start.
  const std::string& at = walked.back().path;
  if (::lstat(at.c_str(), &st) != 0 || st.st_dev != target.st_dev || st.st_ino != target.st_ino) {
    why = path + " changed while it was checked";
    return PathDistrust::kChanged;
  }
  if (OpenToOthers(st.st_mode)) {
    why = "others may write in " + at + " (mode " + Mode(st.st_mode) + ")";
    return PathDistrust::kWritable;
  }
  found.owner = st.st_uid;
  found.group = st.st_gid;
  found.mode = st.st_mode;
  return PathDistrust::kNone;
}
