// The serial driver against the register-level fake UART.
#include <gtest/gtest.h>

#include <string>

#include "driver/channel.h"
#include "driver/platform/fakes/fake_uart.h"
#include "driver/platform/platform.h"
#include "driver/platform/platform_testing.h"
#include "driver/uart_driver.h"
#include "driver/uart_driver_testing.h"

namespace {

// Base I/O addresses by which the fake's chips are looked up. Ports 1 and 3 both sit on IRQ 4,
// which the shared-IRQ test relies on.
constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;
constexpr uint16_t kCom3 = 0x3E8;

// Byte i is (i * 7 + seed) mod 251, so Pattern(3, 1) is 0x01, 0x08, 0x0F. Different seeds give
// different text, so a piece that lands out of order or is lost shows up in the comparison.
std::string Pattern(std::size_t length, int seed) {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 7 + seed) % 251);
  return text;
}

// Driver state is reset and program-end routines are forgotten before each test. That way
// InitialiseDriverLibrary's registration is counted from zero, and the destructor leaves no open
// port behind for the next test.
class UartTest : public ::testing::Test {
 protected:
  UartTest() {
    ResetDriverForTests();
    ForgetProgramEndRoutinesForTests();
  }
  ~UartTest() override { ResetDriverForTests(); }

  // The error starts at 99 so that a call that never sets it fails. ASSERT_EQ in a void helper
  // returns only from the helper, not from the test.
  void Open(int port, int speedCode = 2400) {
    int error = 99;
    OpenPort(port, speedCode, 0, 1, 8, error);
    ASSERT_EQ(error, 0);
  }
  void Send(int port, const std::string& text, int expected = 0) {
    int error = 99;
    SendString(port, text, error);
    EXPECT_EQ(error, expected);
  }
  std::string Receive(int port, int maxCount) {
    int error = 99;
    std::string text = ReceiveString(port, maxCount, error);
    EXPECT_EQ(error, 0);
    return text;
  }
  // Returns the queued count and, when asked, the sent count. Reading the counts also restarts the
  // sent count at zero, as the wrap test shows.
  int Queued(int port, int* sent = nullptr) {
    int s = 0, q = 0, error = 99;
    GetTransmitCounts(port, s, q, error);
    EXPECT_EQ(error, 0);
    if (sent) *sent = s;
    return q;
  }
  int Waiting(int port) {
    int count = 0, error = 99;
    GetReceiveCount(port, count, error);
    EXPECT_EQ(error, 0);
    return count;
  }
  // Returns DCD and, on request, the delta-DCD bit.
  int Carrier(int port, int* deltaDcd = nullptr) {
    int dcd, ri, dsr, cts, ddcd, teri, ddsr, dcts, error = 99;
    GetModemStatusBits(port, dcd, ri, dsr, cts, ddcd, teri, ddsr, dcts, error);
    EXPECT_EQ(error, 0);
    if (deltaDcd) *deltaDcd = ddcd;
    return dcd;
  }

  FakeUart uart;
};

// The transmit path runs either through the data register, a byte at a
// time, or, where the line offers it, a run of bytes at a time: what the
// caller receives and when must not differ.
class TransmitterTest : public UartTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The Runs case gives the chip room for a run of about a million bytes. The Register case leaves
  // the fake's default and so goes a byte at a time.
  TransmitterTest() {
    if (GetParam()) uart.At(kCom1).blockRoom = 1 << 20;
  }
};

INSTANTIATE_TEST_SUITE_P(RegisterAndRuns, TransmitterTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Runs" : "Register";
                         });

