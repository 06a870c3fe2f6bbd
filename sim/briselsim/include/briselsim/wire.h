// The Brisel terminal's line, coded on the terminal's side: every message is
// cut into frames 3F 6E <BER length> { 1F 84 43 04 <part, LE32>
// 1F 84 44 04 <count, LE32> 1F 84 00 <BER length> <bytes> }, and the host's
// bytes travel in the messages as Base64. The simulator's own code: it
// shares nothing with the register's library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace briselsim {

constexpr uint32_t kTagPackage = 0x3F6E, kTagPartNumber = 0x1F8443, kTagPartCount = 0x1F8444,
                   kTagPartData = 0x1F8400;

// Caps on what the register may declare: a frame's content, a message's part
// count. Beyond them a frame is refused, never allocated.
constexpr size_t kMaxContent = 1u << 20;
constexpr uint32_t kMaxParts = 1024;

// A BER definite length: 0-127 in one byte, else 0x80+n and n bytes big-endian.
std::string BerLength(size_t length);
// A tag's bytes, big-endian without leading zero bytes.
std::string BerTag(uint32_t tag);
std::string Tlv(uint32_t tag, const std::string& value);
std::string Le32(uint32_t value);

// The frames of `message`: parts of `packSize` bytes (0 or a size at least
// the message's: one frame), numbered from 1. An empty message gives none.
std::vector<std::string> BuildFrames(const std::string& message, size_t packSize);
// One frame with the given part number, count and data.
std::string BuildFrame(uint32_t part, uint32_t count, const std::string& data);

struct Frame {
    std::string bytes;  // the whole frame as it came
    bool hasNumber = false, hasCount = false, hasData = false;
    uint32_t part = 0, count = 0;
    std::string data;
    std::string fault;  // why the content is not the three TLVs in order; empty when it is
};

// Parses the frames of a byte stream as they arrive.
class FrameReader {
public:
    enum class Got { Nothing, Frame, Junk };
    void feed(const char* bytes, size_t count) { buf_.append(bytes, count); }
    // The next frame, or the junk bytes before the next header (`junk`, with
    // `why`). Nothing while a frame has not fully arrived.
    Got next(Frame& frame, std::string& junk, std::string& why);
    // What has come and is no whole frame yet.
    const std::string& pending() const { return buf_; }
    void clear() { buf_.clear(); }

private:
    std::string buf_;
};

// Parses the content of one frame (the TLVs after the header and length).
void ParseContent(const std::string& content, Frame& frame);
// Parses one whole frame held in `bytes`; false when it is not one.
bool ParseFrame(const std::string& bytes, Frame& frame);

std::string Base64Encode(const std::string& bytes);
// Decodes up to the end, the first '=' or the first character outside the
// alphabet; a single leftover character gives nothing.
std::string Base64Decode(const std::string& text);

std::string Hex(const std::string& bytes);
bool Unhex(const std::string& hex, std::string& bytes);

} // namespace briselsim
