/*
 * Owns a two-channel CAN FD device and polls it on its own thread, handing received frames on in
 * batches by signal. The handles are written under the exclusive side of deviceLock, while
 * transmits hold the shared side. The device must be open before properties are set, and the
 * channels initialised before they are started. A shared in-flight count limits how much is handed
 * over.
 */
#include "kivcanfd.h"

#include "canframes.h"

#include <QDebug>

#include <algorithm>
#include <string>

KivCanFD::KivCanFD(QObject* parent)
    : QThread(parent),
      canBuffer(receiveRoom),
      fdBuffer(receiveRoom),
      inFlight(std::make_shared<std::atomic<long long>>(0))
{
    // Queued signals to another thread need these types registered.
    qRegisterMetaType<CanDataBatch>("CanDataBatch");
    qRegisterMetaType<CanFdDataBatch>("CanFdDataBatch");
}

KivCanFD::~KivCanFD()
{
    closeDevice();
}

uint32_t KivCanFD::makeCanId(uint32_t id, bool extended, bool remote, bool error)
{
    // The id is not masked, so it must leave the flag bits clear.
    uint32_t word = id;
    if (extended)
        word |= canIdExtendedBit;
    if (remote)
        word |= canIdRemoteBit;
    if (error)
        word |= canIdErrorBit;
    return word;
}

bool KivCanFD::isRemoteCanId(uint32_t canId)
{
    return (canId & canIdRemoteBit) != 0;
}

bool KivCanFD::isOpen() const
{
    std::shared_lock locker(deviceLock);
    return m_dev != nullptr;
}

bool KivCanFD::openDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved)
{
    std::unique_lock locker(deviceLock);
    if (m_dev) {
        qDebug() << "m_dev opened";
        return false;
    }
    m_dev = CanFdBinding::openDevice(deviceType, deviceIndex, reserved);
    if (!m_dev) {
        qDebug() << "m_dev error";
        return false;
    }
    propertyIface = CanFdBinding::property(m_dev);
    if (!propertyIface) {
        qDebug() << "devPtr error";
        // Closed again so that a non-null m_dev always comes with a property interface.
        CanFdBinding::closeDevice(m_dev);
        m_dev = nullptr;
        return false;
    }
    return true;
}

bool KivCanFD::setProperty(const char* path, uint32_t value)
{
    const std::string text = std::to_string(value);
    return CanFdBinding::setProperty(propertyIface, path, text.c_str());
}

bool KivCanFD::setStandard(uint32_t value)
{
    // The path starts with the channel number. The first refusal ends the chain, so channel 0 may
    // keep a new value that channel 1 never got.
    return setProperty("0/canfd_standard", value) && setProperty("1/canfd_standard", value);
}

bool KivCanFD::setBitRates(uint32_t arbitrationRate, uint32_t dataRate)
{
    return setProperty("0/canfd_abit_baud_rate", arbitrationRate)
           && setProperty("1/canfd_abit_baud_rate", arbitrationRate)
           && setProperty("0/canfd_dbit_baud_rate", dataRate)
           && setProperty("1/canfd_dbit_baud_rate", dataRate);
}

bool KivCanFD::initCAN(uint8_t mode)
{
    std::unique_lock locker(deviceLock);
    initConfig = VORN_Channel_Setup{};
    initConfig.channelKind = 1;
    initConfig.mode = mode;
    // Both channels are tried even if the first fails.
    chan0 = CanFdBinding::initChannel(m_dev, 0, initConfig);
    chan1 = CanFdBinding::initChannel(m_dev, 1, initConfig);
    return chan0 && chan1;
}

bool KivCanFD::startCAN()
{
    return CanFdBinding::startChannel(chan0) && CanFdBinding::startChannel(chan1);
}

bool KivCanFD::transmit(const VORN_Send_Data* frame, int channel)
{
    std::shared_lock locker(deviceLock);
    // Any channel other than 0 means channel 1.
    CanFdBinding::Channel handle = channel != 0 ? chan1 : chan0;
    return frame && m_dev && handle && CanFdBinding::transmit(handle, *frame);
}

bool KivCanFD::transmitFD(const VORN_SendFD_Data* frame, int channel)
{
    // CAN FD has no remote frames, so these are refused before the device is touched.
    if (!frame || isRemoteCanId(frame->can_id))
        return false;
    std::shared_lock locker(deviceLock);
    CanFdBinding::Channel handle = channel != 0 ? chan1 : chan0;
    return m_dev && handle && CanFdBinding::transmitFd(handle, *frame);
}

void KivCanFD::releaseDevice()
{
    std::unique_lock locker(deviceLock);
    // Makes a repeated close harmless, such as the destructor's after an explicit one.
    if (!m_dev)
        return;
    qDebug() << "closeDevice";
    CanFdBinding::releaseProperty(propertyIface);
    CanFdBinding::closeDevice(m_dev);
    m_dev = nullptr;
    propertyIface = nullptr;
    chan0 = chan1 = nullptr;
}

void KivCanFD::closeDevice()
{
    // Set before the wait, or the loop would never end. The thread must be joined before the
    // release because it uses its own copies of the handles.
    stopFlag = true;
    wait();
    // Closing waits for the transmits in flight (write lock) and refuses later ones.
    releaseDevice();
    // Cleared so that a later start polls again.
    stopFlag = false;
}

bool KivCanFD::mayHandOver(std::size_t count)
{
    // A batch passes whole or not at all: with a limit of 1000 and 990 in flight, 10 frames pass,
    // while 11 are all counted as dropped.
    if (inFlight->load() + static_cast<long long>(count) <= maxInFlight.load())
        return true;
    dropped += static_cast<long long>(count);
    return false;
}

void KivCanFD::receiveChannel(CanFdBinding::Channel handle, uint channel)
{
    const uint32_t room = static_cast<uint32_t>(receiveRoom);
    uint32_t waiting = CanFdBinding::receiveCount(handle, false);
    if (waiting > 0) {
        // Capped at the buffer size; frames beyond it wait for the next pass. Reading happens
        // before the hand-over check, so the device is drained even when batches are dropped.
        const uint32_t stored = CanFdBinding::receive(handle, canBuffer.data(), std::min(waiting, room));
        if (stored > 0 && mayHandOver(stored))
            emit recvedCANData(CanDataBatch(canBuffer.data(), stored, inFlight), channel);
    }
    waiting = CanFdBinding::receiveCount(handle, true);
    if (waiting > 0) {
        const uint32_t stored = CanFdBinding::receiveFd(handle, fdBuffer.data(), std::min(waiting, room));
        if (stored > 0 && mayHandOver(stored))
            emit recvedCANFDData(CanFdDataBatch(fdBuffer.data(), stored, inFlight), channel);
    }
}

void KivCanFD::run()
{
    // The handles do not change while this thread runs (closeDevice joins it first).
    CanFdBinding::Channel handles[2];
    {
        // Held just for the copy; keeping it through the loop would block everything that needs
        // the exclusive lock.
        std::shared_lock locker(deviceLock);
        if (!m_dev)
            return;
        handles[0] = chan0;
        handles[1] = chan1;
    }
    while (!stopFlag) {
        receiveChannel(handles[0], 0);
        receiveChannel(handles[1], 1);
        // Keeps the loop from spinning; a stop request is noticed after the current pass and this
        // pause.
        msleep(1);
    }
}
