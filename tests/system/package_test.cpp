// `make package` as a sysop meets it: the .deb built from this build,
// checked as Debian checks a package, then installed with dpkg into a scratch
// copy of this machine (tests/support/scratch_root: / through an overlay, so
// the package's scripts really make the account and the directory without
// touching the machine), visited by a telnet caller through the installed
// units, removed and purged. And the release archive, which keeps its
// runtime inside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/visit_support.h"
#include "support/door_fixture.h"
#include "support/door_server.h"
#include "support/packages.h"
#include "support/readme_recipes.h"
#include "support/scratch_machine.h"
#include "support/shell_command.h"
#include "support/sockets.h"
#include "support/telnet_wire.h"

namespace {

namespace fs = std::filesystem;
using namespace visit;

const std::string kVersionLine = std::string("hintora (HINTORA) ") + HINTORA_VERSION + ", door kit Lintel 4.0B\n";
std::string Quoted(const std::string& text) { return ScratchMachine::Quoted(text); }

std::vector<std::string> Split(const std::string& text, char separator = '\n') {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
  return parts;
}

// The packages, built once for every test here, as `make package` builds
// them.
class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (HINTORA_SANITIZED) return;
    dir_ = new ScratchDirectory;
    BuiltPackages built = BuildPackages(dir_->path());
    built_ = built.said;
    deb_ = built.deb;
    archive_ = built.archive;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    // The packages hold the plain build's programs, not the sanitizers'.
    if (HINTORA_SANITIZED) GTEST_SKIP();
    ASSERT_FALSE(deb_.empty()) << built_;
    ASSERT_FALSE(archive_.empty()) << built_;
  }
  static std::string Field(const std::string& name) {
    std::string value = RunShell("dpkg-deb -f " + Quoted(deb_) + " " + name).out;
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static inline ScratchDirectory* dir_ = nullptr;
  static inline std::string deb_, archive_, built_;
};

// Every file of the .deb (directories only where they hold nothing, which
// must be none).
const std::vector<std::string> kDebFiles = {
    "./etc/hintora/door32.cfg",
    "./etc/hintora/members",
    "./etc/logrotate.d/hintora",
    "./usr/bin/hintora",
    "./usr/bin/hintora-catalog",
    "./usr/lib/systemd/system/hintora-rlogin.socket",
    "./usr/lib/systemd/system/hintora-rlogin@.service",
    "./usr/lib/systemd/system/hintora.socket",
    "./usr/lib/systemd/system/hintora@.service",
    "./usr/lib/tmpfiles.d/hintora.conf",
    "./usr/libexec/hintora/hintora-node",
    "./usr/share/doc/hintora/README.md",
    "./usr/share/doc/hintora/changelog.Debian.gz",
    "./usr/share/doc/hintora/copyright",
    "./usr/share/doc/hintora/examples/CALLINFO.BBS",
    "./usr/share/doc/hintora/examples/DOOR.SYS",
    "./usr/share/doc/hintora/examples/DOOR32.SYS",
    "./usr/share/doc/hintora/examples/DORINFO1.DEF",
    "./usr/share/doc/hintora/examples/PCBOARD.SYS",
    "./usr/share/doc/hintora/examples/callinfo.cfg",
    "./usr/share/doc/hintora/examples/cheats.txt",
    "./usr/share/doc/hintora/examples/door.cfg",
    "./usr/share/doc/hintora/examples/door32.cfg",
    "./usr/share/doc/hintora/examples/dorinfo.cfg",
    "./usr/share/doc/hintora/examples/game1.dat",
    "./usr/share/doc/hintora/examples/game2.dat",
    "./usr/share/doc/hintora/examples/pcboard.cfg",
    "./usr/share/doc/hintora/examples/pcboard_sys.py",
    "./usr/share/hintora/cheats.txt",
    "./usr/share/hintora/game1.dat",
    "./usr/share/hintora/game2.dat",
    "./usr/share/lintian/overrides/hintora",
    "./usr/share/man/man1/hintora-catalog.1.gz",
    "./usr/share/man/man1/hintora.1.gz",
};

// The packages Depends may name: the libraries the programs load and the
// account tool of the set-up script.
const std::set<std::string> kDependable = {"adduser",    "libc6",     "libgcc-s1",     "libstdc++6",
                                           "libtelnet2", "libtinfo6", "libncursesw6"};

