// The hardware shader compiler as its clients see it: the C interface that
// creates a compiler from client callbacks, compiles IL programs and destroys it.
#pragma once

#include "sc/core/sc_interface.h"
