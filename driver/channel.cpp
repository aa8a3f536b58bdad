#include "driver/channel.h"

Channel channels[kChannelCount];

// Placeholder until the serial driver lands.
void InitialiseDriverLibrary() {}
