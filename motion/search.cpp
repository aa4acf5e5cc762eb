// PLACEHOLDER until the motion-compensated mode lands.
#include "motion/search.h"