// The ring holds 8192 bytes. After the first 5000, the head sits at 5000, so the next 8192 bytes
// run 3192 to the ring's end and 5000 from its start.
TEST_P(TransmitterTest, BytesComeOutInOrderAcrossTheWrapOfTheTransmitRing) {
  Open(1);
  Send(1, Pattern(5000, 1));  // moves the ring's head well past its start
  EXPECT_EQ(uart.At(kCom1).transmitted, Pattern(5000, 1));
  uart.At(kCom1).transmitted.clear();
  int sent = 0;
  Queued(1, &sent);

  // With the transmitter not ready, every byte stays queued until the interrupt below.
  uart.SetTransmitterReady(kCom1, false);
  std::string all;
  for (int part = 0; part < 3; ++part) {
    std::string text = Pattern(part < 2 ? 3000 : 2192, part + 10);
    Send(1, text);
    all += text;
  }
  // 3000 + 3000 + 2192 fills the ring exactly, so even one more byte is refused whole.
  EXPECT_EQ(Queued(1), 8192);
  Send(1, "x", kErrNoRoom);
  EXPECT_EQ(uart.At(kCom1).transmitted, "");

  uart.SetTransmitterReady(kCom1, true);
  // Port 1 is on IRQ 4, so this interrupt drains all 8192 queued bytes.
  uart.Interrupt(4);
  EXPECT_EQ(uart.At(kCom1).transmitted, all);
  EXPECT_EQ(Queued(1, &sent), 0);
  EXPECT_EQ(sent, 8192);
  Queued(1, &sent);
  EXPECT_EQ(sent, 0);  // the count starts again after each reading
  // Runs stop at the ring's end: the wrapped ring goes out in two.
  if (GetParam()) {
    EXPECT_EQ(uart.At(kCom1).blocks.size(), 3u);
  }
}

// With room for only 1000 bytes, the first run takes 1000 and leaves 2000 queued. Ticks do not
// write into the full transmitter. Once there is room and the transmitter is ready, one interrupt
// sends the remaining 2000.
TEST_F(UartTest, ARunTransmitterWithLittleRoomTakesWhatFitsAndTheRestFollows) {
  FakeUart::Chip& chip = uart.At(kCom1);
  chip.blockRoom = 1000;
  Open(1);
  std::string text = Pattern(3000, 7);
  Send(1, text);
  EXPECT_EQ(chip.transmitted, text.substr(0, 1000));
  int sent = 0;
  EXPECT_EQ(Queued(1, &sent), 2000);
  EXPECT_EQ(sent, 1000);
  uart.Tick(3);  // a full transmitter is not written to
  EXPECT_EQ(chip.transmitted.size(), 1000u);
  chip.blockRoom = 5000;
  uart.SetTransmitterReady(kCom1, true);
  uart.Interrupt(4);
  EXPECT_EQ(chip.transmitted, text);
  EXPECT_EQ(Queued(1, &sent), 0);
  EXPECT_EQ(sent, 2000);
}

// After 8000 queued bytes only 192 are free. 193 bytes are refused without moving txTail, 192 fill
// the ring, and an empty text is accepted with no error.
TEST_F(UartTest, SendStringQueuesTheWholeTextOrNothing) {
  Open(1);
  uart.SetTransmitterReady(kCom1, false);
  Send(1, Pattern(8000, 3));
  uint16_t tail = channels[0].txTail;
  Send(1, "");
  Send(1, Pattern(193, 4), kErrNoRoom);
  EXPECT_EQ(channels[0].txTail, tail);
  EXPECT_EQ(Queued(1), 8000);
  Send(1, Pattern(192, 4));  // exactly the free space fills the ring
  EXPECT_EQ(Queued(1), 8192);
}

// The cap is 1024 whatever maxCount asks for. Of 1500 bytes arrived, 1024 are taken and 476 wait;
// then 1 is taken and the last 475 follow.
TEST_F(UartTest, ReceiveStringTakesAtMost1024Bytes) {
  Open(1);
  EXPECT_EQ(Receive(1, 1), "");
  std::string arrived = Pattern(1500, 5);
  uart.Feed(kCom1, arrived);
  uart.Interrupt(4);
  EXPECT_EQ(Receive(1, 2000), arrived.substr(0, 1024));
  EXPECT_EQ(Waiting(1), 476);
  EXPECT_EQ(Receive(1, 1), arrived.substr(1024, 1));
  EXPECT_EQ(Receive(1, 1000), arrived.substr(1025));
}

