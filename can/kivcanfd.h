#ifndef KIVCANFD_H
#define KIVCANFD_H

#include <QThread>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "canbatch.h"
#include "canfdbinding.h"

// The CAN FD back-end: opens the CAN FD device, receives in its own thread and
// transmits for the senders.
//
// Calling order (GUI thread): openDevice, setStandard, setBitRates, initCAN,
// startCAN, start(); later closeDevice. Repeatable after a close.
// transmit/transmitFD may be called from any thread; closeDevice waits for the
// ones in flight and later calls are refused, so no transmit overlaps a close.
class KivCanFD : public QThread
{
    Q_OBJECT

public:
    static constexpr int receiveRoom = 2500;
    // Received frames handed over but not yet released by the receiver; beyond
    // this a batch is dropped and counted.
    static constexpr long long defaultMaxFramesInFlight = 250000;

    explicit KivCanFD(QObject* parent = nullptr);
    ~KivCanFD() override;

    bool openDevice(uint32_t deviceType, uint32_t deviceIndex, uint32_t reserved);
    bool setStandard(uint32_t value);
    bool setBitRates(uint32_t arbitrationRate, uint32_t dataRate);
    bool initCAN(uint8_t mode);
    bool startCAN();
    bool transmit(const VORN_Send_Data* frame, int channel);
    // A remote frame is refused without a call to the library: CAN FD has none.
    bool transmitFD(const VORN_SendFD_Data* frame, int channel);
    void closeDevice();

    bool isOpen() const;
    // Frames dropped because the receiver fell behind, since construction.
    long long droppedFrames() const { return dropped.load(); }
    void setMaxFramesInFlight(long long frames) { maxInFlight = frames; }

    // The library's identifier word. The identifier goes in unmasked: callers
    // check that it fits its format first.
    static uint32_t makeCanId(uint32_t id, bool extended, bool remote, bool error);
    // True when the identifier word marks a remote frame, which CAN FD cannot carry.
    static bool isRemoteCanId(uint32_t canId);

signals:
    void recvedCANData(CanDataBatch frames, uint channel);
    void recvedCANFDData(CanFdDataBatch frames, uint channel);

protected:
    void run() override;

private:
    bool setProperty(const char* path, uint32_t value);
    void receiveChannel(CanFdBinding::Channel handle, uint channel);
    bool mayHandOver(std::size_t count);
    void releaseDevice();

    std::atomic<bool> stopFlag{false};
    CanFdBinding::Device m_dev = nullptr;
    CanFdBinding::Channel chan0 = nullptr;
    CanFdBinding::Channel chan1 = nullptr;
    CanFdBinding::Property propertyIface = nullptr;
    VORN_Channel_Setup initConfig{};
    // Transmits hold it for reading; closing holds it for writing.
    mutable std::shared_mutex deviceLock;
    std::vector<VORN_Receive_Data> canBuffer;
    std::vector<VORN_ReceiveFD_Data> fdBuffer;
    CanDataBatch::Counter inFlight;
    std::atomic<long long> dropped{0};
    std::atomic<long long> maxInFlight{defaultMaxFramesInFlight};
};

#endif // KIVCANFD_H
