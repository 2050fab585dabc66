// Toolhelp snapshots live with the process functions.
#pragma once
#include "win/process.h"
