// Byte queues and plain buffers: refusal of a push that does not fit, short
// reads, front cuts, ring wrap-around, and whole chunks under several producers.
#include "solum_buffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <thread>
#include <vector>

namespace {

// Makes a run of rising values that wraps after 255: in Bytes(300) the element at index 256 is 0
// again.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

// ----------------------------------------------------------------- QueueBuffer

struct PushCase {
    // The bytes already held must fit the limit, since the test requires the first push to
    // succeed.
    uint32_t limit;
    size_t held;
    size_t pushed;
    bool accepted;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of PushCase;
// without it a failure would show the raw bytes of the parameter.
void PrintTo(const PushCase& c, std::ostream* os)
{
    *os << "limit " << c.limit << " held " << c.held << " push " << c.pushed;
}

class QueueBufferPush : public ::testing::TestWithParam<PushCase> {};

// A refused push must leave the size as it was, which rules out storing the part that would have
// fitted.
TEST_P(QueueBufferPush, AcceptsWholeChunkOrNothing)
{
    const PushCase c = GetParam();
    QueueBuffer q(c.limit);
    auto held = Bytes(c.held);
    ASSERT_TRUE(q.push(held.data(), held.size()));
    auto chunk = Bytes(c.pushed, 0x80);

    EXPECT_EQ(q.push(chunk.data(), chunk.size()), c.accepted);
    EXPECT_EQ(q.size(), c.accepted ? c.held + c.pushed : c.held);
    EXPECT_EQ(q.freeSize(), c.limit - q.size());
}

// With 200 of 256 bytes held, 56 more fit exactly and 57 are refused. An empty push succeeds even
// on a full queue or one with limit 0.
INSTANTIATE_TEST_SUITE_P(Limits, QueueBufferPush,
                         ::testing::Values(PushCase{256, 200, 57, false}, PushCase{256, 200, 56, true},
                                           PushCase{256, 256, 1, false}, PushCase{256, 256, 0, true},
                                           PushCase{0, 0, 0, true}, PushCase{0, 0, 1, false},
                                           PushCase{20480, 0, 20480, true}, PushCase{20480, 1, 20480, false}));

TEST(QueueBuffer, PopsInOrderAndReportsEmpty)
{
    QueueBuffer q(16);
    const uint8_t in[] = {1, 2, 3};
    ASSERT_TRUE(q.push(in, sizeof in));
    EXPECT_EQ(q.pop(), 1);
    uint8_t b = 0;
    EXPECT_TRUE(q.pop(b));
    EXPECT_EQ(b, 2);
    EXPECT_TRUE(q.pop(b));
    EXPECT_EQ(b, 3);
    // The marker shows that a pop from an empty queue leaves the caller's byte untouched.
    b = 0xEE;
    EXPECT_FALSE(q.pop(b));
    EXPECT_EQ(b, 0xEE);
    EXPECT_EQ(q.size(), 0u);
}

TEST(QueueBuffer, LoweredLimitRefusesUntilDrainedAndClearEmpties)
{
    QueueBuffer q(50000);
    auto held = Bytes(300);
    ASSERT_TRUE(q.push(held.data(), held.size()));
    // The 300 bytes held now exceed the limit. None are dropped, and free space is reported as 0
    // instead of the unsigned wrap-around of 256 - 300.
    q.maxCount(256);  // the agent queue's limit, set after creation
    EXPECT_EQ(q.freeSize(), 0u);
    const uint8_t one = 7;
    EXPECT_FALSE(q.push(&one, 1));
    EXPECT_EQ(q.size(), 300u);

    q.clear();
    EXPECT_EQ(q.size(), 0u);
    // Clearing keeps the lowered limit; it does not return to the 50000 of the constructor.
    EXPECT_EQ(q.freeSize(), 256u);
    EXPECT_TRUE(q.push(&one, 1));
}

// The consumer takes bytes a block at a time; those it holds still count as
// queued, so the limit and the order are those of one queue.
TEST(QueueBuffer, BytesTakenIntoTheConsumersBlockStillCount)
{
    QueueBuffer q(1000);
    auto first = Bytes(600);
    ASSERT_TRUE(q.push(first.data(), first.size()));
    ASSERT_EQ(q.pop(), first[0]);  // a block of the first bytes is taken
    // One byte is out of the queue whatever the size of the block taken, so 599 remain and 1000 -
    // 599 = 401 are free.
    EXPECT_EQ(q.size(), 599u);
    EXPECT_EQ(q.freeSize(), 401u);
    auto more = Bytes(402, 0x40);
    EXPECT_FALSE(q.push(more.data(), more.size()));
    // One byte fewer than the refused push fills the queue to its limit exactly.
    ASSERT_TRUE(q.push(more.data(), 401));
    EXPECT_EQ(q.freeSize(), 0u);
    // The expected order leaves out the byte already popped and ends with the 401 accepted ones.
    std::vector<uint8_t> expect(first.begin() + 1, first.end());
    expect.insert(expect.end(), more.begin(), more.begin() + 401);
    std::vector<uint8_t> got;
    for (uint8_t b; q.pop(b);)
        got.push_back(b);
    EXPECT_EQ(got, expect);
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.freeSize(), 1000u);
}

// Several producers and one consumer: every chunk arrives whole and in its
// producer's order, however the pushes interleave.
TEST(QueueBuffer, ChunksOfSeveralProducersStayWhole)
{
    const int kProducers = 4;
    const int kChunks = 2000;
    const size_t kChunk = 5;
    // Four chunks take 20 bytes and the fifth does not fit in the remaining 3.
    QueueBuffer q(23);  // not a multiple of the chunk size: pushes are refused often

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&q, p] {
            for (int i = 0; i < kChunks; ++i) {
                uint8_t chunk[kChunk];
                // The producer's number is in places 0, 3 and 4 with the chunk index between them,
                // low byte first. If chunks mixed, the three copies or the index would disagree.
                chunk[0] = static_cast<uint8_t>(p);
                chunk[1] = static_cast<uint8_t>(i & 0xFF);
                chunk[2] = static_cast<uint8_t>(i >> 8);
                chunk[3] = static_cast<uint8_t>(p);
                chunk[4] = static_cast<uint8_t>(p);
                // The same chunk is offered until it is accepted, so a refusal neither loses a
                // chunk nor changes the producer's order.
                while (!q.push(chunk, kChunk))
                    std::this_thread::yield();
            }
        });
    }

    // For each producer, the index its next chunk must carry.
    std::vector<int> next(kProducers, 0);
    // 4 * 2000 * 5 = 40000 bytes. The loop ends by this count, because an empty queue may only
    // mean that the producers are behind.
    size_t total = static_cast<size_t>(kProducers) * kChunks * kChunk;
    std::vector<uint8_t> got;
    got.reserve(kChunk);
    bool ok = true;
    for (size_t n = 0; n < total;) {
        uint8_t b;
        if (!q.pop(b)) {
            std::this_thread::yield();
            continue;
        }
        ++n;
        got.push_back(b);
        if (got.size() < kChunk)
            continue;
        int p = got[0];
        int i = got[1] | (got[2] << 8);
        // The range check on p comes first, since next[p] would otherwise be read out of bounds.
        if (p >= kProducers || got[3] != p || got[4] != p || i != next[p]) {
            // The failure is only noted here. Leaving the function early would destroy joinable
            // threads and end the program, and producers need the queue drained to finish.
            ok = false;
        } else {
            ++next[p];
        }
        got.clear();
    }
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(ok);
    for (int p = 0; p < kProducers; ++p)
        EXPECT_EQ(next[p], kChunks);
    EXPECT_EQ(q.size(), 0u);
}

