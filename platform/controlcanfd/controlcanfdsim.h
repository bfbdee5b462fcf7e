#ifndef CONTROLCANFDSIM_H
#define CONTROLCANFDSIM_H

// Tests and benchmarks only: the simulated devices behind the CAN FD library.

#include "simbus.h"

__attribute__((visibility("default"))) SimBus& controlCanFdSimulation();
// Times the property interface of a device was released since the last reset of the count.
__attribute__((visibility("default"))) int controlCanFdPropertyReleases(bool resetCount);

#endif // CONTROLCANFDSIM_H
