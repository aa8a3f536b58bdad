#include "kit/base/start_failure.h"

#include "driver/platform/platform.h"
#include "kit/base/sysop_log.h"

void EndFailedStart(const std::string& text) {
  SysopLog("Start-up failed: " + text);
  // The same words as the log's line, which names its node in its stamp.
  CurrentPlatform().console->TellOutsideTheCall(
      VisibleLogText("node " + std::to_string(SysopLogNode()) + ": Start-up failed: " + text), SysopNotice::kFault);
  EndProgram(0);
}
