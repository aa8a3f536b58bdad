/*
 * Lays out nodes of the example BBS. Each node gets a configuration that names its drop file, and
 * a DOOR.SYS whose first line is COM1:. These sit beside a catalogue and netmail directory that
 * only the first node in a directory lays out.
 */
#include "support/example_node.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace visit {
namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

std::string Examples(const std::string& name) {
  // A file that cannot be opened reads as an empty string, because the stream's buffer then yields
  // nothing.
  std::ifstream in(std::string(HINTORA_EXAMPLES) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string RemoteDoorSys() {
  std::string text = Examples("DOOR.SYS");
  // Replaces the whole first line, up to its CR LF, with COM1:. If there is no CR LF, find gives
  // npos and the whole text is replaced.
  text.replace(0, text.find("\r\n"), "COM1:");
  return text;
}

void LayOutCatalogue(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::create_directories(dir + "/netmail");
  for (const char* name : {"game1.dat", "game2.dat"})
    fs::copy_file(std::string(HINTORA_EXAMPLES) + "/" + name, dir + "/" + name, fs::copy_options::overwrite_existing);
}

void PrepareNode(const std::string& dir, int node) {
  std::filesystem::create_directories(dir);
  Write(dir + "/" + ConfigName(node), DropName(node) + "\r\nThe Example BBS\r\nSam\r\nSysop\r\nnetmail/\r\n1,100,200\r\n0\r\n0\r\n");
  Write(dir + "/" + DropName(node), RemoteDoorSys());
  // The first node lays out what they share; a later one finds it there.
  if (!std::filesystem::exists(dir + "/game1.dat")) LayOutCatalogue(dir);
}

DoorRun NodeRun(const std::string& dir, int node, bool console) {
  DoorRun run;
  run.args = {ConfigName(node), "DOORSYS"};
  run.directory = dir;
  run.console = console;
  return run;
}

}  // namespace visit
