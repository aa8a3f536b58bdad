// The .deb as a sysop's server meets it: installed on a booted Debian 12
// with its own systemd and set up with the guide's door-server steps as
// written (tests/system/booted_door_server.h), then called over telnet,
// watched, rebuilt, rebooted, rotated, upgraded under a caller, removed and
// purged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ftn_messages.h"
#include "system/booted_door_server.h"

namespace {

using namespace booted;

// A caller's whole visit with the survey: the message is filed in the
// mailer's area after the mailer's own message 1, from this BBS's address
// to the survey desk, owned by the door's account, the mailer's group's by
// the area, 0640, and the mailer's account reads it; the sysop log tells
// the call and knows of no set-up fault or note.
TEST_F(BootedDoorServer, CallerFilesASurveyForTheMailer) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  EXPECT_EQ(WholeVisitBy(*machine, "Pat Booted"), "");

  ASSERT_EQ(Messages(*machine), (std::vector<std::string>{"1.msg", "2.msg"}));
  EXPECT_EQ(Facts(*machine, kArea + "/2.msg"), (FileFacts{"hintora", "ftn", "640"}));
  StoredMessage message;
  std::string why;
  ASSERT_TRUE(ReadStoredMessage(ReadFile(machine->Path(kArea + "/2.msg")), message, why)) << why;
  EXPECT_EQ(message.from, "SysOp");
  EXPECT_EQ(message.to, "HINTORA Survey Desk");
  EXPECT_EQ(message.origZone, 1);
  EXPECT_EQ(message.origNet, 100);
  EXPECT_EQ(message.origNode, 200);
  EXPECT_NE(message.text.find(" BBS: My BBS "), std::string::npos) << message.text;
  EXPECT_NE(message.text.find("\rName: Pat Booted\r"), std::string::npos) << message.text;
  CommandResult mailer = machine->Run("runuser -u ftn -- head -c 190 " + kArea + "/2.msg >/dev/null");
  EXPECT_EQ(mailer.status, 0) << "the mailer cannot read the survey: " << mailer.err;

  std::string log = Log(*machine);
  EXPECT_NE(log.find("node 1: Call ended: the caller quit back to the BBS\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Set-up"), std::string::npos) << log;
}

// The guide's commands for the sysop, as root on the server while a
// caller is on: `hintora --who` lists the call, `hintora --watch 1` shows
// the caller's screen as it changes and lets go on Ctrl-], both finding the
// doors in the run directory the unit made, and the call goes on.
TEST_F(BootedDoorServer, SysopListsAndWatchesTheCaller) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  std::string who, watch;
  for (const std::string& line : Split(Recipe("door-server sysop"), '\n')) {
    if (line.find(" --who") != std::string::npos) who = line;
    if (line.find(" --watch") != std::string::npos) watch = line;
  }
  ASSERT_FALSE(who.empty() || watch.empty()) << Recipe("door-server sysop");

  Caller caller(*machine);
  ASSERT_GE(caller.fd, 0);
  std::vector<Step> steps = visit::WholeVisit("Sam Watched");
  ASSERT_TRUE(TelnetWaitFor(caller.fd, caller.wire, steps[0].waitFor, 0, 30)) << DataTail(caller.wire);

  CommandResult listed = machine->Run(who);
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Node  Caller"), std::string::npos) << listed.out;
  std::vector<std::string> rows = Split(listed.out, '\n');
  ASSERT_EQ(rows.size(), 2u) << listed.out;
  EXPECT_EQ(rows[1].rfind("1     Guest Caller 1 ", 0), 0u) << listed.out;
  EXPECT_NE(rows[1].find(" menu "), std::string::npos) << listed.out;
  EXPECT_TRUE(rows[1].ends_with(" tcp")) << listed.out;

  // A sysop in the door's group, as the guide adds one, lists and
  // watches without root.
  ASSERT_EQ(machine->Run("adduser --quiet --disabled-password --gecos '' sam").status, 0);
  ASSERT_NO_FATAL_FAILURE(RunRecipe(*machine, "door-server sysop-group"));
  // sam logs in afresh: a login shell of sam's.
  auto asSam = [](const std::string& command) { return "su --login sam -c " + Quoted(command); };
  std::string samWatch = Trimmed(Recipe("door-server sysop-group watch"));
  ASSERT_NE(samWatch.find(" --watch"), std::string::npos) << samWatch;
  std::string samWho = samWatch.substr(0, samWatch.find(" --watch")) + " --who";
  CommandResult samListed = machine->Run(asSam(samWho));
  EXPECT_EQ(samListed.out, listed.out) << samListed.err;
  {
    MachineTerminal sam(*machine, asSam(samWatch));
    EXPECT_TRUE(sam.WaitForScreen("Quit back to the BBS")) << sam.Screen();
    sam.Types("\x1d");
    EXPECT_EQ(sam.Exit(), 0) << sam.Screen();
  }

  MachineTerminal sysop(*machine, watch);
  EXPECT_TRUE(sysop.WaitForScreen("Timeleft")) << sysop.Screen();
  EXPECT_TRUE(sysop.WaitForScreen("Quit back to the BBS")) << sysop.Screen();
  // The caller moves on; the sysop's screen follows.
  ASSERT_TRUE(caller.Follow(steps, 0, 1)) << caller.failed;
  EXPECT_TRUE(sysop.WaitForScreen("Quit to main menu")) << sysop.Screen();
  sysop.Types("\x1d");
  EXPECT_EQ(sysop.Exit(), 0) << sysop.Screen();

  EXPECT_TRUE(caller.Follow(steps, 1, steps.size())) << caller.failed << DataTail(caller.wire);
  EXPECT_NE(caller.UntilHungUp().find("Returning you to My BBS"), std::string::npos) << DataTail(caller.wire);
}

