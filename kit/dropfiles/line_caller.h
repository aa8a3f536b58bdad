// A door server's caller: the line's hand-over (an rlogin member BBS) names
// the caller, and stands in for what the node's drop file says of them.
#pragma once

// After the port opened: when its line names the caller, the caller's name,
// the time limit and the board replace the drop file's placeholders, and
// the member's word for the character set is taken.
void TakeLineCaller();
