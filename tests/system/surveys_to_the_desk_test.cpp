// A survey's way off the machine, on two booted Debian 12 machines joined by
// an Ethernet link: the door server set up as the guide says, with the
// mailer of docs/surveys-to-a-mailer.md (crashmail packs, binkd sends), and
// the survey desk as that page sets it up (binkd answering as 1:396/45). The
// door machine knows the desk by the name the page uses, desk.example.net,
// as its network's naming would tell it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ftn_messages.h"
#include "system/booted_door_server.h"

namespace {

using namespace booted;

// The packets in a directory inside, by name.
std::vector<std::string> Packets(const BootedMachine& machine, const std::string& directory) {
  std::vector<std::string> names;
  for (const std::string& name : Split(machine.Run("ls " + Quoted(directory)).out, '\n'))
    if (name.ends_with(".pkt")) names.push_back(directory + "/" + name);
  return names;
}

// One caller's survey, filed by the door, packed by the door machine's
// crashmail (running as the mailer's account, reading it by its group) for
// 1:396/45 and removed from the area, sent by binkd over binkp, and found in
// the desk's inbound as one whole type 2+ packet from 1:100/200 to
// 1:396/45 holding the message as the door wrote it: names, subject, date,
// addresses and the whole text, with nothing after it but the mailers'
// own kludge lines.
TEST_F(BootedDoorServer, SurveyTravelsToTheSurveyDesk) {
  std::unique_ptr<BootedMachine> door, desk;
  ASSERT_NO_FATAL_FAILURE(Boot("door", door));
  if (!door) return;
  ASSERT_NO_FATAL_FAILURE(Boot("desk", desk));
  if (!desk) return;
  std::string why;
  ASSERT_TRUE(door->LinkTo(*desk, "10.90.0.1/24", "10.90.0.2/24", why)) << why;
  ASSERT_EQ(door->Run("echo '10.90.0.2 desk.example.net' >>/etc/hosts").status, 0);

  ASSERT_NO_FATAL_FAILURE(RunRecipe(*desk, "survey-desk"));
  ASSERT_NO_FATAL_FAILURE(SetUpDoorServer(*door));
  EXPECT_EQ(WholeVisitBy(*door, "Dee Desk"), "");
  ASSERT_EQ(Messages(*door), (std::vector<std::string>{"1.msg", "2.msg"}));
  StoredMessage filed;
  ASSERT_TRUE(ReadStoredMessage(ReadFile(door->Path(kArea + "/2.msg")), filed, why)) << why;

  ASSERT_NO_FATAL_FAILURE(RunRecipe(*door, "mailer send"));
  std::string packing = ReadFile(door->Path("/var/log/crashmail/crashmail.log"));
  EXPECT_NE(packing.find("Exporting message #2 from \"SysOp\" to \"HINTORA Survey Desk\" at 1:396/45"),
            std::string::npos) << packing;
  // Packed once, then taken out of the area; nothing left to send.
  EXPECT_EQ(Messages(*door), std::vector<std::string>{"1.msg"}) << packing;
  EXPECT_EQ(door->Run("ls /var/spool/ftn/outb").out, "") << ReadFile(door->Path("/var/log/binkd/binkd.log"));

  std::vector<std::string> arrived = Packets(*desk, "/var/spool/ftn/inb");
  ASSERT_EQ(arrived.size(), 1u) << ReadFile(desk->Path("/var/log/binkd/binkd.log"))
                                << ReadFile(door->Path("/var/log/binkd/binkd.log"));
  Packet packet;
  ASSERT_TRUE(ReadPacket(ReadFile(desk->Path(arrived[0])), packet, why)) << why;
  EXPECT_EQ(packet.capability & 1, 1) << "not a type 2+ packet";
  EXPECT_EQ(std::vector<int>({packet.origZone, packet.origNet, packet.origNode, packet.origPoint}),
            std::vector<int>({1, 100, 200, 0}));
  EXPECT_EQ(std::vector<int>({packet.destZone, packet.destNet, packet.destNode, packet.destPoint}),
            std::vector<int>({1, 396, 45, 0}));
  ASSERT_EQ(packet.messages.size(), 1u);
  const PackedMessage& packed = packet.messages[0];
  EXPECT_EQ(packed.from, filed.from);
  EXPECT_EQ(packed.to, filed.to);
  EXPECT_EQ(packed.subject, filed.subject);
  EXPECT_EQ(packed.date, Trimmed(filed.date));
  EXPECT_EQ(std::vector<int>({packed.origNet, packed.origNode, packed.destNet, packed.destNode}),
            std::vector<int>({filed.origNet, filed.origNode, filed.destNet, filed.destNode}));
  EXPECT_EQ(std::vector<int>({filed.origNet, filed.origNode, filed.destNet, filed.destNode}),
            std::vector<int>({100, 200, 396, 45}));
  ASSERT_EQ(packed.text.substr(0, filed.text.size()), filed.text);
  for (const std::string& line : Split(packed.text.substr(filed.text.size()), '\r'))
    EXPECT_EQ(line.substr(0, 1), "\x01") << "a line after the survey's text: " << line;
  EXPECT_NE(filed.text.find("\rName: Dee Desk\r"), std::string::npos) << filed.text;
}

}  // namespace