// 8193 bytes arrive and the ring keeps the first 8192. The chip's received queue ends up empty, so
// the extra byte was read off the chip and discarded, not left there.
TEST_F(UartTest, AFullReceiveRingDropsTheNewByte) {
  Open(1);
  std::string arrived = Pattern(8193, 6);
  uart.Feed(kCom1, arrived);
  uart.Interrupt(4);
  EXPECT_EQ(Waiting(1), 8192);
  EXPECT_TRUE(uart.At(kCom1).received.empty());
  std::string got;
  while (Waiting(1) > 0) got += Receive(1, 1024);
  EXPECT_EQ(got, arrived.substr(0, 8192));
}

// 0x13 and 0x11 pass through as ordinary received bytes, and sending goes on after a 0x13.
TEST_F(UartTest, XonAndXoffAreStoredAsDataAndDoNotStopSending) {
  Open(1);
  uart.Feed(kCom1, std::string("\x13", 1));
  uart.Interrupt(4);
  Send(1, "after xoff");
  EXPECT_EQ(uart.At(kCom1).transmitted, "after xoff");
  uart.Feed(kCom1, std::string("a\x11\x00z", 4));
  uart.Interrupt(4);
  EXPECT_EQ(Receive(1, 10), std::string("\x13" "a\x11\x00z", 5));
}

// While CTS is low, the countdown stays at 1 tick after tick. Raising CTS sends nothing by itself;
// the next tick does.
TEST_P(TransmitterTest, CtsHoldsTheTransmitterUntilTheTickAfterItRises) {
  Open(1);
  int error = 99;
  EnableCtsFlow(1, error);
  ASSERT_EQ(error, 0);
  uart.SetCts(kCom1, false);
  Send(1, "held");
  EXPECT_EQ(uart.At(kCom1).transmitted, "");
  EXPECT_EQ(channels[0].retryCountdown, 1);
  uart.Tick();
  EXPECT_EQ(uart.At(kCom1).transmitted, "");
  EXPECT_EQ(channels[0].retryCountdown, 1);
  uart.SetCts(kCom1, true);
  EXPECT_EQ(uart.At(kCom1).transmitted, "");
  uart.Tick();
  EXPECT_EQ(uart.At(kCom1).transmitted, "held");
  EXPECT_EQ(Queued(1), 0);
}

// An absent chip gives kErrNoUart and leaves the port unbound. Ports 1 and 3 then take channels 1
// and 2, after which port 2, now present, finds no channel free. Port numbers outside 1 to 16 are
// kErrBadPort.
TEST_F(UartTest, AThirdPortFindsNoChannelAndAMissingUartStaysUnbound) {
  int error = 99;
  uart.At(kCom2).present = false;
  EnableCtsFlow(2, error);
  EXPECT_EQ(error, kErrNoUart);
  EXPECT_EQ(BoundChannel(2), 0);

  EnableCtsFlow(1, error);
  EXPECT_EQ(error, 0);
  EnableCtsFlow(3, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(BoundChannel(1), 1);
  EXPECT_EQ(BoundChannel(3), 2);
  uart.At(kCom2).present = true;
  EnableCtsFlow(2, error);
  EXPECT_EQ(error, kErrNoChannel);
  EXPECT_EQ(BoundChannel(2), 0);
  EnableCtsFlow(0, error);
  EXPECT_EQ(error, kErrBadPort);
  EnableCtsFlow(17, error);
  EXPECT_EQ(error, kErrBadPort);
}

// Every call here reports kErrNotOpen, except ReceiveString, which returns an empty text with
// error 0.
TEST_F(UartTest, OperationsNeedAnOpenPort) {
  int error = 99, count = 5;
  GetReceiveCount(1, count, error);
  EXPECT_EQ(error, kErrNotOpen);
  SendString(1, "x", error);
  EXPECT_EQ(error, kErrNotOpen);
  EXPECT_EQ(ReceiveString(1, 5, error), "");
  EXPECT_EQ(error, 0);
  SuspendPort(1, error);
  EXPECT_EQ(error, kErrNotOpen);
  ClosePort(1, error);
  EXPECT_EQ(error, kErrNotOpen);
}

// The expected error, divisor and line control register for one OpenPort call. The last two are
// checked only when the error is 0.
struct OpenCase {
  int speedCode, parity, stopBits, dataBits;
  int error;
  int divisor;
  uint8_t lineControl;
};

// Speed is checked first: {0, 9, 9, 9} fails on speed, not parity. The divisors fit 115200 / rate,
// truncated: 2000 gives 57, 134 gives 859, and a negative code means its magnitude times 100, so
// -576 gives 2. As a line control example, 0x1A is 7 data bits (0x02), parity on (0x08) and even
// (0x10).
TEST_F(UartTest, OpenValidatesInOrderAndProgramsDivisorAndFormat) {
  const OpenCase cases[] = {
      {57600, 0, 1, 8, kErrBadSpeed, 0, 0},  {28800, 0, 1, 8, kErrBadSpeed, 0, 0},
      {0, 9, 9, 9, kErrBadSpeed, 0, 0},      {2400, 5, 9, 9, kErrBadParity, 0, 0},
      {2400, 0, 3, 9, kErrBadStopBits, 0, 0}, {2400, 0, 1, 4, kErrBadDataBits, 0, 0},
      {-576, 0, 1, 8, 0, 2, 0x03},           {2000, 0, 1, 8, 0, 57, 0x03},
      {50, 1, 2, 5, 0, 2304, 0x0C},           {134, 0, 1, 8, 0, 859, 0x03},
      {-384, 2, 1, 7, 0, 3, 0x1A},           {-1152, 3, 1, 8, 0, 1, 0x2B},
      {19200, 4, 2, 6, 0, 6, 0x3D},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.speedCode);
    int error = 99;
    OpenPort(1, c.speedCode, c.parity, c.stopBits, c.dataBits, error);
    EXPECT_EQ(error, c.error);
    if (error != 0) continue;
    const FakeUart::Chip& chip = uart.At(kCom1);
    EXPECT_EQ(chip.divisorLow | chip.divisorHigh << 8, c.divisor);
    EXPECT_EQ(chip.lineControl, c.lineControl);
    EXPECT_EQ(chip.interruptEnable, 0x0F);
    EXPECT_EQ(chip.modemControl, 0x0B);
    ClosePort(1, error);
    EXPECT_EQ(error, 0);
  }
}

