// The platform's multimedia header: the timer functions live in the time area.
#pragma once
#include "win/time.h"
#include "win/wave.h"