TEST_F(Package, DebHoldsTheServiceFilesWithDependsFromItsLibraries) {
  EXPECT_EQ(Field("Package"), "hintora");
  EXPECT_EQ(Field("Version"), std::string(HINTORA_VERSION) + "-1");
  std::set<std::string> depends;
  for (std::string item : Split(Field("Depends"), ',')) {
    item = item.substr(item.find_first_not_of(' '));
    depends.insert(item.substr(0, item.find_first_of(" (")));
  }
  for (const char* needed : {"adduser", "libc6", "libstdc++6", "libtelnet2"}) EXPECT_TRUE(depends.count(needed)) << needed;
  for (const std::string& name : depends) EXPECT_TRUE(kDependable.count(name)) << "depends on " << name;
  // Nobody has said who publishes this build or where the project lives:
  // the fields say so plainly rather than naming somebody.
  EXPECT_NE(Field("Maintainer").find(".invalid>"), std::string::npos) << Field("Maintainer");
  EXPECT_EQ(Field("Homepage"), "");

  std::vector<std::string> files, empty;
  for (const std::string& line : Split(RunShell("dpkg-deb -c " + Quoted(deb_) + " | awk '{print $6}'").out)) {
    if (!line.ends_with("/")) files.push_back(line);
  }
  std::sort(files.begin(), files.end());
  // The guide's pages beside the README, as many as the source tree has.
  std::vector<std::string> expected = kDebFiles;
  for (const std::string& page : GuidePageNames()) expected.push_back("./usr/share/doc/hintora/docs/" + page);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  ScratchDirectory unpacked;
  ASSERT_EQ(RunShell("dpkg-deb -x " + Quoted(deb_) + " " + Quoted(unpacked.path())).status, 0);
  for (const auto& entry : fs::recursive_directory_iterator(unpacked.path()))
    if (entry.is_directory() && fs::is_empty(entry.path())) empty.push_back(entry.path().string());
  EXPECT_EQ(empty, std::vector<std::string>{});

  ScratchDirectory control;
  ASSERT_EQ(RunShell("dpkg-deb -e " + Quoted(deb_) + " " + Quoted(control.path())).status, 0);
  EXPECT_EQ(ReadFile(control.path() + "/conffiles"),
            "/etc/hintora/door32.cfg\n/etc/hintora/members\n/etc/logrotate.d/hintora\n");
  for (const char* script : {"postinst", "prerm", "postrm"})
    EXPECT_TRUE(fs::status(control.path() + "/" + script).permissions() == fs::perms(0755)) << script;

  // The licence, in Debian's machine-readable form: the MIT terms word for
  // word as LICENSE has them.
  std::string copyright = ReadFile(unpacked.path() + "/usr/share/doc/hintora/copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 The HINTORA developers\nLicense: Expat\n"), std::string::npos);
  std::vector<std::string> licence = Split(ReadFile(std::string(HINTORA_SOURCE_DIR) + "/LICENSE"));
  ASSERT_GT(licence.size(), 5u);
  EXPECT_EQ(licence[2], "Copyright (c) 2026 The HINTORA developers");
  std::string terms;
  for (std::size_t i = 4; i < licence.size(); ++i) terms += licence[i].empty() ? " .\n" : " " + licence[i] + "\n";
  EXPECT_NE(copyright.find("\nLicense: Expat\n" + terms), std::string::npos) << copyright;
}

// Each program loads the system's libstdc++ and libtelnet, has every
// relocation made at start and then read-only (full RELRO, bind-now), and
// is stripped of symbols and of the sections Debian strips.
TEST_F(Package, ProgramsLoadTheSystemsRuntimeWithFullRelro) {
  ScratchDirectory unpacked;
  ASSERT_EQ(RunShell("dpkg-deb -x " + Quoted(deb_) + " " + Quoted(unpacked.path())).status, 0);
  for (const char* name : {"hintora", "hintora-catalog"}) {
    SCOPED_TRACE(name);
    std::string program = Quoted(unpacked.path() + "/usr/bin/" + name);
    std::string dynamic = RunShell("readelf -d " + program).out;
    std::vector<std::string> libraries = {"libstdc++.so.6", "libc.so.6"};
    if (name == std::string("hintora")) libraries.push_back("libtelnet.so.2");
    for (const std::string& library : libraries)
      EXPECT_NE(dynamic.find("Shared library: [" + std::string(library) + "]"), std::string::npos) << library << dynamic;
    EXPECT_NE(dynamic.find("(FLAGS)              BIND_NOW"), std::string::npos) << dynamic;
    EXPECT_NE(RunShell("readelf -lW " + program).out.find("GNU_RELRO"), std::string::npos);
    std::string sections = RunShell("readelf -SW " + program).out;
    for (const char* section : {" .comment ", " .note ", " .symtab ", " .debug_info "})
      EXPECT_EQ(sections.find(section), std::string::npos) << section;
    CommandResult ldd = RunShell("ldd " + program);
    EXPECT_EQ(ldd.status, 0);
    EXPECT_EQ(ldd.out.find("not found"), std::string::npos) << ldd.out;
    EXPECT_NE(ldd.out.find("libstdc++.so.6 => /lib/"), std::string::npos) << ldd.out;
    CommandResult version = RunShell(program + " --version");
    EXPECT_EQ(version.status, 0);
    if (name == std::string("hintora")) {
      EXPECT_EQ(version.out, kVersionLine);
    }
  }
}

