// Test seams of the stand-in layer. Tests only: the system's code never includes this header.
#pragma once

#include "testing/base.h"
#include "testing/clock.h"
#include "testing/com.h"
#include "testing/device.h"
#include "testing/display.h"
#include "testing/faults.h"
#include "testing/machine.h"
#include "testing/process.h"
#include "testing/time.h"
#include "testing/window.h"
#include "testing/input.h"
#include "testing/power.h"
#include "testing/internet.h"
#include "testing/dsound.h"
#include "testing/dialog.h"
#include "testing/shader_run.h"
