// The sysop chat, a mode of the line editor, and the shell to the system.
#pragma once

#include <string>

// Word wrap of the chat line when the cursor reaches column 79.
void WrapChatLine();
// Adds the whole minutes since start (elapsed seconds of the visit, on the
// steady clock) to the caller's end minute and to the credit written back
// to the BBS.
void CreditElapsedMinutes(double start);
// The screen-save file around the sysop's shell, "" when none is made:
// "LN40-" + the process number + "-" + random letters + ".BSV", made new and
// private, so nodes sharing the door's directory never share it and nobody
// can plant a link there for the door to write through.
std::string ScreenSaveFileName();
void SaveScreen();
void RestoreScreen();
// F5: the caller is told to wait, the port is suspended and the sysop's
// shell runs on the console.
void ShellToDos();
