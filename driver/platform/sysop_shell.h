// The sysop's interactive shell, started the one way the door (a local
// call's F5) and the watcher (`hintora --watch`, F5 from the door) both
// start it.
#pragma once

#include <sys/types.h>

// Starts $SHELL (else /bin/sh) as this process's child, on `terminal` as
// its standard input, output and error (-1: on the descriptors this
// process has). In the child, before the shell runs, every signal that
// either program catches or ignores is put back to its default: an ignored
// one would stay ignored in the shell, and a handler of the parent's must
// never run in the child before the shell does. Returns the child's
// process number, or -1 when none could be made.
pid_t StartSysopShell(int terminal);