// The registers are preset to known values so close can be checked to restore every one. IRQ 4 is
// mask bit 0x10 and vector 0x0C.
TEST_F(UartTest, ClosePortPutsEveryRegisterAndTheVectorBack) {
  FakeUart::Chip& chip = uart.At(kCom1);
  chip.divisorLow = 0x60;
  chip.divisorHigh = 0x01;
  chip.interruptEnable = 0x05;
  chip.lineControl = 0x1B;
  chip.modemControl = 0x09;
  InterruptRoutine original = uart.vectors[0x0C];
  uint8_t mask = uart.picMask[0];

  Open(1, 19200);
  EXPECT_EQ(uart.picMask[0], mask & ~0x10);
  EXPECT_NE(uart.vectors[0x0C], original);
  EXPECT_TRUE(DriverInstalled());

  int error = 99;
  ClosePort(1, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(chip.divisorLow, 0x60);
  EXPECT_EQ(chip.divisorHigh, 0x01);
  EXPECT_EQ(chip.interruptEnable, 0x05);
  EXPECT_EQ(chip.lineControl, 0x1B);
  EXPECT_EQ(chip.modemControl, 0x09);  // DTR and RTS as the BBS left them
  EXPECT_EQ(uart.picMask[0], mask);
  EXPECT_EQ(uart.vectors[0x0C], original);
  EXPECT_EQ(uart.closed.size(), 1u);
  EXPECT_EQ(BoundChannel(1), 1);  // the port keeps its channel
  EXPECT_TRUE(DriverInstalled());
  ClosePort(1, error);
  EXPECT_EQ(error, kErrNotOpen);

  // A closed port is the BBS's again: the tick leaves its UART alone.
  std::size_t writes = chip.writes.size();
  uart.Feed(kCom1, "z");
  uart.Tick(4);
  EXPECT_EQ(chip.writes.size(), writes);
  EXPECT_EQ(chip.received.size(), 1u);
}

// Opening a port that is already open does not save its registers again. Close therefore restores
// 0x01 and 0x07 from before the first open, not what the first open wrote.
TEST_F(UartTest, OpeningAnOpenPortKeepsTheRegistersTheBbsLeft) {
  FakeUart::Chip& chip = uart.At(kCom1);
  chip.modemControl = 0x01;
  chip.lineControl = 0x07;
  Open(1, 9600);
  Open(1, 2400);
  int error = 99;
  ClosePort(1, error);
  EXPECT_EQ(chip.modemControl, 0x01);
  EXPECT_EQ(chip.lineControl, 0x07);
}

// Initialisation registers exactly one program-end routine. Ending the program restores modem
// control, masks IRQs 3 and 4 (0x18), and puts all five vectors back. The later ShutdownDriver and
// DOS 0x4C then write nothing and close nothing again.
TEST_F(UartTest, ShutdownPutsEverythingBackOnce) {
  InterruptRoutine tick = uart.vectors[0x1C], dos = uart.vectors[0x21], term = uart.vectors[0x20];
  InterruptRoutine irq3 = uart.vectors[0x0B], irq4 = uart.vectors[0x0C];
  uart.At(kCom1).modemControl = 0x03;
  uart.At(kCom2).modemControl = 0x01;
  InitialiseDriverLibrary();
  ASSERT_EQ(ProgramEndRoutineCount(), 1);
  Open(1);
  Open(2);
  EXPECT_EQ(uart.picMask[0] & 0x18, 0);

  uart.EndProgram();
  EXPECT_EQ(uart.At(kCom1).modemControl, 0x03);
  EXPECT_EQ(uart.At(kCom2).modemControl, 0x01);
  EXPECT_EQ(uart.picMask[0] & 0x18, 0x18);
  EXPECT_EQ(uart.vectors[0x1C], tick);
  EXPECT_EQ(uart.vectors[0x21], dos);
  EXPECT_EQ(uart.vectors[0x20], term);
  EXPECT_EQ(uart.vectors[0x0B], irq3);
  EXPECT_EQ(uart.vectors[0x0C], irq4);
  EXPECT_FALSE(DriverInstalled());
  EXPECT_EQ(BoundChannel(1), 0);
  EXPECT_EQ(BoundChannel(2), 0);
  EXPECT_EQ(uart.closed.size(), 2u);

  std::size_t writes1 = uart.At(kCom1).writes.size(), writes2 = uart.At(kCom2).writes.size();
  ShutdownDriver();
  uart.Dos(0x4C);
  EXPECT_EQ(uart.At(kCom1).writes.size(), writes1);
  EXPECT_EQ(uart.At(kCom2).writes.size(), writes2);
  EXPECT_EQ(uart.closed.size(), 2u);
}

// DOS 0x4B raises the child depth, and a 0x4C or INT 20h at depth 1 only ends the child. Of the
// three terminations, two are children's and the third is the door's. After the door's, modem
// control goes back to the fake's 0x00.
TEST_F(UartTest, AChildsTerminationLeavesTheDriverInstalled) {
  Open(1);
  InterruptRoutine driverTick = uart.vectors[0x1C];
  EXPECT_FALSE(uart.Dos(0x4B, 0));
  EXPECT_EQ(DriverChildDepth(), 1);
  uart.Dos(0x4C);
  EXPECT_EQ(DriverChildDepth(), 0);
  EXPECT_EQ(uart.terminations, 1);  // DOS still ended the child
  uart.Dos(0x4B, 0);
  uart.Terminate();  // the old way out, INT 20h
  EXPECT_EQ(DriverChildDepth(), 0);
  EXPECT_TRUE(DriverInstalled());
  EXPECT_EQ(uart.vectors[0x1C], driverTick);
  Send(1, "still here");
  EXPECT_EQ(uart.At(kCom1).transmitted, "still here");

  uart.Dos(0x4C);  // the door itself ends
  EXPECT_FALSE(DriverInstalled());
  EXPECT_EQ(uart.At(kCom1).modemControl, 0x00);
  EXPECT_EQ(uart.terminations, 3);
}

// While the door runs, DOS 0x25 for vector 0x1C is swallowed without reaching the fake's
// setVectorCalls. Once a child is executing, the same request goes through.
TEST_F(UartTest, TheDoorCannotTakeTheTimerTickAwayButAChildCan) {
  Open(1);
  InterruptRoutine driverTick = uart.vectors[0x1C];
  InterruptRoutine other = [](InterruptFrame&) {};
  EXPECT_FALSE(uart.Dos(0x25, 0x1C, other));
  EXPECT_EQ(uart.vectors[0x1C], driverTick);
  EXPECT_TRUE(uart.setVectorCalls.empty());
  uart.Dos(0x25, 0x09, other);  // other vectors pass
  EXPECT_EQ(uart.vectors[0x09], other);
  uart.Dos(0x4B, 0);
  uart.Dos(0x25, 0x1C, other);
  EXPECT_EQ(uart.vectors[0x1C], other);
}

// The loss shows on the second tick, not the first, with delta DCD set. Each tick also reaches the
// BIOS, so biosTicks rises by 2.
TEST_F(UartTest, TheTickChainsAndCatchesALostCarrierWithinTwoTicks) {
  Open(1);
  EXPECT_EQ(Carrier(1), 1);
  uart.SetCarrier(kCom1, false);
  int before = uart.biosTicks;
  uart.Tick();
  EXPECT_EQ(Carrier(1), 1);
  uart.Tick();
  int delta = 0;
  EXPECT_EQ(Carrier(1, &delta), 0);
  EXPECT_EQ(delta, 1);
  EXPECT_EQ(uart.biosTicks, before + 2);
}

// While the port is suspended, the interrupt and ticks leave both the chip and the rings alone.
// Resuming sets the countdown to 1, so the next tick collects the waiting byte and sends the
// queued one.
TEST_F(UartTest, ASuspendedPortLeavesTheUartAloneUntilResumed) {
  Open(1);
  int error = 99;
  SuspendPort(1, error);
  ASSERT_EQ(error, 0);
  uart.Feed(kCom1, "k");
  uart.Interrupt(4);
  Send(1, "x");
  uart.Tick(3);
  EXPECT_EQ(Waiting(1), 0);
  EXPECT_EQ(uart.At(kCom1).transmitted, "");
  ResumePort(1, error);
  EXPECT_EQ(channels[0].retryCountdown, 1);
  uart.Tick();
  EXPECT_EQ(Receive(1, 5), "k");
  EXPECT_EQ(uart.At(kCom1).transmitted, "x");
}

// Each read of the interrupt-ID register advances one tick. A stuck interrupt therefore stops
// open's drain after 19 ticks, about one second at the PC's roughly 18.2 ticks a second, and the
// port still works afterwards.
TEST_F(UartTest, TheOpenDrainGivesUpAfterAboutOneSecond) {
  FakeUart::Chip& chip = uart.At(kCom1);
  chip.stuckInterrupt = true;
  uart.onInterruptIdRead = [&] { uart.Tick(); };
  int before = uart.biosTicks;
  Open(1);
  EXPECT_EQ(uart.biosTicks - before, 19);
  chip.stuckInterrupt = false;
  uart.onInterruptIdRead = nullptr;
  Send(1, "ok");
  EXPECT_EQ(chip.transmitted, "ok");
}

// IRQ 16 is out of range. IRQ 10 is bit 0x04 (10 - 8 = 2) on the second controller, and the
// cascade IRQ 2 is the same bit on the first. An interrupt there ends with one end-of-interrupt to
// each controller.
TEST_F(UartTest, HighIrqsUseTheSecondControllerAndItsCascade) {
  int error = 99;
  SetPortAddress(1, 0x3F8, 16, error);
  EXPECT_EQ(error, kErrBadIrq);
  SetPortAddress(17, 0x3F8, 10, error);
  EXPECT_EQ(error, kErrBadPort);
  uart.picMask[0] = 0xFF;
  SetPortAddress(1, 0x3F8, 10, error);
  ASSERT_EQ(error, 0);
  Open(1);
  EXPECT_EQ(uart.picMask[0], 0xFB);
  EXPECT_EQ(uart.picMask[1], 0xFB);
  uart.Feed(kCom1, "hi");
  uart.Interrupt(10);
  EXPECT_EQ(Receive(1, 5), "hi");
  EXPECT_EQ(uart.endOfInterrupts[0], 1);
  EXPECT_EQ(uart.endOfInterrupts[1], 1);
}

// One IRQ 4 interrupt serves both ports. Closing port 1 leaves the IRQ unmasked for port 3. Only
// the last close masks it and puts the vector back.
TEST_F(UartTest, TwoPortsShareAnIrqAndClosingOneKeepsItForTheOther) {
  InterruptRoutine original = uart.vectors[0x0C];
  Open(1);
  Open(3);
  uart.Feed(kCom1, "one");
  uart.Feed(kCom3, "three");
  uart.Interrupt(4);
  EXPECT_EQ(Receive(1, 10), "one");
  EXPECT_EQ(Receive(3, 10), "three");
  int error = 99;
  ClosePort(1, error);
  EXPECT_EQ(uart.picMask[0] & 0x10, 0);
  uart.Feed(kCom3, "more");
  uart.Interrupt(4);
  EXPECT_EQ(Receive(3, 10), "more");
  ClosePort(3, error);
  EXPECT_EQ(uart.picMask[0] & 0x10, 0x10);
  EXPECT_EQ(uart.vectors[0x0C], original);
}

// Whether the model query answers, the model and submodel it reports, and whether the PS/2 table
// is expected.
struct MachineCase {
  bool answers;
  uint8_t model, submodel;
  bool ps2;
};

// The PS/2 table applies when the query answers with model 0xFA, 0xF8, or 0xFC with submodel 0x04
// or 0x09. 0xFC/0x02, 0xFE and a silent query get the other table. A zero BIOS word for COM1
// leaves the table's address in place.
TEST_F(UartTest, LibraryInitialisationAppliesThePs2TableThenTheBiosWords) {
  const MachineCase cases[] = {{false, 0xFA, 0, false}, {true, 0xFA, 0, true},  {true, 0xF8, 0, true},
                               {true, 0xFC, 0x04, true}, {true, 0xFC, 0x09, true}, {true, 0xFC, 0x02, false},
                               {true, 0xFE, 0, false}};
  for (const MachineCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.model) << "/" << int(c.submodel));
    ResetDriverForTests();
    uart.modelAnswers = c.answers;
    uart.model = c.model;
    uart.submodel = c.submodel;
    uart.biosCom[0] = 0;
    uart.biosCom[3] = 0x2A8;
    channels[0].attribute = 0x1E;
    InitialiseDriverLibrary();
    int base = 0, irq = 0, error = 99;
    GetPortAddress(1, base, irq, error);
    EXPECT_EQ(base, 0x3F8);
    EXPECT_EQ(irq, 4);
    GetPortAddress(2, base, irq, error);
    GetPortAddress(3, base, irq, error);
    EXPECT_EQ(base, c.ps2 ? 0x3220 : 0x3E8);
    EXPECT_EQ(irq, c.ps2 ? 3 : 4);
    GetPortAddress(4, base, irq, error);
    EXPECT_EQ(base, 0x2A8);  // the BIOS word wins over either table
    GetPortAddress(8, base, irq, error);
    EXPECT_EQ(base, c.ps2 ? 0x5228 : 0x2E8);
    GetPortAddress(16, base, irq, error);
    EXPECT_EQ(irq, c.ps2 ? 3 : 4);
    EXPECT_EQ(channels[1].attribute, 0x1E);  // channel 1 is the template
  }
}

// The address and IRQ set before open are used by open. Only the chip at 0x2E8 is programmed, and
// IRQ 7 clears mask bit 0x80.
TEST_F(UartTest, AnAddressGivenBeforeOpenIsTheOneOpened) {
  int error = 99;
  SetPortAddress(2, 0x2E8, 7, error);
  ASSERT_EQ(error, 0);
  int base = 0, irq = 0;
  GetPortAddress(2, base, irq, error);
  EXPECT_EQ(base, 0x2E8);
  EXPECT_EQ(irq, 7);
  Open(2);
  EXPECT_EQ(uart.At(0x2E8).modemControl, 0x0B);
  EXPECT_EQ(uart.At(kCom2).modemControl, 0x00);
  EXPECT_EQ(uart.picMask[0] & 0x80, 0);
}

}  // namespace