// The catalogue edited and rebuilt as the guide says, as root, in the
// door's directory: its files stay the door's to read, and a caller is
// shown the list and a cheat from it.
TEST_F(BootedDoorServer, RebuiltCatalogueReachesCallers) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  FileFacts seeded = Facts(*machine, "/var/lib/hintora/game1.dat");
  ASSERT_NO_FATAL_FAILURE(RunRecipe(*machine, "door-server catalogue"));
  for (const char* file : {"/var/lib/hintora/game1.dat", "/var/lib/hintora/game2.dat"})
    EXPECT_EQ(Facts(*machine, file), seeded) << file;

  Caller caller(*machine);
  ASSERT_GE(caller.fd, 0);
  std::vector<Step> steps = visit::WholeVisit("Cat Rebuilt");
  // The list, then cheat 2; a catalogue the door cannot read stops there.
  const std::string refused = "File not found";
  for (std::size_t i = 0; i <= StepFor(steps, "Which cheat number") + 1; ++i) {
    ASSERT_EQ(caller.WaitForAny({steps[i].waitFor, refused}), steps[i].waitFor) << DataTail(caller.wire);
    caller.from = TelnetData(caller.wire).size();
    Type(caller.fd, steps[i].keys);
  }
  std::string log = Log(*machine);
  EXPECT_EQ(log.find("not found"), std::string::npos) << log;
}

// Powered off and booted again on the same disk: the run directory is made
// again at boot (the package's tmpfiles entry), the socket listens again,
// and a caller's visit works, the sysop seeing it with --who.
TEST_F(BootedDoorServer, AfterARebootCallersComeInAgain) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  std::string why;
  ASSERT_TRUE(machine->PowerOff(why)) << why;
  bool skip = false;
  ASSERT_TRUE(machine->Boot(why, &skip)) << why;

  EXPECT_EQ(Facts(*machine, "/run/hintora"), (FileFacts{"hintora", "hintora", "750"}));
  EXPECT_EQ(machine->Run("systemctl is-active hintora.socket").out, "active\n");
  Caller caller(*machine);
  ASSERT_GE(caller.fd, 0);
  std::vector<Step> steps = visit::WholeVisit("Rae Rebooted");
  ASSERT_TRUE(TelnetWaitFor(caller.fd, caller.wire, steps[0].waitFor, 0, 30)) << DataTail(caller.wire);
  CommandResult listed = machine->Run("hintora --who");
  EXPECT_NE(listed.out.find("\n1     Guest Caller 1 "), std::string::npos) << listed.out << listed.err;
  EXPECT_TRUE(caller.Follow(steps, 0, steps.size())) << caller.failed << DataTail(caller.wire);
  caller.UntilHungUp();
  EXPECT_EQ(Messages(*machine), (std::vector<std::string>{"1.msg", "2.msg"}));
}

