/*
 * Fills the driver's COM port table, a base and an IRQ for each port number, on the library's
 * first use. Defaults come from a fixed table, a bus that reports a PS/2 model replaces them, and
 * non-zero BIOS COM words then replace the bases of ports 1 to 4.
 */
#include "driver/channel.h"

#include "driver/platform/platform.h"
#include "driver/uart_driver.h"
#include "driver/uart_state.h"

Channel channels[kChannelCount];

namespace {

struct DefaultPort {
  uint16_t base;
  uint8_t irq;
};

// Index 0 is a filler, so a port number indexes its own entry.
constexpr DefaultPort kDefaultPorts[kComPorts + 1] = {
    {0, 0},     {0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}, {0x3F8, 4}, {0x2F8, 4},
    {0x3E8, 4}, {0x2E8, 4}, {0x3F8, 4}, {0x3F8, 4}, {0x3F8, 4}, {0x3F8, 4}, {0x3F8, 4},
    {0x3F8, 4}, {0x3F8, 4}, {0x3F8, 4}};

constexpr uint16_t kPs2Bases[] = {0x3220, 0x3228, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr uint8_t kPs2Irq = 3;
constexpr int kBiosComWords = 4;

// Model bytes of the PS/2 family as the BIOS configuration query reports.
bool IsPs2(uint8_t model, uint8_t submodel) {
  if (model == 0xFA || model == 0xF8) return true;
  return model == 0xFC && (submodel == 0x04 || submodel == 0x05 || submodel == 0x09);
}

}  // namespace

void LoadDefaultPortTable() {
  for (int port = 1; port <= kComPorts; ++port) {
    driver.portTable[port].base = kDefaultPorts[port].base;
    driver.portTable[port].irq = kDefaultPorts[port].irq;
  }
}

void UsePs2PortTable() {
  InitialiseDriverLibrary();  // so a later first initialisation cannot undo it
  // Port 3 takes kPs2Bases[0] and port 8 takes kPs2Bases[5]; port 1 keeps its default IRQ.
  for (int i = 0; i < 6; ++i) driver.portTable[3 + i].base = kPs2Bases[i];
  for (int port = 2; port <= kComPorts; ++port) driver.portTable[port].irq = kPs2Irq;
}

void InitialiseDriverLibrary() {
  if (driver.initialised) return;
  // Set before any work: UsePs2PortTable calls back into this function, which then returns at once
  // instead of reloading the defaults over the PS/2 values.
  driver.initialised = true;
  LoadDefaultPortTable();
  if (UartBus* bus = Bus()) {
    bus->RegisterProgramEnd(ShutdownDriver);
    uint8_t model = 0, submodel = 0;
    if (bus->MachineModel(model, submodel) && IsPs2(model, submodel)) UsePs2PortTable();
    for (int i = 0; i < kBiosComWords; ++i) {
      uint16_t base = bus->BiosComBase(i);
      if (base != 0) driver.portTable[1 + i].base = base;
    }
  }
  channels[1] = channels[0];
}
