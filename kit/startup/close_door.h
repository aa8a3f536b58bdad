// Ending the call: the closing messages, the drop file written back, the
// line given back to the BBS, exit code 0.
#pragma once

[[noreturn]] void CloseDoor();