// `logrotate -f` on the package's snippet moves the log aside, and the next
// call's lines go to a new log of the door's own, with nothing restarted.
TEST_F(BootedDoorServer, RotatedLogGoesOn) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  EXPECT_EQ(WholeVisitBy(*machine, "Lou Before"), "");
  std::string before = Log(*machine);
  ASSERT_NE(before.find("Call ended"), std::string::npos) << before;

  ASSERT_NO_FATAL_FAILURE(RunRecipe(*machine, "door-server logrotate"));
  EXPECT_EQ(ReadFile(machine->Path("/var/lib/hintora/hintora.log.1")), before);
  EXPECT_EQ(WholeVisitBy(*machine, "Lou After"), "");
  std::string after = Log(*machine);
  EXPECT_EQ(after.find("Call started"), after.rfind("Call started")) << after;
  EXPECT_NE(after.find("node 1: Call ended: the caller quit back to the BBS\n"), std::string::npos) << after;
  EXPECT_EQ(Facts(*machine, "/var/lib/hintora/hintora.log"), (FileFacts{"hintora", "hintora", "640"}));
  EXPECT_EQ(ReadFile(machine->Path("/var/lib/hintora/hintora.log.1")), before);
}

// A newer package installed as the guide says while a caller is in the
// middle of the survey: the call goes on to its end and files the whole
// survey, the sysop's edited configuration and drop-in are as they were,
// the socket still listens and the next caller is served.
TEST_F(BootedDoorServer, UpgradeUnderACallerKeepsTheCallAndTheConfiguration) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  const std::string config = ReadFile(machine->Path("/etc/hintora/door32.cfg"));
  ASSERT_NE(config.find("\nMy BBS\n"), std::string::npos) << config;
  const std::string dropIn = "/etc/systemd/system/hintora@.service.d/mailer.conf";
  const std::string dropInBefore = ReadFile(machine->Path(dropIn));

  std::string installed = Trimmed(machine->Run("dpkg-query -W -f='${Version}' hintora").out);
  const std::string newer = installed.substr(0, installed.rfind('-')) + "-2";
  std::string why;
  std::string upgrade = RepackedAs(deb_, newer, packages_->path(), why);
  ASSERT_FALSE(upgrade.empty()) << why;
  ASSERT_EQ(RunShell("dpkg --compare-versions " + newer + " gt " + installed).status, 0);
  Download(*machine, upgrade, "/root/hintora-upgrade");

  Caller caller(*machine);
  ASSERT_GE(caller.fd, 0);
  std::vector<Step> steps = visit::WholeVisit("Uma Upgraded");
  std::size_t middle = StepFor(steps, "How old are you?");
  ASSERT_TRUE(caller.Follow(steps, 0, middle)) << caller.failed << DataTail(caller.wire);
  ASSERT_NO_FATAL_FAILURE(RunRecipe(*machine, "door-server upgrade", "/root/hintora-upgrade"));
  EXPECT_EQ(Trimmed(machine->Run("dpkg-query -W -f='${Version}' hintora").out), newer);
  EXPECT_TRUE(caller.Follow(steps, middle, steps.size())) << caller.failed << DataTail(caller.wire);
  EXPECT_NE(caller.UntilHungUp().find("Returning you to My BBS"), std::string::npos) << DataTail(caller.wire);

  ASSERT_EQ(Messages(*machine), (std::vector<std::string>{"1.msg", "2.msg"}));
  std::string survey = ReadFile(machine->Path(kArea + "/2.msg"));
  EXPECT_NE(survey.find("\rName: Uma Upgraded\r"), std::string::npos) << survey;
  EXPECT_NE(survey.find("\rCom3: a11\r"), std::string::npos) << survey;
  EXPECT_EQ(ReadFile(machine->Path("/etc/hintora/door32.cfg")), config);
  EXPECT_EQ(ReadFile(machine->Path(dropIn)), dropInBefore);
  EXPECT_EQ(machine->Run("systemctl is-active hintora.socket").out, "active\n");
  EXPECT_EQ(WholeVisitBy(*machine, "Ned Next"), "");
}

// `systemctl stop` on a caller's unit ends the call as a lost carrier does:
// the caller is sent nothing more, and the log says why the call ended.
TEST_F(BootedDoorServer, StoppingACallsUnitSendsTheCallerNothingMore) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  Caller caller(*machine);
  ASSERT_GE(caller.fd, 0);
  std::vector<Step> steps = visit::WholeVisit("Stu Stopped");
  ASSERT_TRUE(caller.Follow(steps, 0, 1)) << caller.failed;
  ASSERT_TRUE(TelnetWaitFor(caller.fd, caller.wire, "Quit to main menu", caller.from, 30)) << DataTail(caller.wire);
  // Everything drawn so far has come in before the stop.
  TelnetWaitFor(caller.fd, caller.wire, "\x01no such text\x01", caller.from, 1);
  caller.from = TelnetData(caller.wire).size();

  CommandResult stopped = machine->Run("systemctl stop 'hintora@*'");
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(caller.UntilHungUp(), "");
  std::string log = Log(*machine);
  EXPECT_NE(log.find("node 1: Signal received: the call ends as on a lost carrier\n"), std::string::npos) << log;
}

