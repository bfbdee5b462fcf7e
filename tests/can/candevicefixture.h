/*
 * Drives one of three CAN back ends through the same calls, picked by the device type: the classic
 * binding, a KivCanFD object or, for other types, the Vorn binding. A test opens the fixture,
 * sends, stops its senders and closes. The close records the bus sequence and transmit count that
 * nothingAfterClose() later compares with. The simulations and the fake USB layer are shared by
 * the whole process, so fixtures must not be alive side by side.
 */
#ifndef CANDEVICEFIXTURE_H
#define CANDEVICEFIXTURE_H

// Opens one device of a given type with both channels started, the way the
// monitor does, and reads back what went out on the bus: the vendor stand-ins'
// simulated devices, or the adapter library on its fake adapter.

#include "canframes.h"
#include "classiccanbinding.h"
#include "controlcanfdsim.h"
#include "controlcansim.h"
#include "fakeusb.h"
#include "kivcanfd.h"
#include "vornbinding.h"

#include <cstring>
#include <memory>
#include <vector>

class CanDeviceFixture
{
public:
    // Resets the back ends of all types, not just the chosen one, so logs and counters of an
    // earlier test do not leak in.
    explicit CanDeviceFixture(int deviceType) : type(deviceType)
    {
        controlCanSimulation().reset();
        controlCanFdSimulation().reset();
        fakeusb_reset();
        fakeusb_set_loopback(1);
    }
    ~CanDeviceFixture() { close(); }

    // Each chain stops at its first failing step, so channels start only after the device has
    // opened and, for the classic type, after both were initialised.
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
            // Kept across close and reopen, so a pointer from backEnd() stays valid as long as the
            // fixture lives.
            if (!canFD)
                canFD = std::make_unique<KivCanFD>();
            isOpen = canFD->openDevice(41, 0, 0) && canFD->setStandard(0)
                     && canFD->setBitRates(500000, 2000000) && canFD->initCAN(0) && canFD->startCAN();
        } else {
            // Success is 0 for the open but 1 for a channel start.
            isOpen = VornBinding::open() == 0 && VornBinding::startChannel(0, vornConfig) == 1
                     && VornBinding::startChannel(1, vornConfig) == 1;
        }
        return isOpen;
    }

    // The close as the monitor makes it, after the senders were stopped.
    void close()
    {
        // The destructor closes again after a test did. Without this return, that second pass
        // would move the two marks below.
        if (!isOpen)
            return;
        isOpen = false;
        if (type == UsbCan2Device) {
            ClassicCanBinding::resetChannel(0, 0);
            ClassicCanBinding::resetChannel(0, 1);
            ClassicCanBinding::closeDevice(0);
        } else if (type == CanFdDevice) {
            canFD->closeDevice();
        } else {
            VornBinding::close();
        }
        // Read after the close returned, so frames logged while it ran count as sent before it.
        closedAtSequence = sim().sequence();
        closedAtCount = transmitCount(0) + transmitCount(1);
    }

    // Transmits refused from now on (the adapter: its channels stopped).
    void refuseTransmits(bool refuse)
    {
        if (type != Vorn1Device) {
            sim().setRefuseTransmits(refuse);
        } else if (refuse) {
            // The adapter library numbers its channels 1 and 2, the binding 0 and 1.
            vorn_stop_channel(1);
            vorn_stop_channel(2);
        } else {
            vorn_start_channel(1, &vornConfig);
            vorn_start_channel(2, &vornConfig);
        }
    }

    // Transmit calls that reached the device library, or -1 where it cannot tell.
    int attempts()
    {
        return type == Vorn1Device ? -1 : sim().callCount("transmit") + sim().callCount("transmit_fd");
    }

    void setTransmitDelay(std::chrono::microseconds delay)
    {
        if (type != Vorn1Device)
            sim().setTransmitDelay(delay);
    }

    // Calls overlapping a close (the adapter: libusb misuse, such as a close
    // with transfers in flight).
    uint64_t overlapCount()
    {
        if (type != Vorn1Device)
            return sim().overlapCount();
        fakeusb_counters counters;
        fakeusb_get_counters(&counters);
        return static_cast<uint64_t>(counters.misuse);
    }

    // For the adapter this counts USB packets, and one packet carries up to three frames, so it
    // can be lower than transmitted(channel).size().
    uint64_t transmitCount(int channel)
    {
        if (type != Vorn1Device)
            return sim().transmitCount(0, channel);
        fakeusb_counters counters;
        fakeusb_get_counters(&counters);
        return counters.out_packets[channel];
    }

    // True when nothing went out after the last close.
    bool nothingAfterClose()
    {
        if (transmitCount(0) + transmitCount(1) != closedAtCount)
            return false;
        if (type == Vorn1Device)
            return true;
        for (int channel = 0; channel < 2; ++channel) {
            for (const SimFrame& f : transmitted(channel)) {
                // The mark itself is already too late: with a mark of 7, a frame at 6 passes and
                // one at 7 fails.
                if (f.sequence >= closedAtSequence)
                    return false;
            }
        }
        return true;
    }

    std::vector<SimFrame> transmitted(int channel)
    {
        if (type != Vorn1Device)
            return sim().transmitLog(0, channel);
        std::vector<fakeusb_out_record> records(1024);
        records.resize(static_cast<std::size_t>(fakeusb_out_log(records.data(), 1024)));
        std::vector<SimFrame> frames;
        for (const fakeusb_out_record& r : records) {
            // Channel 0 goes out on endpoint 1, channel 1 on endpoint 2. Packets not accepted in
            // full are left out.
            if (r.endpoint != channel + 1 || r.accepted != 64)
                continue;
            vorn_packet packet;
            std::memcpy(&packet, r.bytes, sizeof packet);
            for (int i = 0; i < packet.count && i < 3; ++i)
                frames.push_back(fromVorn(packet.frames[i]));
        }
        return frames;
    }

    // The adapter type gets the classic simulation here, so the methods above test for that type
    // first.
    SimBus& sim() { return type == CanFdDevice ? controlCanFdSimulation() : controlCanSimulation(); }
    // Null until open() has run for the CAN FD type.
    KivCanFD* backEnd() { return canFD.get(); }

    const int type;

private:
    static SimFrame fromVorn(const vorn_frame& v)
    {
        SimFrame f;
        f.id = v.id;
        f.extended = v.extern_flag != 0;
        f.remote = v.remote_flag != 0;
        f.length = v.data_len;
        std::memcpy(f.data, v.data, sizeof v.data);
        return f;
    }

    static constexpr vorn_channel_config vornConfig{0x0E, 0x04, 0x01, 0x01}; // 500 kbit/s
    std::unique_ptr<KivCanFD> canFD;
    bool isOpen = false;
    uint64_t closedAtSequence = 0;
    uint64_t closedAtCount = 0;
};

#endif // CANDEVICEFIXTURE_H
