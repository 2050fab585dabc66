// Power schemes and suspension (win/power.h).
#pragma once
#include "win/power.h"
