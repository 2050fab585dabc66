// The platform's registry header.
#pragma once

#include "win/registry.h"
