#ifndef CANDEVICEFIXTURE_H
#define CANDEVICEFIXTURE_H

// Opens one simulated device of a given type with both channels started, the
// way the monitor does, and reads back what went out on the bus.

#include "canframes.h"
#include "classiccanbinding.h"
#include "controlcanfdsim.h"
#include "controlcansim.h"
#include "kivcanfd.h"

#include <memory>
#include <vector>

class CanDeviceFixture
{
public:
    explicit CanDeviceFixture(int deviceType) : type(deviceType)
    {
        controlCanSimulation().reset();
        controlCanFdSimulation().reset();
    }
    ~CanDeviceFixture() { close(); }

    bool open()
    {
        if (type == UsbCan2Device) {
            VCI_CHANNEL_SETUP setup{};
            setup.acceptMask = 0xFFFFFFFF;
            setup.timing1 = 0x1C;
            isOpen = ClassicCanBinding::openDevice(0) && ClassicCanBinding::initChannel(0, 0, setup)
                     && ClassicCanBinding::initChannel(0, 1, setup) && ClassicCanBinding::startChannel(0, 0)
                     && ClassicCanBinding::startChannel(0, 1);
        } else if (type == CanFdDevice) {
            if (!canFD)
                canFD = std::make_unique<KivCanFD>();
            isOpen = canFD->openDevice(41, 0, 0) && canFD->setStandard(0)
                     && canFD->setBitRates(500000, 2000000) && canFD->initCAN(0) && canFD->startCAN();
        }
        return isOpen;
    }

    // The close as the monitor makes it, after the senders were stopped.
    void close()
    {
        if (!isOpen)
            return;
        isOpen = false;
        if (type == UsbCan2Device) {
            ClassicCanBinding::resetChannel(0, 0);
            ClassicCanBinding::resetChannel(0, 1);
            ClassicCanBinding::closeDevice(0);
        } else if (type == CanFdDevice) {
            canFD->closeDevice();
        }
    }

    SimBus& sim() { return type == CanFdDevice ? controlCanFdSimulation() : controlCanSimulation(); }
    std::vector<SimFrame> transmitted(int channel) { return sim().transmitLog(0, channel); }
    KivCanFD* backEnd() { return canFD.get(); }

    const int type;

private:
    std::unique_ptr<KivCanFD> canFD;
    bool isOpen = false;
};

#endif // CANDEVICEFIXTURE_H
