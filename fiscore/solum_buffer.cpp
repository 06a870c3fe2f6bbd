/*
 * Holds received and outgoing bytes until the other side takes them. In QueueBuffer, producers
 * append to a deque under the mutex, while the consumer pops from a private block and takes the
 * lock only to refill it. SolumBuffer is simpler: every access to its deque is locked. The Buffer
 * and RingBuffer functions work on caller storage, need their Init call first, and abort on a null
 * record wherever BUFFER_REQUIRE stands.
 */
#include "solum_buffer.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

QueueBuffer::QueueBuffer(uint32_t limit) : limit_(limit) {}

void QueueBuffer::maxCount(uint32_t limit)
{
    std::lock_guard<std::mutex> lk(mutex_);
    // Lowering the limit drops nothing: bytes already queued stay, and non-empty pushes are
    // refused until enough are popped.
    limit_ = limit;
}

bool QueueBuffer::push(const uint8_t* bytes, size_t count)
{
    std::lock_guard<std::mutex> lk(mutex_);
    // An empty push succeeds even when the queue is full.
    if (count == 0)
        return true;
    // The block's count may lag the consumer's pops: a push refused on it
    // is tried again by its channel thread.
    if (data_.size() + blockLeft_.load() + count > limit_)
        return false;
    data_.insert(data_.end(), bytes, bytes + count);
    queued_.store(data_.size());
    return true;
}

size_t QueueBuffer::size() { return blockLeft_.load() + queued_.load(); }

size_t QueueBuffer::freeSize()
{
    std::lock_guard<std::mutex> lk(mutex_);
    const size_t used = data_.size() + blockLeft_.load();
    // The limit may have been lowered below what is held, so the comparison keeps the unsigned
    // subtraction from wrapping.
    return used >= limit_ ? 0 : limit_ - used;
}

bool QueueBuffer::refill()
{
    std::lock_guard<std::mutex> lk(mutex_);
    // With 700 bytes waiting, one refill takes 512 and the next 188.
    const size_t n = data_.size() < BLOCK_SIZE ? data_.size() : BLOCK_SIZE;
    if (n == 0)
        return false;
    std::copy_n(data_.begin(), n, block_);
    data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(n));
    at_ = 0;
    end_ = n;
    // The block's count first: a reader of size() meanwhile sees too many
    // bytes for a moment, never none while some wait.
    blockLeft_.store(n);
    queued_.store(data_.size());
    return true;
}

// Only the consumer touches at_, end_ and block_, so the lock is needed just when the block runs
// out.
bool QueueBuffer::pop(uint8_t& byte)
{
    if (at_ == end_ && !refill())
        return false;
    byte = block_[at_++];
    blockLeft_.store(end_ - at_, std::memory_order_relaxed);
    return true;
}

// Gives 0 when the queue is empty, which looks the same as a queued zero byte.
uint8_t QueueBuffer::pop()
{
    uint8_t b = 0;
    pop(b);
    return b;
}

void QueueBuffer::clear()
{
    std::lock_guard<std::mutex> lk(mutex_);
    data_.clear();
    // pop() reads these without the mutex, so the lock here does not cover a pop on another
    // thread.
    at_ = end_ = 0;
    blockLeft_.store(0);
    queued_.store(0);
}

SolumBuffer::SolumBuffer(uint32_t limit) : limit_(limit) {}

// All or nothing: returns either count or 0, and 0 for an empty write too.
size_t SolumBuffer::write(const uint8_t* bytes, size_t count)
{
    std::lock_guard<std::mutex> lk(mutex_);
    if (count == 0 || data_.size() + count > limit_)
        return 0;
    data_.insert(data_.end(), bytes, bytes + count);
    return count;
}

size_t SolumBuffer::read(uint8_t* out, size_t count)
{
    std::lock_guard<std::mutex> lk(mutex_);
    size_t n = count < data_.size() ? count : data_.size();
    for (size_t i = 0; i < n; ++i) {
        out[i] = data_.front();
        data_.pop_front();
    }
    return n;
}

size_t SolumBuffer::size()
{
    std::lock_guard<std::mutex> lk(mutex_);
    return data_.size();
}