// ----------------------------------------------------------------- SolumBuffer

TEST(SolumBuffer, WriteIsWholeOrNothing)
{
    SolumBuffer s(10);
    EXPECT_EQ(s.maxSize(), 10u);
    auto six = Bytes(6);
    // Zero is the result both for an empty write and for a refused one.
    EXPECT_EQ(s.write(six.data(), 0), 0u);
    EXPECT_EQ(s.write(six.data(), six.size()), 6u);
    // 6 + 5 would exceed 10, so nothing is stored; the write of 4 that follows fits exactly.
    EXPECT_EQ(s.write(six.data(), 5), 0u);
    EXPECT_EQ(s.size(), 6u);
    EXPECT_EQ(s.write(six.data(), 4), 4u);
    EXPECT_EQ(s.size(), 10u);
}

TEST(SolumBuffer, ReadLargerThanContentGivesOnlyTheContent)
{
    SolumBuffer s(10240);
    auto data = Bytes(7, 0x40);
    ASSERT_EQ(s.write(data.data(), data.size()), 7u);

    uint8_t out[32];
    // The filler makes it visible if a read writes past the bytes it reports.
    std::memset(out, 0xCC, sizeof out);
    EXPECT_EQ(s.read(out, 3), 3u);
    EXPECT_EQ(0, std::memcmp(out, data.data(), 3));
    // Asks for 32 bytes with 4 left: the read continues after the first three, returns 4 and
    // leaves out[4] alone.
    EXPECT_EQ(s.read(out, sizeof out), 4u);
    EXPECT_EQ(0, std::memcmp(out, data.data() + 3, 4));
    EXPECT_EQ(out[4], 0xCC);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.read(out, sizeof out), 0u);
}

