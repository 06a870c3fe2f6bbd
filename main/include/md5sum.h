// CMd5Sum: the MD5 message digest (RFC 1321) of data fed in pieces. One
// object serves one digest: feed with update, finish with complete, read the
// 16 bytes with getHash. After complete the running state is wiped; further
// update and complete calls change nothing, so the digest stays the one of
// the data fed before. No shared state: one object per thread.
#pragma once
#include <cstdint>
#include <string>

class CMd5Sum {
public:
    CMd5Sum();
    void update(const unsigned char* data, unsigned length);
    void complete();
    // Copies the 16 digest bytes when complete has run; otherwise leaves the
    // buffer untouched.
    void getHash(unsigned char* out16) const;
    // The digest as 32 lower-case hexadecimal digits once complete has run;
    // empty before.
    std::string hex() const;

private:
    void MD5_init();
    void MD5Update(const unsigned char* input, unsigned length);
    void MD5Transform(const unsigned char block[64]);
    void MD5Final();
    static void Encode(unsigned char* output, const uint32_t* input, unsigned length);
    static void Decode(uint32_t* output, const unsigned char* input, unsigned length);

    uint32_t state_[4];
    uint32_t count_[2];  // bits fed, low word first
    unsigned char buffer_[64];
    unsigned char digest_[16];
    bool completed_;
};

// The MD5 of a file's bytes as 32 lower-case hexadecimal digits; empty when
// it cannot be read.
std::string Md5HexOfFile(const std::string& path);
