// Test seams of the stand-in layer. Tests only: the system's code never includes this header.
#pragma once

#include <string>

#include "testing/base.h"
