// The password digest: published GOST R 34.11-94 vectors of both S-box sets,
// block boundaries, streaming against one-shot, null pointers, the text form
// and digests running at once in several threads with both sets.
#include "gost3411.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Hash::GOST3411;

// Compares GOST R 34.11-94 digests with known vectors for both parameter sets. Messages go through
// the one-shot call, and the 32 result bytes are turned into lower-case hex, high half of each
// byte first, to match the table. The streaming test must reach the same digest by way of reset,
// update and final on a context. The table of vectors also feeds the thread test, which picks rows
// by position, so the order of its rows matters.
std::string hex(const uint8_t* d)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// The length comes from the string object, so an empty message is hashed too. The buffer starts
// zeroed, which keeps the text defined even if nothing were written.
std::string digestOf(GOST3411::ALGORITHM alg, const std::string& msg)
{
    uint8_t d[32] = {};
    GOST3411::hashBuf(alg, reinterpret_cast<const uint8_t*>(msg.data()), static_cast<unsigned>(msg.size()), d);
    return hex(d);
}

struct Vector {
    GOST3411::ALGORITHM alg;
    std::string message;
    const char* digest;
};

// Exactly one 32-byte block; the next message is one block and 18 bytes.
const std::string k32 = "This is message, length=32 bytes";
const std::string k50 = "Suppose the original message has length = 50 bytes";

// Rows 0 to 6 use TEST and rows 7 to 13 CRYPTOPRO, with the same messages in the same order.
// Inserting a row shifts the positions 2 and 9 used by the thread test. The two long messages must
// stay defined above, as objects in one source file are built in order of definition.
const Vector kVectors[] = {
    {GOST3411::TEST, "", "ce85b99cc46752fffee35cab9a7b0278abb4c2d2055cff685af4912c49490f8d"},
    {GOST3411::TEST, "a", "d42c539e367c66e9c88a801f6649349c21871b4344c6a573f849fdce62f314dd"},
    {GOST3411::TEST, "abc", "f3134348c44fb1b2a277729e2285ebb5cb5e0f29c975bc753b70497c06a4d51d"},
    {GOST3411::TEST, "message digest", "ad4434ecb18f2c99b60cbe59ec3d2469582b65273f48de72db2fde16a4889a4d"},
    {GOST3411::TEST, k32, "b1c466d37519b82e8319819ff32595e047a28cb6f83eff1c6916a815a637fffa"},
    {GOST3411::TEST, k50, "471aba57a60a770d3a76130635c1fbea4ef14de51f78b4ae57dd893b62f55208"},
    {GOST3411::TEST, std::string(128, 'U'), "53a3a3ed25180cef0c1d85a074273e551c25660a87062a52d926a9e8fe5733a4"},
    {GOST3411::CRYPTOPRO, "", "981e5f3ca30c841487830f84fb433e13ac1101569b9c13584ac483234cd656c0"},
    {GOST3411::CRYPTOPRO, "a", "e74c52dd282183bf37af0079c9f78055715a103f17e3133ceff1aacf2f403011"},
    {GOST3411::CRYPTOPRO, "abc", "b285056dbf18d7392d7677369524dd14747459ed8143997e163b2986f92fd42c"},
    {GOST3411::CRYPTOPRO, "message digest", "bc6041dd2aa401ebfa6e9886734174febdb4729aa972d60f549ac39b29721ba0"},
    {GOST3411::CRYPTOPRO, k32, "2cefc2f7b7bdc514e18ea57fa74ff357e7fa17d652c75f69cb1be7893ede48eb"},
    {GOST3411::CRYPTOPRO, k50, "c3730c5cbccacf915ac292676f21e8bd4ef75331d9405e5f1a61dc3130a65011"},
    {GOST3411::CRYPTOPRO, std::string(128, 'U'), "1c4ac7614691bbf427fa2316216be8f10d92edfd37cd1027514c1008f649c4e8"},
};

class GostVector : public ::testing::TestWithParam<Vector> {};

TEST_P(GostVector, MatchesPublishedDigest)
{
    const Vector& v = GetParam();
    EXPECT_EQ(digestOf(v.alg, v.message), v.digest) << "set " << int(v.alg) << " message '" << v.message << "'";
}

INSTANTIATE_TEST_SUITE_P(BothSets, GostVector, ::testing::ValuesIn(kVectors));

