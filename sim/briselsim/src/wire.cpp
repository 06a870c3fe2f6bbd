// The terminal's frames and Base64 (see wire.h).
#include "briselsim/wire.h"

#include <algorithm>

namespace briselsim {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

uint8_t At(const std::string& s, size_t i) { return static_cast<uint8_t>(s[i]); }

int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// One TLV at `at` of `s`: false when its tag or length runs past the end or
// its value would.
bool TakeTlv(const std::string& s, size_t& at, uint32_t& tag, std::string& value)
{
    size_t i = at;
    if (i >= s.size())
        return false;
    tag = At(s, i++);
    if ((tag & 0x1F) == 0x1F) {
        for (;;) {
            if (i >= s.size() || tag > 0xFFFFFF)
                return false;
            const uint8_t b = At(s, i++);
            tag = (tag << 8) | b;
            if (!(b & 0x80))
                break;
        }
    }
    if (i >= s.size())
        return false;
    size_t length = At(s, i++);
    if (length & 0x80) {
        const size_t n = length & 0x7F;
        if (n > 4 || n > s.size() - i)
            return false;
        length = 0;
        for (size_t k = 0; k < n; ++k)
            length = (length << 8) | At(s, i++);
    }
    if (length > s.size() - i)
        return false;
    value = s.substr(i, length);
    at = i + length;
    return true;
}

uint32_t ReadLe32(const std::string& v)
{
    return static_cast<uint32_t>(At(v, 0)) | static_cast<uint32_t>(At(v, 1)) << 8 |
           static_cast<uint32_t>(At(v, 2)) << 16 | static_cast<uint32_t>(At(v, 3)) << 24;
}

} // namespace

