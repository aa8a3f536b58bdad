// The kit's folders are layers: a file includes its own layer and the
// layers below it, never one above. The layers and what each may include
// are read from kit/README.md, the one place they are stated, and every
// include of every file under kit/ is checked against them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kKit = std::string(HINTORA_SOURCE_DIR) + "/kit";

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each layer's folder and the folders its files may include besides its
// own, from the table of kit/README.md: | layer | folder/ | what | may include |.
std::map<std::string, std::set<std::string>> LayersFromReadme() {
  std::map<std::string, std::set<std::string>> layers;
  std::istringstream readme(ReadWhole(kKit + "/README.md"));
  const std::regex row(R"(^\|\s*\d+\s*\|\s*([a-z_]+)/\s*\|[^|]*\|([^|]*)\|)");
  const std::regex folder(R"(([a-z_]+)/)");
  std::string line;
  while (std::getline(readme, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    std::set<std::string>& below = layers[m[1]];
    const std::string mayInclude = m[2];
    for (std::sregex_iterator it(mayInclude.begin(), mayInclude.end(), folder), end; it != end; ++it)
      below.insert((*it)[1]);
  }
  return layers;
}

TEST(KitLayers, NoFileIncludesALayerAboveItsOwn) {
  auto layers = LayersFromReadme();
  ASSERT_GE(layers.size(), 4u) << "kit/README.md names no layers";
  const std::regex kitInclude(R"(#include\s+"kit/([a-z_]+)/[^"]+")");
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kKit)) {
    const std::string ext = entry.path().extension();
    if (ext != ".h" && ext != ".cpp") continue;
    ++files;
    const std::string own = entry.path().parent_path().filename();
    ASSERT_TRUE(layers.count(own)) << "kit/" << own << "/ is no layer of kit/README.md";
    const std::string text = ReadWhole(entry.path());
    for (std::sregex_iterator it(text.begin(), text.end(), kitInclude), end; it != end; ++it) {
      const std::string included = (*it)[1];
      EXPECT_TRUE(included == own || layers[own].count(included))
          << fs::relative(entry.path(), kKit).string() << " includes " << it->str();
    }
    EXPECT_EQ(text.find("#include \"app/"), std::string::npos) << entry.path() << " includes the application";
  }
  EXPECT_GT(files, 40);
}

}  // namespace
