// Filled in by the area that owns it.
#pragma once
#include "win/base.h"
