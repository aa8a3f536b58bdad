// For tests only: the emulated chip without its run transmitter, so that
// the driver writes the data register byte by byte, as on a real 8250, and
// a test can hold what the caller gets either way side by side.
#pragma once

// true: TransmitBlock answers that there is no run transmitter (-1);
// false (as the door runs): the transmit ring's runs go in at once.
void SendThroughDataRegisterForTests(bool byteByByte);
