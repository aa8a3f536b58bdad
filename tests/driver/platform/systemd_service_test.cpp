// Which unit a sysop edits for the door's service, from the control group
// the door runs in.
#include "driver/platform/systemd_service.h"

#include <gtest/gtest.h>

namespace {

struct Group {
  std::string name;
  std::string cgroup;  // /proc/self/cgroup
  std::string unit;
};

void PrintTo(const Group& c, std::ostream* out) { *out << c.name; }

class UnitToEdit : public ::testing::TestWithParam<Group> {};

TEST_P(UnitToEdit, IsTheTemplateOfAnInstance) { EXPECT_EQ(UnitToEditFromCgroup(GetParam().cgroup), GetParam().unit); }

INSTANTIATE_TEST_SUITE_P(
    Groups, UnitToEdit,
    ::testing::Values(
        Group{"AcceptedConnection",
              "0::/system.slice/system-hintora.slice/hintora@7-192.0.2.1:2323-198.51.100.4:50514.service\n",
              "hintora@.service"},
        Group{"PlainService", "0::/system.slice/bbs-doors.service\n", "bbs-doors.service"},
        // The legacy hierarchy: systemd's own line among the controllers'.
        Group{"LegacyHierarchy",
              "12:memory:/system.slice/hintora@1-x.service\n1:name=systemd:/system.slice/hintora@1-x.service\n",
              "hintora@.service"},
        // A login session, a container's root: no service to edit.
        Group{"LoginSession", "0::/user.slice/user-1000.slice/session-4.scope\n", ""},
        Group{"ContainerRoot", "0::/\n", ""}, Group{"Nothing", "", ""}),
    [](const auto& info) { return info.param.name; });

}  // namespace
