// The calls this layer (and kit/prompts above it) make to the layers above
// them. Each is declared here, in the lowest layer that makes it, and made
// by the module that owns it, so that no file includes a header from a
// layer above its own (kit/README.md).
//
// Plain declarations rather than hooks set at start-up: every program that
// links the kit has the one definition, the linker names a missing one, and
// no call can find a hook unset (a test that never ran StartDoor included).
#pragma once

// The end of every call: the closing words, the drop file written back, the
// line given back to the BBS, exit code 0. Made in kit/door/close_door.cpp,
// above the drop-file writers it runs; a lost carrier, the time up, an idle
// caller and the sysop's F8 all end here.
[[noreturn]] void CloseDoor();

// The pauses of the text commands, each one key through the line editor:
// made in kit/prompts/pause_prompts.cpp. AskMore leaves "Y", "N" or "C" in
// door.inputText and door.commandResult (any other key counts as "Y").
void AskMore();
void AskAnyKey();
