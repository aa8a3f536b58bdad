#include "support/readme_recipes.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <vector>

#include "support/door_fixture.h"

std::map<std::string, std::string> RecipesIn(const std::string& document) {
  std::map<std::string, std::string> recipes;
  std::istringstream in(document);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string mark = "<!-- recipe: ", end = " -->";
  std::vector<std::string> pending;  // the marks waiting for their block
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // A mark line must start with the mark, end with " -->" and hold at least one character
    // between them; "<!-- recipe: door32 -->" gives the name "door32".
    if (line.compare(0, mark.size(), mark) == 0 && line.size() > mark.size() + end.size() &&
        line.compare(line.size() - end.size(), end.size(), end) == 0) {
      pending.push_back(line.substr(mark.size(), line.size() - mark.size() - end.size()));
      continue;
    }
    // A mark waits through any unindented lines until the next line indented by four spaces;
    // indented lines with no mark waiting are skipped.
    if (pending.empty() || line.compare(0, 4, "    ") != 0) continue;
    std::string block;
    std::size_t j = i;
    // A block runs over indented and empty lines and stops at the first non-empty line without the
    // indent.
    for (; j < lines.size(); ++j) {
      if (lines[j].compare(0, 4, "    ") == 0) {
        block += lines[j].substr(4) + "\n";
      } else if (!lines[j].empty()) {
        break;
      } else {
        block += "\n";
      }
    }
    // A block ends at its last command, not at the blank lines after it.
    while (block.size() > 1 && block[block.size() - 1] == '\n' && block[block.size() - 2] == '\n') block.pop_back();
    for (const std::string& name : pending) recipes[name] += block;
    pending.clear();
    // Resumes at the line that stopped the block, since the loop's ++i follows; that line may
    // itself be a mark.
    i = j - 1;
  }
  return recipes;
}

std::vector<std::string> GuidePageNames() {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  const std::string guide = std::string(HINTORA_SOURCE_DIR) + "/docs";
  // With no docs directory, only the README is read.
  if (fs::is_directory(guide))
    for (const auto& entry : fs::directory_iterator(guide))
      if (entry.path().extension() == ".md") names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, std::string> ReadRecipes() {
  const std::string source = HINTORA_SOURCE_DIR;
  std::vector<std::string> documents = {source + "/README.md"};
  for (const std::string& name : GuidePageNames()) documents.push_back(source + "/docs/" + name);
  std::map<std::string, std::string> recipes;
  for (const std::string& document : documents)
    for (const auto& [name, commands] : RecipesIn(ReadFile(document))) recipes[name] += commands;
  return recipes;
}
