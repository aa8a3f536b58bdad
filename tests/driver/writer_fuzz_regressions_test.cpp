// Inputs the window writer's fuzz target found: each is fed the way the
// target feeds it (pieces alternating between the main and the status
// window as the first byte says), and every write must stay inside its own
// window with the cursor on it.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/screen_fixture.h"

namespace {

const std::string kCases = std::string(HINTORA_FIXTURES) + "/fuzz/window_writer";

std::vector<std::string> CaseNames() {
  std::vector<std::string> names;
  if (DIR* dir = opendir(kCases.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class WriterFuzzCase : public ScreenTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(WriterFuzzCase, StaysInsideItsWindow) {
  const std::string data = ReadFile(kCases + "/" + GetParam());
  ASSERT_FALSE(data.empty());
  DefineDoorWindows();
  const unsigned selector = static_cast<unsigned char>(data[0]);
  std::size_t position = 1;
  for (int piece = 0; position < data.size(); ++piece) {
    std::size_t length = std::min<std::size_t>(1 + (selector >> (piece % 4) & 0x0F) * 7, data.size() - position);
    int window = ((selector >> (piece % 8)) & 1) ? 2 : 1;
    const int firstRow = window == 1 ? 1 : 24, lastRow = window == 1 ? 23 : 25;
    std::vector<std::string> outside;
    for (int row = 1; row <= 25; ++row) outside.push_back(row >= firstRow && row <= lastRow ? "" : Text(row));
    Write(window, data.substr(position, length));
    position += length;
    for (int row = 1; row <= 25; ++row) {
      if (row >= firstRow && row <= lastRow) continue;
      ASSERT_EQ(Text(row), outside[row - 1]) << "piece " << piece << " in window " << window << " changed row " << row;
    }
    auto [row, column] = Cursor(window);
    ASSERT_GE(row, firstRow) << "piece " << piece;
    ASSERT_LE(row, lastRow) << "piece " << piece;
    ASSERT_GE(column, 1) << "piece " << piece;
    ASSERT_LE(column, 80) << "piece " << piece;
  }
}

INSTANTIATE_TEST_SUITE_P(Found, WriterFuzzCase, ::testing::ValuesIn(CaseNames()),
                         [](const auto& info) { return info.param; });