// lintian, at its most particular, has nothing to say that the package does
// not explain in its overrides (each with its reason), and every override is
// still needed.
TEST_F(Package, LintianShowsOnlyExplainedTags) {
  CommandResult lintian = RunShell("lintian --pedantic -I --tag-display-limit 0 " + Quoted(deb_));
  EXPECT_EQ(lintian.out, "");
  EXPECT_EQ(lintian.status, 0) << lintian.err;
  CommandResult overridden = RunShell("lintian --pedantic -I --show-overrides --tag-display-limit 0 " + Quoted(deb_));
  std::string overrides = ReadFile(std::string(HINTORA_SOURCE_DIR) + "/packaging/lintian-overrides");
  for (const std::string& line : Split(overridden.out)) {
    if (line.rfind("N: ", 0) == 0) continue;
    ASSERT_EQ(line.rfind("O: hintora: ", 0), 0u) << line;
    std::string tag = line.substr(12, line.find(' ', 12) - 12);
    EXPECT_NE(overrides.find("\nhintora: " + tag + " "), std::string::npos) << line;
  }
}

// The "Key=" settings of a unit file, each value in the order given.
std::map<std::string, std::vector<std::string>> UnitSettings(const std::string& text) {
  std::map<std::string, std::vector<std::string>> settings;
  for (const std::string& line : Split(text)) {
    std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) continue;
    settings[line.substr(0, equals)].push_back(line.substr(equals + 1));
  }
  return settings;
}

// The guide's first block for a door server, the whole set-up it
// promises: the recipe marked `door-server`, a command a line.
std::vector<std::string> DoorServerRecipe() {
  std::vector<std::string> block;
  std::map<std::string, std::string> recipes = ReadRecipes();
  for (const std::string& line : Split(recipes["door-server"]))
    if (!line.empty()) block.push_back(line);
  return block;
}

// The unit's Environment= settings as NAME=VALUE words.
std::vector<std::string> UnitEnvironment(const std::map<std::string, std::vector<std::string>>& service) {
  std::vector<std::string> words;
  auto found = service.find("Environment");
  if (found == service.end()) return words;
  for (const std::string& value : found->second)
    for (const std::string& word : Split(value, ' '))
      if (!word.empty()) words.push_back(word);
  return words;
}

// The guide's command that rebuilds the package's catalogue, as written.
std::string GuideRebuildCommand() { return ReadRecipes()["door-server catalogue"]; }