TEST(SolumBuffer, ClearEmpties)
{
    SolumBuffer s(8);
    auto data = Bytes(8);
    ASSERT_EQ(s.write(data.data(), 8), 8u);
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    // The full capacity is available again, which a clear that only hid the content would not
    // give.
    EXPECT_EQ(s.write(data.data(), 8), 8u);
}

// ---------------------------------------------------------------------- Buffer

TEST(Buffer, InitZeroFillsStorageAndMissingStorageChangesNothing)
{
    uint8_t storage[8];
    std::memset(storage, 0xAA, sizeof storage);
    // The length of 3 is a marker: the call without storage must keep it, while the one with real
    // storage resets it to 0.
    Buffer b{nullptr, 3, 0};
    Buffer_Init(&b, nullptr, sizeof storage);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 3);
    EXPECT_EQ(b.capacity, 0);

    Buffer_Init(&b, storage, sizeof storage);
    EXPECT_EQ(Buffer_GetBuffer(&b), storage);
    EXPECT_EQ(Buffer_GetSize(&b), 0);
    for (uint8_t v : storage)
        EXPECT_EQ(v, 0);
}

TEST(Buffer, AppendStopsAtCapacity)
{
    uint8_t storage[3];
    Buffer b;
    Buffer_Init(&b, storage, sizeof storage);
    EXPECT_TRUE(Buffer_Append(&b, 'a'));
    EXPECT_TRUE(Buffer_Append(&b, 'b'));
    EXPECT_TRUE(Buffer_Append(&b, 'c'));
    // The refused byte changes neither the length nor the stored text.
    EXPECT_FALSE(Buffer_Append(&b, 'd'));
    EXPECT_EQ(Buffer_GetSize(&b), 3);
    EXPECT_EQ(0, std::memcmp(storage, "abc", 3));
}

TEST(Buffer, CopyFitsOrLeavesEmpty)
{
    uint8_t srcStore[6], dstStore[4];
    Buffer src, dst;
    Buffer_Init(&src, srcStore, sizeof srcStore);
    Buffer_Init(&dst, dstStore, sizeof dstStore);
    for (uint8_t c : {'w', 'x', 'y', 'z'})
        Buffer_Append(&src, c);

    EXPECT_TRUE(Buffer_CopyToBuffer(&dst, &src));
    EXPECT_EQ(Buffer_GetSize(&dst), 4);
    EXPECT_EQ(0, std::memcmp(dstStore, "wxyz", 4));

    // Five bytes do not fit the four of dst. The earlier copy is not kept: dst ends up empty with
    // its storage zeroed, so old content cannot be taken for the new.
    Buffer_Append(&src, 'q');
    EXPECT_FALSE(Buffer_CopyToBuffer(&dst, &src));
    EXPECT_EQ(Buffer_GetSize(&dst), 0);
    for (uint8_t v : dstStore)
        EXPECT_EQ(v, 0);
}

struct CutCase {
    uint16_t length;
    uint16_t cut;
    const char* left;
};

// Kept next to its type so that gtest's lookup finds it, as with PushCase.
void PrintTo(const CutCase& c, std::ostream* os) { *os << "length " << c.length << " cut " << c.cut; }

class BufferCutFront : public ::testing::TestWithParam<CutCase> {};

// A cut longer than the content is limited to the content, so 9 from 5 leaves nothing and the
// length does not wrap below zero.
TEST_P(BufferCutFront, DropsAtMostTheLength)
{
    const CutCase c = GetParam();
    uint8_t storage[16];
    Buffer b;
    Buffer_Init(&b, storage, sizeof storage);
    for (uint16_t i = 0; i < c.length; ++i)
        Buffer_Append(&b, static_cast<uint8_t>('a' + i));

    Buffer_CutFront(&b, c.cut);
    // Built from pointer and length because the buffer does not terminate its content.
    std::string left(reinterpret_cast<const char*>(Buffer_GetBuffer(&b)), Buffer_GetSize(&b));
    EXPECT_EQ(left, c.left);
    // New bytes must go right behind what was moved to the front. In the case of length 16 the
    // storage was full, so this also shows that the cut freed room.
    EXPECT_TRUE(Buffer_Append(&b, '!'));
    EXPECT_EQ(Buffer_GetBuffer(&b)[Buffer_GetSize(&b) - 1], '!');
}

