// The shell's functions: the notification-area icon (win/shell.h) and starting documents
// (ShellExecuteA, win/process.h).
#pragma once
#include "win/process.h"
#include "win/shell.h"