// The guide's set-up, `apt install ./hintora_*.deb` and `systemctl enable
// --now hintora.socket`, run as written in the scratch machine: apt
// installs the package, systemctl enables the socket (there is no running
// systemd here to start it), and the service's own settings (user,
// directory, umask, environment, command line) run under
// systemd-socket-activate in place of systemd, for a telnet caller's whole
// visit. The catalogue is rebuilt as the guide says, as root. Then the
// package is removed (the sysop's data stays), purged (what it made goes,
// but the account) and installed again (on the account kept).
TEST_F(Package, InstallsADoorServerForTelnetCallersAndPurgesClean) {
  std::vector<std::string> recipe = DoorServerRecipe();
  ASSERT_EQ(recipe.size(), 2u);
  EXPECT_EQ(recipe[0], "apt install ./hintora_*.deb");
  EXPECT_EQ(recipe[1], "systemctl enable --now hintora.socket");
  ScratchMachine machine;
  const std::string downloads = "/root/hintora-download";
  fs::create_directories(machine.Changed(downloads));
  fs::copy_file(deb_, machine.Changed(downloads) + "/" + fs::path(deb_).filename().string());
  // What the set-up made in /run is seen in the same run (each run of the
  // scratch machine has a /run of its own, as after a boot).
  CommandResult installed = machine.Run("cd " + downloads + " && " + recipe[0] +
                                        " </dev/null && stat -c 'run directory %a %U %G' /run/hintora");
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  // The nodes' console sockets' directory, made as at every boot.
  EXPECT_NE(installed.out.find("run directory 750 hintora hintora\n"), std::string::npos) << installed.out;

  // The account: a system user and group of its own, no shell, its home the
  // door's directory, which holds no shell dot-files.
  std::string entry = machine.Run("getent passwd hintora").out;
  if (!entry.empty()) entry.pop_back();
  std::vector<std::string> user = Split(entry, ':');
  ASSERT_EQ(user.size(), 7u);
  EXPECT_LT(std::stoi(user[2]), 1000);
  EXPECT_EQ(user[5], "/var/lib/hintora");
  EXPECT_EQ(user[6], "/usr/sbin/nologin");
  std::vector<std::string> group = Split(machine.Run("getent group hintora | tr -d '\\n'").out, ':');
  ASSERT_GE(group.size(), 3u);
  EXPECT_EQ(group[2], user[3]);

  // The door's directory: 0750, the account's, seeded with the catalogue
  // and the netmail directory the configuration names.
  std::string state = machine.Changed("/var/lib/hintora");
  struct stat info {};
  ASSERT_EQ(::stat(state.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(std::to_string(info.st_uid), user[2]);
  EXPECT_EQ(std::to_string(info.st_gid), group[2]);
  std::vector<std::string> seeded;
  for (const auto& entry : fs::directory_iterator(state)) seeded.push_back(entry.path().filename().string());
  std::sort(seeded.begin(), seeded.end());
  EXPECT_EQ(seeded, (std::vector<std::string>{"cheats.txt", "game1.dat", "game2.dat", "netmail"}));
  EXPECT_EQ(ReadFile(state + "/game1.dat"), Examples("game1.dat"));
  ASSERT_EQ(::stat((state + "/netmail").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  std::string config = machine.Run("cat /etc/hintora/door32.cfg").out;
  EXPECT_EQ(Split(config)[4], "/var/lib/hintora/netmail/");

  // The units, in the system's unit directory, name installed paths; the
  // socket is not enabled until the sysop enables it.
  const std::string units = "/usr/lib/systemd/system/";
  CommandResult verified = machine.Run("systemd-analyze verify --man=no " + units + "hintora.socket " + units +
                                       "hintora@.service " + units + "hintora-rlogin.socket " + units +
                                       "hintora-rlogin@.service");
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_EQ(machine.Run("systemctl is-enabled hintora.socket").out, "disabled\n");
  EXPECT_EQ(machine.Run("systemctl is-enabled hintora-rlogin.socket").out, "disabled\n");
  // The members' secrets: the door's group reads them, nobody else.
  EXPECT_EQ(machine.Run("stat -c '%a %U %G' /etc/hintora/members").out, "640 root hintora\n");
  machine.Run(recipe[1]);  // enables; the start part fails without systemd
  EXPECT_EQ(machine.Run("systemctl is-enabled hintora.socket").out, "enabled\n");

  auto service = UnitSettings(machine.Run("cat " + units + "hintora@.service").out);
  auto socket = UnitSettings(machine.Run("cat " + units + "hintora.socket").out);
  EXPECT_EQ(socket["Accept"], std::vector<std::string>{"yes"});
  // One address cannot hold every node.
  ASSERT_EQ(socket["MaxConnectionsPerSource"].size(), 1u);
  ASSERT_EQ(socket["MaxConnections"].size(), 1u);
  EXPECT_LT(std::stoi(socket["MaxConnectionsPerSource"][0]), std::stoi(socket["MaxConnections"][0]));
  ASSERT_EQ(service["ExecStart"].size(), 1u);
  for (const char* key : {"User", "Group", "WorkingDirectory", "UMask", "RuntimeDirectory", "RuntimeDirectoryMode"})
    ASSERT_EQ(service[key].size(), 1u) << key;
  // Every caller's door keeps its socket there: one ending keeps it.
  EXPECT_EQ(service["RuntimeDirectoryPreserve"], std::vector<std::string>{"yes"});
  const std::string runDir = "/run/" + service["RuntimeDirectory"][0];
  for (const std::string& path : Split(service["ExecStart"][0], ' '))
    EXPECT_TRUE(machine.Exists(path)) << path;

  // The service as systemd runs it for one connection: the socket on
  // standard input and output, the account, the umask and the directory
  // the unit names, its run directory made as the unit says and named in
  // RUNTIME_DIRECTORY, a clean environment, no capabilities.
  std::vector<std::string> command = {"bash", "-c", "install -d -m " + service["RuntimeDirectoryMode"][0] + " -o " +
                                      service["User"][0] + " -g " + service["Group"][0] + " " + runDir +
                                      " && exec \"$@\"", "bash",
                                      "systemd-socket-activate", "--listen=127.0.0.1:PORT", "--accept", "--inetd",
                                      "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "RUNTIME_DIRECTORY=" + runDir};
  for (const std::string& setting : UnitEnvironment(service)) command.push_back(setting);
  for (const std::string& word : std::vector<std::string>{
                                      "setpriv", "--reuid=" + service["User"][0], "--regid=" + service["Group"][0],
                                      "--init-groups", "--inh-caps=-all", "--bounding-set=-all",
                                      "bash", "-c", "umask " + service["UMask"][0] + " && cd " +
                                                        service["WorkingDirectory"][0] + " && exec " +
                                                        service["ExecStart"][0]})
    command.push_back(word);
  {
    DoorServer server(machine.Argv(command));
    int caller = server.Connect();
    ASSERT_GE(caller, 0);
    std::string wire;
    std::size_t from = 0;
    ASSERT_TRUE(TelnetWaitFor(caller, wire, "Quit back to the BBS")) << DataTail(wire);
    for (const Step& step : WholeVisit("Pat Packaged")) {
      ASSERT_TRUE(TelnetWaitFor(caller, wire, step.waitFor, from)) << step.waitFor << DataTail(wire);
      from = TelnetData(wire).size();
      Type(caller, step.keys);
    }
    TelnetWaitFor(caller, wire, "\x01no such text\x01", from, 20);  // until the door hangs up
    ::close(caller);
  }
  std::vector<std::string> messages;
  for (const auto& entry : fs::directory_iterator(state + "/netmail")) messages.push_back(entry.path().string());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(ReadFile(messages[0]).find("Pat Packaged"), std::string::npos);
  std::string log = ReadFile(state + "/hintora.log");
  EXPECT_NE(log.find("node 1: Call ended: the caller quit back to the BBS\n"), std::string::npos) << log;
  // The door trusted its run directory and kept its console socket there.
  EXPECT_EQ(log.find("No console socket"), std::string::npos) << log;
  // What the door made is its own and private to its group.
  for (const std::string& made : {messages[0], state + "/hintora.log", state + "/node1"}) {
    ASSERT_EQ(::stat(made.c_str(), &info), 0) << made;
    EXPECT_EQ(std::to_string(info.st_uid), user[2]) << made;
    EXPECT_EQ(info.st_mode & 07, 0u) << made;
  }

  // The catalogue rebuilt as the guide says, as root: the files stay the
  // account's, as the package made them, so the door still reads them.
  std::string rebuild = GuideRebuildCommand();
  ASSERT_FALSE(rebuild.empty());
  CommandResult rebuilt = machine.Run(rebuild);
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.out << rebuilt.err;
  for (const char* name : {"/game1.dat", "/game2.dat"}) {
    ASSERT_EQ(::stat((state + name).c_str(), &info), 0) << name;
    EXPECT_EQ(std::to_string(info.st_uid), user[2]) << name;
    EXPECT_EQ(std::to_string(info.st_gid), group[2]) << name;
    EXPECT_EQ(info.st_mode & 07777, 0640u) << name;
  }
  EXPECT_EQ(ReadFile(state + "/game1.dat"), Examples("game1.dat"));

  // Removing keeps the sysop's data, configuration and account.
  CommandResult removed = machine.Run("DEBIAN_FRONTEND=noninteractive apt-get remove -y -q hintora");
  ASSERT_EQ(removed.status, 0) << removed.out << removed.err;
  EXPECT_FALSE(machine.Exists("/usr/bin/hintora"));
  EXPECT_FALSE(machine.Exists(units + "hintora@.service"));
  EXPECT_TRUE(fs::exists(messages[0]));
  EXPECT_TRUE(fs::exists(state + "/game1.dat"));
  EXPECT_TRUE(machine.Exists("/etc/hintora/door32.cfg"));
  EXPECT_EQ(machine.Run("getent passwd hintora").status, 0);

  // Purging removes what the package made: the directory, the
  // configuration, the socket's enabling link. The account and its group
  // stay, as Debian keeps system accounts: what the door filed elsewhere is
  // still theirs, and no later account is given their numbers.
  CommandResult purged = machine.Run("DEBIAN_FRONTEND=noninteractive apt-get purge -y -q hintora");
  ASSERT_EQ(purged.status, 0) << purged.out << purged.err;
  for (const char* gone : {"/var/lib/hintora", "/etc/hintora", "/etc/logrotate.d/hintora", "/usr/lib/tmpfiles.d/hintora.conf",
                           "/etc/systemd/system/sockets.target.wants/hintora.socket", "/usr/share/hintora"})
    EXPECT_FALSE(machine.Exists(gone)) << gone;
  EXPECT_EQ(machine.Run("getent passwd hintora | tr -d '\\n'").out, entry);
  EXPECT_EQ(machine.Run("getent group hintora").status, 0);
  CommandResult status = machine.Run("dpkg-query -W -f='${Status}' hintora");
  EXPECT_TRUE(status.status != 0 || status.out.find("not-installed") != std::string::npos) << status.out;

  // Installed again, the package takes the account up as it is.
  CommandResult again = machine.Run("cd " + downloads + " && " + recipe[0] + " </dev/null");
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(machine.Run("getent passwd hintora | tr -d '\\n'").out, entry);
  ASSERT_EQ(::stat(state.c_str(), &info), 0);
  EXPECT_EQ(std::to_string(info.st_uid), user[2]);
}

// A purge does not take an account of that name that the sysop made
// before the package (home elsewhere, a shell), nor anything of it.
TEST_F(Package, PurgeKeepsAnAccountTheSysopMade) {
  ScratchMachine machine;
  ASSERT_EQ(machine.Run("useradd --system --home-dir /srv/hintora --shell /bin/sh hintora").status, 0);
  std::string deb = "/var/cache/hintora-test.deb";
  fs::create_directories(machine.Changed("/var/cache"));
  fs::copy_file(deb_, machine.Changed(deb));
  CommandResult installed = machine.Run("dpkg -i " + deb + " && dpkg -P hintora");
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  EXPECT_NE(machine.Run("getent passwd hintora").out.find(":/srv/hintora:/bin/sh"), std::string::npos);
  EXPECT_FALSE(machine.Exists("/var/lib/hintora"));
}

// A service's exposure in systemd's own review of its sandbox; -1 when
// the review gives none.
double Exposure(const std::string& unit) {
  CommandResult review = RunShell("cd " + Quoted(std::string(HINTORA_EXAMPLES) + "/systemd") +
                                  " && systemd-analyze security --offline=true --no-pager ./" + unit);
  std::string marker = "Overall exposure level for " + unit.substr(0, unit.find('@') + 1);
  std::size_t at = review.out.find(marker);
  if (at == std::string::npos) return -1;
  return std::stod(review.out.substr(review.out.find(": ", at) + 2));
}

// The service's sandbox rates at most 3.0 ("OK") in systemd's own review,
// and the rlogin door server's is no more exposed than the telnet one's.
TEST(DoorServerUnit, SystemdRatesTheServiceSafe) {
  double telnet = Exposure("hintora@.service"), rlogin = Exposure("hintora-rlogin@.service");
  ASSERT_GE(telnet, 0);
  ASSERT_GE(rlogin, 0);
  EXPECT_LE(telnet, 3.0);
  EXPECT_LE(rlogin, telnet);
}

// The system calls a service group names, its nested groups expanded.
std::set<std::string> SystemCallGroup(const std::string& group) {
  std::set<std::string> calls;
  for (const std::string& line : Split(RunShell("systemd-analyze syscall-filter --no-pager " + group).out)) {
    if (line.rfind("    ", 0) != 0 || line.size() < 5 || line[4] == '#') continue;
    std::string name = line.substr(4);
    if (name[0] == '@') {
      std::set<std::string> nested = SystemCallGroup(name);
      calls.insert(nested.begin(), nested.end());
    } else {
      calls.insert(name);
    }
  }
  return calls;
}

// Every system call of a whole telnet visit (the node script and the
// .deb's door, traced) is one the service's filter lets through, so the
// filter never refuses the door a call it makes.
TEST(DoorServerUnit, FilterAllowsEverySystemCallOfAVisit) {
  if (HINTORA_SANITIZED) GTEST_SKIP();  // the sanitizers make calls of their own
  std::string door = std::string(HINTORA_BUILD_DIR) + "/system-runtime/hintora";
  ASSERT_TRUE(fs::exists(door));
  auto settings = UnitSettings(ReadFile(std::string(HINTORA_EXAMPLES) + "/systemd/hintora@.service"));
  std::set<std::string> allowed;
  for (const std::string& filter : settings["SystemCallFilter"]) {
    bool deny = filter[0] == '~';
    for (const std::string& group : Split(filter.substr(deny ? 1 : 0), ' ')) {
      std::set<std::string> calls = group[0] == '@' ? SystemCallGroup(group) : std::set<std::string>{group};
      for (const std::string& call : calls) deny ? (void)allowed.erase(call) : (void)allowed.insert(call);
    }
  }
  ASSERT_GT(allowed.size(), 100u);

  ScratchDirectory dir;
  fs::create_directory(dir.path() + "/netmail");
  for (const char* name : {"game1.dat", "game2.dat", "door32.cfg"}) WriteFile(dir.path() + "/" + name, Examples(name));
  std::string trace = dir.path() + "/trace";
  {
    // The door as the unit runs it, its environment too.
    std::vector<std::string> command = {"systemd-socket-activate", "--listen=127.0.0.1:PORT", "--accept", "--inetd",
                                        "strace", "-f", "-qq", "-o", trace, "env"};
    for (const std::string& setting : UnitEnvironment(settings)) command.push_back(setting);
    for (const std::string& word : {std::string(HINTORA_EXAMPLES) + "/hintora-node", door, dir.path()})
      command.push_back(word);
    DoorServer server(command);
    int caller = server.Connect();
    ASSERT_GE(caller, 0);
    std::string wire;
    std::size_t from = 0;
    for (const Step& step : WholeVisit("Sam Syscall")) {
      ASSERT_TRUE(TelnetWaitFor(caller, wire, step.waitFor, from)) << step.waitFor << DataTail(wire);
      from = TelnetData(wire).size();
      Type(caller, step.keys);
    }
    TelnetWaitFor(caller, wire, "\x01no such text\x01", from, 20);  // until the door hangs up
    ::close(caller);
  }
  std::set<std::string> made;
  std::regex call(R"(^\d+\s+(?:<\.\.\. )?([a-z0-9_]+)[( ])");
  for (const std::string& line : Split(ReadFile(trace))) {
    std::smatch name;
    if (std::regex_search(line, name, call)) made.insert(name[1]);
  }
  EXPECT_TRUE(made.count("execve") && made.count("flock")) << "the trace holds no visit";
  for (const std::string& name : made) EXPECT_TRUE(allowed.count(name)) << name << " is refused by the filter";
}

// The door server's callers come from every kind of terminal: its unit has
// the door ask each one (HINTORA_CHARSET=auto), so a UTF-8 terminal sees
// the box characters of a catalogue built from a UTF-8 source as UTF-8,
// and a BBS terminal keeps the PC's own bytes.
TEST(DoorServerUnit, EachTelnetCallerGetsTheCharactersItsTerminalShows) {
  ScratchDirectory dir;
  fs::create_directory(dir.path() + "/netmail");
  WriteFile(dir.path() + "/door32.cfg", Examples("door32.cfg"));
  WriteFile(dir.path() + "/cheats.txt", "# \u250C\u2500\u2510 Box caf\u00E9\nA box.\n");
  CommandResult built =
      RunShell("cd " + Quoted(dir.path()) + " && " + Quoted(CatalogToolPath()) + " build cheats.txt .");
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  auto settings = UnitSettings(ReadFile(std::string(HINTORA_EXAMPLES) + "/systemd/hintora@.service"));
  std::vector<std::string> command = {"systemd-socket-activate", "--listen=127.0.0.1:PORT", "--accept", "--inetd",
                                      "env"};
  for (const std::string& setting : UnitEnvironment(settings)) command.push_back(setting);
  for (const std::string& word :
       {std::string(HINTORA_EXAMPLES) + "/hintora-node", std::string(HINTORA_BINARY), dir.path()})
    command.push_back(word);
  DoorServer server(command);
  struct Terminal {
    const char* name;
    const char* answer;  // where the cursor went after the door's test character
    std::string title;   // the first cheat's title as the caller receives it
  };
  const Terminal terminals[] = {
      {"UTF-8", "\x1b[7;2R", "\u250C\u2500\u2510 Box caf\u00E9"},  // one column: one character
      {"CP437", "\x1b[7;3R", "\xDA\xC4\xBF Box caf\x82"},           // two: the UTF-8 bytes shown apart
  };
  for (const Terminal& terminal : terminals) {
    SCOPED_TRACE(terminal.name);
    int caller = server.Connect();
    ASSERT_GE(caller, 0);
    std::string wire;
    ASSERT_TRUE(TelnetWaitFor(caller, wire, "\x1b[6n")) << DataTail(wire);
    Type(caller, terminal.answer);
    ASSERT_TRUE(TelnetWaitFor(caller, wire, "Quit back to the BBS")) << DataTail(wire);
    std::size_t from = TelnetData(wire).size();
    Type(caller, "\r");  // the cheats
    ASSERT_TRUE(TelnetWaitFor(caller, wire, "Quit to main menu", from)) << DataTail(wire);
    from = TelnetData(wire).size();
    Type(caller, "\r");  // the list, one cheat long
    ASSERT_TRUE(TelnetWaitFor(caller, wire, "to continue:", from)) << DataTail(wire);
    EXPECT_NE(TelnetData(wire).find("  1 " + terminal.title), std::string::npos) << DataTail(wire);
    ::close(caller);
  }
  std::string log = ReadFile(dir.path() + "/hintora.log");
  EXPECT_NE(log.find(", charset UTF-8 (auto: the terminal answered)\n"), std::string::npos) << log;
  EXPECT_NE(log.find(", charset CP437 (auto: no UTF-8 answer)\n"), std::string::npos) << log;
}

// The release archive unpacks into one directory whose door runs, carries
// the licence, and its programs need no shared library beyond the C
// library, terminfo and zlib: the C++ runtime and libtelnet are inside.
TEST_F(Package, ReleaseArchiveCarriesItsRuntimeAndTheLicence) {
  const std::set<std::string> systemLibraries = {"linux-vdso.so.1", "libc.so.6",        "libm.so.6",
                                                 "libtinfo.so.6",   "libncursesw.so.6", "libz.so.1"};
  ScratchDirectory unpacked;
  ASSERT_EQ(RunShell("tar -xzf " + Quoted(archive_) + " -C " + Quoted(unpacked.path())).status, 0);
  std::string top = unpacked.path() + "/" + fs::path(archive_).filename().string();
  top.resize(top.size() - std::string(".tar.gz").size());
  EXPECT_EQ(RunShell(Quoted(top + "/bin/hintora") + " --version").out, kVersionLine);
  EXPECT_TRUE(fs::exists(top + "/libexec/hintora/hintora-node"));
  EXPECT_TRUE(fs::exists(top + "/share/man/man1/hintora.1.gz"));
  EXPECT_TRUE(fs::exists(top + "/share/doc/hintora/examples/game1.dat"));
  for (const std::string& page : GuidePageNames())
    EXPECT_TRUE(fs::exists(top + "/share/doc/hintora/docs/" + page)) << page;
  EXPECT_EQ(ReadFile(top + "/share/doc/hintora/LICENSE"), ReadFile(std::string(HINTORA_SOURCE_DIR) + "/LICENSE"));
  for (const char* program : {"hintora", "hintora-catalog"}) {
    CommandResult ldd = RunShell("ldd " + Quoted(top + "/bin/" + program));
    ASSERT_EQ(ldd.status, 0);
    for (const std::string& line : Split(ldd.out)) {
      std::string name = line.substr(line.find_first_not_of(" \t"));
      name = name.substr(0, name.find_first_of(" \t"));
      bool loader = name.find("/ld-linux") != std::string::npos;
      EXPECT_TRUE(loader || systemLibraries.count(name)) << program << " needs " << line;
    }
  }
  // The README names the oldest C library the archive runs on: the newest
  // symbol version its programs ask for.
  std::string readme = ReadFile(std::string(HINTORA_SOURCE_DIR) + "/README.md");
  std::smatch stated;
  ASSERT_TRUE(std::regex_search(readme, stated, std::regex(R"(It needs glibc (\d+)\.(\d+) or later)")));
  std::string symbols = RunShell("objdump -T " + Quoted(top + "/bin/hintora") + " " +
                                 Quoted(top + "/bin/hintora-catalog")).out;
  std::pair<int, int> newest{0, 0};
  std::regex version(R"(GLIBC_(\d+)\.(\d+))");
  for (auto it = std::sregex_iterator(symbols.begin(), symbols.end(), version); it != std::sregex_iterator(); ++it)
    newest = std::max(newest, std::make_pair(std::stoi((*it)[1]), std::stoi((*it)[2])));
  EXPECT_EQ(newest, std::make_pair(std::stoi(stated[1]), std::stoi(stated[2])));
}

}  // namespace
