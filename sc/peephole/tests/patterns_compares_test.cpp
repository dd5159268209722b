#include "sc/peephole/tests/pattern_cases.h"
