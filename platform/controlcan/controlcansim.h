#ifndef CONTROLCANSIM_H
#define CONTROLCANSIM_H

// Tests and benchmarks only: the simulated devices behind the classic library.

#include "simbus.h"

__attribute__((visibility("default"))) SimBus& controlCanSimulation();

#endif // CONTROLCANSIM_H