void SolumBuffer::clear()
{
    std::lock_guard<std::mutex> lk(mutex_);
    data_.clear();
}

// A missing record is a programming fault: stop at once rather than corrupt memory.
#define BUFFER_REQUIRE(x) \
    do {                  \
        if (!(x))         \
            std::abort(); \
    } while (0)

void Buffer_Init(Buffer* b, uint8_t* storage, uint16_t capacity)
{
    BUFFER_REQUIRE(b);
    if (!storage)
        return;
    b->data = storage;
    b->capacity = capacity;
    // Must follow the two assignments, as clearing zeroes `capacity` bytes at `data`.
    Buffer_Clear(b);
}

void Buffer_Clear(Buffer* b)
{
    BUFFER_REQUIRE(b);
    if (b->data && b->capacity)
        std::memset(b->data, 0, b->capacity);
    b->length = 0;
}

bool Buffer_Append(Buffer* b, uint8_t byte)
{
    BUFFER_REQUIRE(b);
    if (b->length >= b->capacity)
        return false;
    b->data[b->length++] = byte;
    return true;
}

uint8_t* Buffer_GetBuffer(Buffer* b)
{
    BUFFER_REQUIRE(b);
    return b->data;
}

uint16_t Buffer_GetSize(Buffer* b)
{
    BUFFER_REQUIRE(b);
    return b->length;
}

bool Buffer_CopyToBuffer(Buffer* b, const Buffer* src)
{
    BUFFER_REQUIRE(b && src);
    // Clearing before the size check leaves the destination empty when the copy is refused. It
    // also means b and src must be different records.
    Buffer_Clear(b);
    if (src->length > b->capacity)
        return false;
    if (src->length)
        std::memcpy(b->data, src->data, src->length);
    b->length = src->length;
    return true;
}

void Buffer_CutFront(Buffer* b, uint16_t n)
{
    BUFFER_REQUIRE(b);
    // Cutting more than is held empties the buffer instead of wrapping the length.
    if (n > b->length)
        n = b->length;
    // The ranges may overlap, hence memmove. With length 10 and n 4, bytes 4..9 move to 0..5 and
    // the length becomes 6.
    if (b->length > n)
        std::memmove(b->data, b->data + n, b->length - n);
    b->length = static_cast<uint16_t>(b->length - n);
}

// The storage must hold capacity * elementSize bytes.
void RingBuffer_Init(RingBuffer* r, uint8_t elementSize, uint16_t capacity, uint8_t* storage)
{
    BUFFER_REQUIRE(r && storage);
    r->data = storage;
    r->elementSize = elementSize;
    r->capacity = capacity;
    RingBuffer_Clear(r);
}

void RingBuffer_Clear(RingBuffer* r)
{
    BUFFER_REQUIRE(r);
    r->writeIndex = r->readIndex = r->count = 0;
}

bool RingBuffer_Push(RingBuffer* r, const void* element)
{
    BUFFER_REQUIRE(r);
    // Equal indexes mean either full or empty; count tells them apart. This test also keeps a zero
    // capacity from reaching the modulo below.
    if (r->count >= r->capacity)
        return false;
    std::memcpy(r->data + static_cast<size_t>(r->writeIndex) * r->elementSize, element, r->elementSize);
    // With capacity 4, index 3 is followed by 0.
    r->writeIndex = static_cast<uint16_t>((r->writeIndex + 1) % r->capacity);
    ++r->count;
    return true;
}

bool RingBuffer_Pop(RingBuffer* r, void* element)
{
    BUFFER_REQUIRE(r);
    if (r->count == 0)
        return false;
    std::memcpy(element, r->data + static_cast<size_t>(r->readIndex) * r->elementSize, r->elementSize);
    r->readIndex = static_cast<uint16_t>((r->readIndex + 1) % r->capacity);
    --r->count;
    return true;
}

uint16_t RingBuffer_NumOfElements(const RingBuffer* r) { return r->count; }
uint16_t RingBuffer_MaxNumOfElements(const RingBuffer* r) { return r->capacity; }
uint16_t RingBuffer_GetFreeSpace(const RingBuffer* r) { return static_cast<uint16_t>(r->capacity - r->count); }