// 16 letters cut by 15 leave the last one, 'a' + 15 = 'p'. 65535 is the largest cut the type can
// express.
INSTANTIATE_TEST_SUITE_P(Cuts, BufferCutFront,
                         ::testing::Values(CutCase{5, 0, "abcde"}, CutCase{5, 2, "cde"}, CutCase{5, 5, ""},
                                           CutCase{5, 9, ""}, CutCase{0, 3, ""}, CutCase{16, 15, "p"},
                                           CutCase{3, 65535, ""}));

// Init with no storage leaves a zeroed record unbound; using it must stay harmless.
TEST(Buffer, UnboundRecordHoldsNothing)
{
    Buffer b{nullptr, 0, 0};
    Buffer_Init(&b, nullptr, 16);
    // Capacity is still 0, so the append is refused before any storage is touched; the cut and the
    // clear must cope with the null pointer too.
    EXPECT_FALSE(Buffer_Append(&b, 1));
    Buffer_CutFront(&b, 4);
    Buffer_Clear(&b);
    EXPECT_EQ(Buffer_GetSize(&b), 0);
}

TEST(Buffer, MissingRecordStopsTheProgram)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The empty pattern accepts any error output; what is tested is that the process ends.
    EXPECT_DEATH(Buffer_Append(nullptr, 1), "");
    EXPECT_DEATH(Buffer_CutFront(nullptr, 1), "");
    EXPECT_DEATH(Buffer_Clear(nullptr), "");
}

// ------------------------------------------------------------------ RingBuffer

TEST(RingBuffer, FillsRefusesAndWrapsInOrder)
{
    uint16_t storage[3];
    RingBuffer r;
    // Arguments are the element size in bytes and the number of elements, here 2 and 3, matching
    // the 6 bytes of storage.
    RingBuffer_Init(&r, sizeof(uint16_t), 3, reinterpret_cast<uint8_t*>(storage));
    EXPECT_EQ(RingBuffer_MaxNumOfElements(&r), 3);
    EXPECT_EQ(RingBuffer_GetFreeSpace(&r), 3);

    uint16_t v = 0;
    EXPECT_FALSE(RingBuffer_Pop(&r, &v));

    for (uint16_t e : {0x1111, 0x2222, 0x3333})
        EXPECT_TRUE(RingBuffer_Push(&r, &e));
    uint16_t extra = 0x4444;
    // A full ring refuses the new element and does not overwrite the oldest, as the order popped
    // below confirms.
    EXPECT_FALSE(RingBuffer_Push(&r, &extra));
    EXPECT_EQ(RingBuffer_NumOfElements(&r), 3);
    EXPECT_EQ(RingBuffer_GetFreeSpace(&r), 0);

    // Drain two, push two more: the write index wraps past the end.
    ASSERT_TRUE(RingBuffer_Pop(&r, &v));
    EXPECT_EQ(v, 0x1111);
    ASSERT_TRUE(RingBuffer_Pop(&r, &v));
    EXPECT_EQ(v, 0x2222);
    for (uint16_t e : {0x4444, 0x5555})
        EXPECT_TRUE(RingBuffer_Push(&r, &e));
    EXPECT_EQ(RingBuffer_NumOfElements(&r), 3);

    std::vector<uint16_t> out;
    while (RingBuffer_Pop(&r, &v))
        out.push_back(v);
    // 0x3333 survives from the first round and comes out ahead of the two pushed after the wrap.
    EXPECT_EQ(out, (std::vector<uint16_t>{0x3333, 0x4444, 0x5555}));
    EXPECT_EQ(RingBuffer_GetFreeSpace(&r), 3);
}

TEST(RingBuffer, ClearForgetsElements)
{
    // Room for four elements of three bytes, a size that matches no built-in integer type.
    uint8_t storage[4 * 3];
    RingBuffer r;
    RingBuffer_Init(&r, 3, 4, storage);
    const uint8_t e[3] = {1, 2, 3};
    RingBuffer_Push(&r, e);
    RingBuffer_Push(&r, e);
    RingBuffer_Clear(&r);
    EXPECT_EQ(RingBuffer_NumOfElements(&r), 0);
    EXPECT_EQ(RingBuffer_GetFreeSpace(&r), 4);
    uint8_t out[3];
    EXPECT_FALSE(RingBuffer_Pop(&r, out));
}

TEST(RingBuffer, MissingStorageStopsTheProgram)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    RingBuffer r;
    // Null storage ends the program here, whereas Buffer_Init accepts it and leaves the record
    // unchanged.
    EXPECT_DEATH(RingBuffer_Init(&r, 1, 4, nullptr), "");
}

} // namespace
