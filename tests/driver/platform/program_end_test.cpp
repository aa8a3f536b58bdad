// The program's end: one list, whoever registers (the driver through its
// bus, the platform's parts, the kit, the application), run once, latest
// first, as the process port's ending and a fatal signal run it.
#include <gtest/gtest.h>

#include <string>

#include "driver/platform/fakes/fake_uart.h"
#include "driver/platform/platform.h"
#include "support/door_fixture.h"

namespace {

std::string ran;

void First() { ran += "first "; }
void ThroughTheBus() { ran += "bus "; }
void Last() { ran += "last "; }

class ProgramEndTest : public DoorTest {
 protected:
  ProgramEndTest() { ran.clear(); }
  FakeUart uart;
};

TEST_F(ProgramEndTest, OneListRunOnceLatestFirst) {
  ASSERT_EQ(ProgramEndRoutineCount(), 0);  // each test's program registered nothing yet
  RegisterProgramEnd(First);
  static_cast<UartBus&>(uart).RegisterProgramEnd(ThroughTheBus);
  RegisterProgramEnd(Last);
  EXPECT_EQ(ProgramEndRoutineCount(), 3);
  EXPECT_EQ(ran, "");
  RunProgramEndRoutines();
  EXPECT_EQ(ran, "last bus first ");
  // However many ways the end is reached (an exit, then a signal during
  // it), nothing is put back twice.
  RunProgramEndRoutines();
  uart.EndProgram();
  EXPECT_EQ(ran, "last bus first ");
}

}  // namespace
