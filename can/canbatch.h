#ifndef CANBATCH_H
#define CANBATCH_H

#include <QMetaType>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "canframes.h"

// A batch of received records handed from a receive thread to the GUI by value.
// Copies share one immutable block; when the last copy goes, the frames are
// taken off the producer's in-flight count, which bounds what can pile up in
// the event queue.
template <typename Record>
class CanBatch
{
public:
    using Counter = std::shared_ptr<std::atomic<long long>>;

    CanBatch() = default;
    CanBatch(const Record* records, std::size_t count, Counter inFlight)
        : block(std::make_shared<const Block>(records, count, std::move(inFlight)))
    {
    }

    std::size_t size() const { return block ? block->records.size() : 0; }
    bool isEmpty() const { return size() == 0; }
    const Record& operator[](std::size_t i) const { return block->records[i]; }
    const Record* begin() const { return block ? block->records.data() : nullptr; }
    const Record* end() const { return begin() + size(); }

private:
    struct Block
    {
        Block(const Record* first, std::size_t count, Counter counter)
            : records(first, first + count), inFlight(std::move(counter))
        {
            if (inFlight)
                inFlight->fetch_add(static_cast<long long>(count));
        }
        ~Block()
        {
            if (inFlight)
                inFlight->fetch_sub(static_cast<long long>(records.size()));
        }
        std::vector<Record> records;
        Counter inFlight;
    };
    std::shared_ptr<const Block> block;
};

using CanDataBatch = CanBatch<VORN_Receive_Data>;
using CanFdDataBatch = CanBatch<VORN_ReceiveFD_Data>;

Q_DECLARE_METATYPE(CanDataBatch)
Q_DECLARE_METATYPE(CanFdDataBatch)

#endif // CANBATCH_H