std::string BerLength(size_t length)
{
    if (length < 0x80)
        return std::string(1, static_cast<char>(length));
    std::string bytes;
    for (size_t v = length; v; v >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
    return static_cast<char>(0x80 + bytes.size()) + bytes;
}

std::string BerTag(uint32_t tag)
{
    std::string bytes;
    for (uint32_t v = tag; v; v >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(v & 0xFF));
    return bytes;
}

std::string Tlv(uint32_t tag, const std::string& value) { return BerTag(tag) + BerLength(value.size()) + value; }

std::string Le32(uint32_t value)
{
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

std::string BuildFrame(uint32_t part, uint32_t count, const std::string& data)
{
    return Tlv(kTagPackage, Tlv(kTagPartNumber, Le32(part)) + Tlv(kTagPartCount, Le32(count)) + Tlv(kTagPartData, data));
}

std::vector<std::string> BuildFrames(const std::string& message, size_t packSize)
{
    std::vector<std::string> frames;
    if (message.empty())
        return frames;
    const size_t part = packSize == 0 ? message.size() : std::min(packSize, message.size());
    const size_t count = (message.size() + part - 1) / part;
    for (size_t i = 0; i < count; ++i)
        frames.push_back(BuildFrame(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(count),
                                    message.substr(i * part, part)));
    return frames;
}

void ParseContent(const std::string& content, Frame& frame)
{
    static const uint32_t kOrder[] = {kTagPartNumber, kTagPartCount, kTagPartData};
    size_t at = 0;
    int index = 0;
    uint32_t tag = 0;
    std::string value;
    while (at < content.size()) {
        if (!TakeTlv(content, at, tag, value)) {
            if (frame.fault.empty())
                frame.fault = "a TLV runs past the frame at byte " + std::to_string(at);
            return;
        }
        if (index >= 3 || tag != kOrder[index]) {
            if (frame.fault.empty())
                frame.fault = "TLV " + Hex(BerTag(tag)) + " out of place";
        }
        ++index;
        if (tag == kTagPartData && !frame.hasData) {
            frame.hasData = true;
            frame.data = value;
        } else if ((tag == kTagPartNumber && !frame.hasNumber) || (tag == kTagPartCount && !frame.hasCount)) {
            if (value.size() != 4) {
                if (frame.fault.empty())
                    frame.fault = "TLV " + Hex(BerTag(tag)) + " of " + std::to_string(value.size()) + " bytes";
                continue;
            }
            (tag == kTagPartNumber ? frame.hasNumber : frame.hasCount) = true;
            (tag == kTagPartNumber ? frame.part : frame.count) = ReadLe32(value);
        }
    }
    if (index < 3 && frame.fault.empty())
        frame.fault = "only " + std::to_string(index) + " of the three TLVs";
}

FrameReader::Got FrameReader::next(Frame& frame, std::string& junk, std::string& why)
{
    frame = Frame();
    if (buf_.empty())
        return Got::Nothing;
    auto takeJunk = [&](size_t count, const std::string& reason) {
        junk = buf_.substr(0, count);
        buf_.erase(0, count);
        why = reason;
        return Got::Junk;
    };
    if (At(buf_, 0) != 0x3F || (buf_.size() >= 2 && At(buf_, 1) != 0x6E)) {
        size_t header = buf_.find("\x3F\x6E", 1);
        if (header == std::string::npos)
            header = At(buf_, buf_.size() - 1) == 0x3F ? buf_.size() - 1 : buf_.size();
        return header == 0 ? Got::Nothing : takeJunk(header, "no frame header");
    }
    if (buf_.size() < 3)
        return Got::Nothing;
    const uint8_t first = At(buf_, 2);
    size_t headerSize = 3, length = first;
    if (first >= 0x80) {
        const size_t n = first & 0x7F;
        if (n == 0 || n > 4)
            return takeJunk(3, "a length field starting " + Hex(buf_.substr(2, 1)));
        if (buf_.size() < 3 + n)
            return Got::Nothing;
        length = 0;
        for (size_t k = 0; k < n; ++k)
            length = (length << 8) | At(buf_, 3 + k);
        headerSize = 3 + n;
    }
    if (length == 0)
        return takeJunk(headerSize, "a frame of no content");
    if (length > kMaxContent)
        return takeJunk(headerSize, "a frame declaring " + std::to_string(length) + " bytes");
    if (buf_.size() - headerSize < length)
        return Got::Nothing;
    frame.bytes = buf_.substr(0, headerSize + length);
    buf_.erase(0, headerSize + length);
    ParseContent(frame.bytes.substr(headerSize), frame);
    return Got::Frame;
}

bool ParseFrame(const std::string& bytes, Frame& frame)
{
    FrameReader reader;
    reader.feed(bytes.data(), bytes.size());
    std::string junk, why;
    return reader.next(frame, junk, why) == FrameReader::Got::Frame && reader.pending().empty();
}

std::string Base64Encode(const std::string& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = static_cast<uint32_t>(At(bytes, i)) << 16;
        if (n > 1)
            group |= static_cast<uint32_t>(At(bytes, i + 1)) << 8;
        if (n > 2)
            group |= At(bytes, i + 2);
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

std::string Base64Decode(const std::string& text)
{
    std::string out;
    uint32_t group = 0;
    int have = 0;
    for (char c : text) {
        const int v = Sextet(c);
        if (v < 0)
            break;
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++have == 4) {
            out += static_cast<char>((group >> 16) & 0xFF);
            out += static_cast<char>((group >> 8) & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
            have = 0;
        }
    }
    if (have == 2) {
        out += static_cast<char>((group >> 4) & 0xFF);
    } else if (have == 3) {
        out += static_cast<char>((group >> 10) & 0xFF);
        out += static_cast<char>((group >> 2) & 0xFF);
    }
    return out;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        out += digits[(static_cast<uint8_t>(c) >> 4) & 0xF];
        out += digits[static_cast<uint8_t>(c) & 0xF];
    }
    return out;
}

bool Unhex(const std::string& hex, std::string& bytes)
{
    auto nibble = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (hex.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

} // namespace briselsim
