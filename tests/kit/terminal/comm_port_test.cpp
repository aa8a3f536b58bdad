// Taking over the caller's port: speed codes, the locked speed, the
// character format, the IRQ and address words and the failures that end
// the program, against the fake UART.
#include <gtest/gtest.h>

#include "driver/channel.h"
#include "driver/platform/fakes/fake_uart.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"
#include "driver/window_writer.h"
#include "kit/base/door_state.h"
#include "kit/door/start_door.h"
#include "kit/terminal/comm_port.h"
#include "support/door_fixture.h"

namespace {

class CommPortTest : public DoorTest {
 protected:
  // Every test starts with the driver uninstalled, fresh windows, and the door on port 2 at 2400
  // with 8 data bits. Tests change these fields before opening.
  CommPortTest() {
    ResetDriverForTests();
    ResetWindows();
    DefineDoorWindows();
    door.commPort = 2;
    door.connectSpeed = 2400;
    door.dataBits = 8;
  }
  // Leaves the driver uninstalled for whichever test runs next.
  ~CommPortTest() override { ResetDriverForTests(); }

  // The text of a row of the local screen.
  std::string Row(int row) {
    std::string text;
    // Takes the low byte of each cell, the character, and leaves the attribute in the high byte
    // aside.
    for (int column = 0; column < 80; ++column) text += static_cast<char>(fake.video.CellAt(row - 1, column) & 0xFF);
    return text;
  }

  // Joins the two divisor latch bytes; for 2400, low byte 48 and high byte 0 give 48.
  int Divisor(uint16_t base) { return uart.At(base).divisorLow | uart.At(base).divisorHigh << 8; }

  FakeUart uart;
};

// One speed case: the speeds set before opening, the divisor expected on the port, and the connect
// speed afterwards.
struct SpeedCase {
  int32_t connectSpeed, lockedBaud;
  int divisor;  // 0: the open fails
  int32_t speedAfter;
};

// Each divisor is 115200 over the speed in use; for example, 14400 gives 8. A locked speed
// replaces the connect speed, so 14400 locked at 38400 ends with divisor 3. 28800 alone is
// refused, but locked at 19200 it opens.
TEST_F(CommPortTest, SpeedsBecomeDriverCodesAndALockedSpeedWins) {
  const SpeedCase cases[] = {
      {2400, 0, 48, 2400},     {14400, 0, 8, 14400},   {19200, 0, 6, 19200},
      {38400, 0, 3, 38400},    {57600, 0, 2, 57600},   {115200, 0, 1, 115200},
      {14400, 38400, 3, 38400}, {28800, 0, 0, 28800},   {28800, 19200, 6, 19200},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(c.connectSpeed);
    // Each case opens from an uninstalled driver and a UART with no state left by the case before
    // it.
    ResetDriverForTests();
    uart.chips.clear();
    door.connectSpeed = c.connectSpeed;
    door.lockedBaud = c.lockedBaud;
    int code = RunUntilExit([] { OpenCommPort("", ""); });
    EXPECT_EQ(door.connectSpeed, c.speedAfter);
    if (c.divisor == 0) {
      EXPECT_EQ(code, 0);  // "Error -2 opening comm port" and the end
      EXPECT_EQ(uart.At(0x2F8).modemControl, 0x00);  // nothing was programmed
      continue;
    }
    // A successful open returns without ending the program, which RunUntilExit reports as -1000.
    // The failures end with code 0.
    EXPECT_EQ(code, -1000);
    EXPECT_EQ(Divisor(0x2F8), c.divisor);
    EXPECT_EQ(uart.At(0x2F8).lineControl, 0x03);  // 8 data bits, no parity, 1 stop bit
    EXPECT_EQ(uart.At(0x2F8).modemControl, 0x0B);
  }
}

TEST_F(CommPortTest, SevenDataBitsOpenWithEvenParity) {
  door.dataBits = 7;
  EXPECT_EQ(RunUntilExit([] { OpenCommPort("", ""); }), -1000);
  EXPECT_EQ(uart.At(0x2F8).lineControl, 0x1A);
}

TEST_F(CommPortTest, CtsFlowIsSwitchedOnAfterOpening) {
  ASSERT_EQ(RunUntilExit([] { OpenCommPort("", ""); }), -1000);
  ASSERT_EQ(BoundChannel(2), 1);
  EXPECT_EQ(channels[0].ctsFlow, 1);
  // With CTS low, the send holds the bytes back, which shows that flow control was switched on.
  uart.SetCts(0x2F8, false);
  int error = 0;
  SendString(2, "wait", error);
  EXPECT_EQ(uart.At(0x2F8).transmitted, "");
}

TEST_F(CommPortTest, IrqAndAddressWordsChangeThePortTableBeforeOpening) {
  ASSERT_EQ(RunUntilExit([] { OpenCommPort("IRQ=7", "ADDR=&H2E8"); }), -1000);
  int base = 0, irq = 0, error = 0;
  GetPortAddress(2, base, irq, error);
  EXPECT_EQ(base, 0x2E8);
  EXPECT_EQ(irq, 7);
  EXPECT_EQ(uart.At(0x2E8).modemControl, 0x0B);
  EXPECT_EQ(uart.At(0x2F8).modemControl, 0x00);
  // IRQ 7 and 0x2E8 replace the port-2 defaults of 0x2F8 and IRQ 3. The old port stays
  // unprogrammed, and IRQ 7's bit in the first PIC mask is cleared.
  EXPECT_EQ(uart.picMask[0] & 0x80, 0);
}

TEST_F(CommPortTest, AnIrqWithoutAnAddressIsIgnored) {
  ASSERT_EQ(RunUntilExit([] { OpenCommPort("IRQ=5", ""); }), -1000);
  int base = 0, irq = 0, error = 0;
  GetPortAddress(2, base, irq, error);
  // The IRQ word alone changes nothing: port 2 keeps base 0x2F8 and IRQ 3.
  EXPECT_EQ(base, 0x2F8);
  EXPECT_EQ(irq, 3);
}

TEST_F(CommPortTest, AnIrqTheDriverRefusesEndsTheProgramBeforeOpening) {
  // IRQ 16 is refused, so the message shows on row 1 and the program ends before any port is
  // programmed or the driver installed.
  EXPECT_EQ(RunUntilExit([] { OpenCommPort("IRQ=16", "ADDR=&H2E8"); }), 0);
  EXPECT_EQ(Row(1).substr(0, 35), "Not able to set new IRQ and Address");
  EXPECT_EQ(uart.At(0x2E8).modemControl, 0x00);
  EXPECT_EQ(uart.At(0x2F8).modemControl, 0x00);
  EXPECT_FALSE(DriverInstalled());
}

TEST_F(CommPortTest, APortWithoutAUartEndsTheProgram) {
  // With no UART at the port, the open fails and error -9 appears on the local screen.
  uart.At(0x2F8).present = false;
  EXPECT_EQ(RunUntilExit([] { OpenCommPort("", ""); }), 0);
  EXPECT_FALSE(DriverInstalled());
  EXPECT_EQ(Row(1).substr(0, 26), "Error -9 opening comm port");
  EXPECT_EQ(fake.video.CellAt(0, 0) >> 8, 0x0C);
}

}  // namespace
