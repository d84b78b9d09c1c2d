// Removing the uninstaller's own executable once its process has ended.
#pragma once

// Starts the command interpreter named by ComSpec, hidden and not waited for, with a
// command that deletes this program's executable by its short path. Returns 1 when the
// interpreter was started, 0 otherwise: when a path or the command line would not fit
// in its 260 characters, or when the path holds a %NAME% pair that the interpreter would
// expand, nothing is started.
int SelfDelete();