// `apt remove` takes the programs and stops the server, keeping the door's
// directory, the configuration as the sysop left it and the account; `apt
// purge` then takes the directory and the configuration, and what the
// sysop made (the drop-in, the surveys in the mailer's area) stays, with
// the account that owns those surveys (its number never goes to another).
TEST_F(BootedDoorServer, RemoveKeepsTheSysopsFilesAndPurgeTakesThePackages) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  EXPECT_EQ(WholeVisitBy(*machine, "Rex Removed"), "");
  const std::string config = ReadFile(machine->Path("/etc/hintora/door32.cfg"));
  const std::string dropIn = "/etc/systemd/system/hintora@.service.d/mailer.conf";
  auto exists = [&](const std::string& path) { return machine->Run("test -e " + Quoted(path)).status == 0; };

  ASSERT_NO_FATAL_FAILURE(RunRecipe(*machine, "door-server remove"));
  EXPECT_FALSE(exists("/usr/bin/hintora"));
  EXPECT_FALSE(exists("/usr/lib/systemd/system/hintora@.service"));
  EXPECT_NE(machine->Run("systemctl is-active hintora.socket").out, "active\n");
  int refused = machine->Connect(kPort, 1);
  EXPECT_LT(refused, 0) << "a caller still connects after the removal";
  if (refused >= 0) ::close(refused);
  for (const char* kept : {"/var/lib/hintora/hintora.log", "/var/lib/hintora/game1.dat", "/var/lib/hintora/cheats.txt"})
    EXPECT_TRUE(exists(kept)) << kept;
  EXPECT_EQ(ReadFile(machine->Path("/etc/hintora/door32.cfg")), config);
  EXPECT_EQ(machine->Run("getent passwd hintora").status, 0);

  ASSERT_NO_FATAL_FAILURE(RunRecipe(*machine, "door-server purge"));
  for (const char* gone : {"/var/lib/hintora", "/etc/hintora", "/etc/logrotate.d/hintora", "/run/hintora",
                           "/usr/lib/tmpfiles.d/hintora.conf", "/etc/systemd/system/sockets.target.wants/hintora.socket"})
    EXPECT_FALSE(exists(gone)) << gone;
  EXPECT_EQ(machine->Run("getent passwd hintora").status, 0);
  EXPECT_EQ(machine->Run("getent group hintora").status, 0);
  EXPECT_EQ(machine->Run("stat -c %U " + Quoted("/var/spool/ftn/netmail/2.msg")).out, "hintora\n");
  CommandResult status = machine->Run("dpkg-query -W -f='${Status}' hintora");
  EXPECT_TRUE(status.status != 0 || status.out.find("not-installed") != std::string::npos) << status.out;
  EXPECT_TRUE(exists(dropIn));
  EXPECT_EQ(Messages(*machine), (std::vector<std::string>{"1.msg", "2.msg"}));
}

}  // namespace

namespace {

using namespace booted;

// A door that cannot start (its configuration gone) is seen: the caller
// hears one line instead of a closed connection, the journal holds the
// reason at error priority with the path as the sysop wrote it and the
// node the script claimed, and the call's unit is marked failed.
TEST_F(BootedDoorServer, AFailedStartIsSeen) {
  std::unique_ptr<BootedMachine> machine;
  ASSERT_NO_FATAL_FAILURE(Boot("door", machine));
  if (!machine) return;
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*machine));
  ASSERT_EQ(machine->Run("mv /etc/hintora/door32.cfg /etc/hintora/door32.cfg.away").status, 0);

  Caller caller(*machine);
  ASSERT_GE(caller.fd, 0);
  EXPECT_NE(caller.UntilHungUp().find("Sorry, the door cannot take your call now. Please tell the sysop."),
            std::string::npos)
      << DataTail(caller.wire);

  std::string errors;
  double until = Seconds() + 20;
  do {
    errors = machine->Run("journalctl -q -o cat -p err -u 'hintora@*'").out;
  } while (errors.find("not found") == std::string::npos && Seconds() < until && (::usleep(200000), true));
  EXPECT_NE(errors.find("node 1: Start-up failed: Configuration file ( /etc/hintora/door32.cfg ) not found!"),
            std::string::npos)
      << errors;
  EXPECT_EQ(errors.find("/ETC/HINTORA"), std::string::npos) << errors;
  std::string failed = machine->Run("systemctl list-units --failed --plain --no-legend 'hintora@*'").out;
  EXPECT_NE(failed.find("hintora@"), std::string::npos) << failed;
}

}  // namespace
