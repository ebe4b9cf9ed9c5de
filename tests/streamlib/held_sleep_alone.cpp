// held_sleep.h compiles with nothing included before it.
#include "held_sleep.h"
