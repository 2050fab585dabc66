// The layer's stand-in for the platform's main header: it gathers the areas the system calls.
#pragma once

#include "win/base.h"
#include "win/time.h"
#include "win/text.h"
#include "win/files.h"
#include "win/registry.h"
#include "win/resources.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/crt.h"
