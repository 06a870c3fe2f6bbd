// Byte queues and plain buffers of the fiscal core.
// QueueBuffer carries received command bytes from the channel threads to the
// main thread; SolumBuffer carries outgoing OFD data. Neither blocks: a push
// that does not fit is refused whole.
// Buffer and RingBuffer are single-threaded records over caller storage.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

// QueueBuffer has one consumer: it takes the queued bytes a block at a time
// under one lock and pops them from its block without locking. Bytes taken
// into the block still count as queued (size, freeSize, the limit). size()
// may be asked from any thread; clear() from the consumer's.
class QueueBuffer {
public:
    explicit QueueBuffer(uint32_t limit);
    virtual ~QueueBuffer() = default;
    void maxCount(uint32_t limit);
    bool push(const uint8_t* bytes, size_t count);
    size_t size();
    size_t freeSize();
    bool pop(uint8_t& byte);
    uint8_t pop();
    void clear();

    static constexpr size_t BLOCK_SIZE = 512;

private:
    bool refill();

    uint32_t limit_;
    std::mutex mutex_;
    std::deque<uint8_t> data_;
    // data_.size() and what is left in the block, readable without the lock.
    std::atomic<size_t> queued_{0};
    std::atomic<size_t> blockLeft_{0};
    // The consumer's block.
    uint8_t block_[BLOCK_SIZE];
    size_t at_ = 0;
    size_t end_ = 0;
};

class SolumBuffer {
public:
    explicit SolumBuffer(uint32_t limit);
    uint32_t maxSize() const { return limit_; }
    size_t write(const uint8_t* bytes, size_t count);
    size_t read(uint8_t* out, size_t count);
    size_t size();
    void clear();

private:
    const uint32_t limit_;
    std::mutex mutex_;
    std::deque<uint8_t> data_;
};

struct Buffer {
    uint8_t* data;
    uint16_t length;
    uint16_t capacity;
};

void Buffer_Init(Buffer* b, uint8_t* storage, uint16_t capacity);
void Buffer_Clear(Buffer* b);
bool Buffer_Append(Buffer* b, uint8_t byte);
uint8_t* Buffer_GetBuffer(Buffer* b);
uint16_t Buffer_GetSize(Buffer* b);
bool Buffer_CopyToBuffer(Buffer* b, const Buffer* src);
void Buffer_CutFront(Buffer* b, uint16_t n);

struct RingBuffer {
    uint8_t* data;
    uint16_t writeIndex;
    uint16_t readIndex;
    uint16_t count;
    uint16_t capacity;
    uint8_t elementSize;
};

void RingBuffer_Init(RingBuffer* r, uint8_t elementSize, uint16_t capacity, uint8_t* storage);
void RingBuffer_Clear(RingBuffer* r);
bool RingBuffer_Push(RingBuffer* r, const void* element);
bool RingBuffer_Pop(RingBuffer* r, void* element);
uint16_t RingBuffer_NumOfElements(const RingBuffer* r);
uint16_t RingBuffer_MaxNumOfElements(const RingBuffer* r);
uint16_t RingBuffer_GetFreeSpace(const RingBuffer* r);
