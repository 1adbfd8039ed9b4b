#pragma once

// The stall timer lives in core/ so that the engine's calls on the GUI thread can be timed too.
#include "core/guistall.h"
