#include "kivcanfd.h"

#include "canframes.h"

uint32_t KivCanFD::makeCanId(uint32_t id, bool extended, bool remote, bool error)
{
    uint32_t word = id;
    if (extended)
        word |= canIdExtendedBit;
    if (remote)
        word |= canIdRemoteBit;
    if (error)
        word |= canIdErrorBit;
    return word;
}