TEST(Gost3411, AnyValueOtherThanOneIsCryptoPro)
{
    // A value without a row in the table is not refused but hashed with the CRYPTOPRO set.
    const auto other = static_cast<GOST3411::ALGORITHM>(7);
    EXPECT_EQ(digestOf(other, "abc"), digestOf(GOST3411::CRYPTOPRO, "abc"));
}

// Streaming in pieces that straddle the 32-byte blocks gives the one-shot digest
// for the lengths around one and two blocks.
TEST(Gost3411, StreamingInPiecesEqualsOneShot)
{
    for (size_t len : {31u, 32u, 33u, 64u, 65u, 100u}) {
        std::string msg;
        // Changing letters make a swapped or repeated block alter the digest, which a constant
        // fill could hide.
        for (size_t i = 0; i < len; ++i)
            msg += static_cast<char>('A' + i % 26);
        for (unsigned piece : {1u, 5u, 31u, 33u}) {
            // Each combination starts with a fresh context: reset selects the set, update may be
            // called repeatedly, and final yields the digest.
            Hash::GostHashCtx ctx;
            GOST3411::reset(&ctx, GOST3411::CRYPTOPRO);
            // The last piece is cut to what remains: 65 bytes in pieces of 31 go in as 31, 31 and
            // 3.
            for (size_t p = 0; p < len; p += piece)
                GOST3411::update(&ctx, reinterpret_cast<const uint8_t*>(msg.data()) + p,
                                 static_cast<unsigned>(std::min<size_t>(piece, len - p)));
            uint8_t d[32];
            GOST3411::final(&ctx, d);
            EXPECT_EQ(hex(d), digestOf(GOST3411::CRYPTOPRO, msg)) << "length " << len << " piece " << piece;
        }
    }
}

TEST(Gost3411, NullPointersLeaveOutputUntouched)
{
    uint8_t d[32];
    // A fill pattern makes any write to the output visible.
    std::memset(d, 0x5a, sizeof d);
    const uint8_t data[3] = {'a', 'b', 'c'};
    // With a null message nothing is written, not even the digest of an empty message, so the
    // caller gets no sign of the refusal.
    GOST3411::hashBuf(GOST3411::CRYPTOPRO, nullptr, 3, d);
    for (uint8_t b : d)
        ASSERT_EQ(b, 0x5a);
    GOST3411::hashBuf(GOST3411::CRYPTOPRO, data, 3, nullptr);  // must not crash
    Hash::GostHashCtx ctx;
    GOST3411::reset(&ctx);
    GOST3411::final(&ctx, nullptr);
    GOST3411::reset(nullptr);
}

TEST(Gost3411, TextFormIsUpperCaseHex)
{
    // Bytes of 0xFF are negative where char is signed, so the long text also exercises that
    // conversion.
    for (const std::string& s : {std::string(), std::string("6084"), std::string(200, '\xff')}) {
        const std::string h = GOST3411::hash(GOST3411::CRYPTOPRO, s);
        ASSERT_EQ(h.size(), 64u);
        EXPECT_EQ(h.find_first_not_of("0123456789ABCDEF"), std::string::npos) << h;
    }
    // The same digest as the "abc" row of the table, but in upper case; comparing the two forms
    // needs one letter case.
    EXPECT_EQ(GOST3411::hash(GOST3411::CRYPTOPRO, std::string("abc")),
              "B285056DBF18D7392D7677369524DD14747459ED8143997E163B2986F92FD42C");
}

// Threads hashing with both sets at once never see each other's tables.
TEST(Gost3411, ConcurrentDigestsWithBothSets)
{
    std::vector<std::thread> threads;
    // One counter per thread, sized before any thread starts, so the threads need no lock among
    // themselves.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The number is captured by value because the loop goes on changing it; the counters are
        // captured by reference and outlive the threads.
        threads.emplace_back([t, &wrong] {
            // Odd threads take row 2 and even ones row 9: "abc" under TEST and under CRYPTOPRO,
            // four threads each.
            const Vector& v = kVectors[t % 2 ? 2 : 9];
            for (int i = 0; i < 200; ++i)
                if (digestOf(v.alg, v.message) != v.digest)
                    ++wrong[t];
        });
    }
    // Joining comes before the counters are read, and before the vector goes away: destroying a
    // thread that is still joinable ends the process.
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

} // namespace
