// What the set-up check tells a sysop whose door runs under systemd, where
// the sandbox and the user namespace change both the fault and the mend:
// the facts stand in for what the door finds in the service.
#include "app/setup_checks.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct Wording {
  std::string name;
  DirectoryCheck check;
  std::string told;
};

void PrintTo(const Wording& c, std::ostream* out) { *out << c.name; }

DirectoryCheck Found(DirectoryVerdict verdict, int error, const std::string& owner, const std::string& group,
                     unsigned mode, bool inGroup, bool groupWouldGrant, bool readOnlyMount) {
  DirectoryCheck check;
  check.verdict = verdict;
  check.error = error;
  check.blocker = "/var/spool/ftn/netmail";
  check.itself = true;
  check.owner = owner;
  check.group = group;
  check.mode = mode;
  check.inGroup = inGroup;
  check.groupWouldGrant = groupWouldGrant;
  check.readOnlyMount = readOnlyMount;
  check.user = "hintora";
  return check;
}

class NetmailFaultUnderSystemd : public ::testing::TestWithParam<Wording> {};

TEST_P(NetmailFaultUnderSystemd, NamesTheUnitSettingThatMendsIt) {
  const Wording& c = GetParam();
  EXPECT_EQ(NetmailDirectoryFault("/var/spool/ftn/netmail/", "/var/spool/ftn/netmail", c.check, "hintora@.service"),
            c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetmailFaultUnderSystemd,
    ::testing::Values(
        // The sandbox (ProtectSystem=strict) without a ReadWritePaths= line.
        Wording{"ReadOnly", Found(DirectoryVerdict::kReadOnly, EROFS, "ftn", "ftn", 0770, true, true, true),
                "the netmail directory /var/spool/ftn/netmail/ is read-only to the door's service (Read-only file "
                "system): no survey can be filed; the service may write only where its unit says: add "
                "ReadWritePaths=/var/spool/ftn/netmail (systemctl edit hintora@.service)"},
        // Both at once, the group hidden by the service's user namespace
        // (PrivateUsers=): both mends, the group left for the sysop to see.
        Wording{"NotWritableReadOnlyAndHiddenGroup",
                Found(DirectoryVerdict::kNotWritable, EACCES, "", "", 0770, false, true, true),
                "the netmail directory /var/spool/ftn/netmail/ cannot be written by the door's user hintora "
                "(Permission denied; mode 0770): no survey can be filed; add the door's user to the directory's "
                "group (adduser hintora GROUP, as ls -ld /var/spool/ftn/netmail names it outside the service); the "
                "service may write only where its unit says: add ReadWritePaths=/var/spool/ftn/netmail (systemctl "
                "edit hintora@.service)"},
        Wording{"Writable", DirectoryCheck{}, ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
