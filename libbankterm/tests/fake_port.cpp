/*
 * The fake port serves reads from a queue of bytes and records every write, while the helpers
 * build and take apart the frames that travel over it. The frames are put together byte by byte,
 * without Context, so the library's reader is tested against independently built input. Messages()
 * goes the other way and uses the library's own TLV code to split what was written.
 */
#include "fake_port.h"

#include "platform/ticks.h"

#include <cstdio>

void FakePort::open(const std::string& device, uint32_t, uint32_t timeoutMs)
{
    s_.device = device;
    s_.timeoutMs = timeoutMs;
    s_.open = true;
    ++s_.opens;
}

std::string FakePort::read(size_t count)
{
    ++s_.reads;
    if (count > s_.largestRead)
        s_.largestRead = count;
    std::string out;
    while (out.size() < count && !s_.input.empty()) {
        out += s_.input.front();
        s_.input.pop_front();
    }
    // Only a short read costs time, as only that one would have waited. A time-out of 0 counts as
    // 10 ms, so the ticks move on even then.
    if (out.size() < count && Platform_TicksManual())
        Platform_TicksAdvance(Platform_MsToTicks(s_.timeoutMs ? s_.timeoutMs : 10));
    return out;
}

size_t FakePort::write(const uint8_t* bytes, size_t count)
{
    s_.written.append(reinterpret_cast<const char*>(bytes), count);
    s_.writes.push_back(count);
    // The answer becomes readable with the first write and is cleared, so the later parts of a
    // split request do not queue it again.
    s_.input.insert(s_.input.end(), s_.answer.begin(), s_.answer.end());
    s_.answer.clear();
    return count;
}

namespace {

std::string Length(size_t n)
{
    byte_t b[8];
    const int k = bertlv::encodelen(n, b, sizeof b);
    return std::string(reinterpret_cast<char*>(b), static_cast<size_t>(k));
}

std::string Le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return s;
}

} // namespace

std::string Frame(const std::string& data, uint32_t number, uint32_t count)
{
    // The lengths are given explicitly because the tag 1F 84 00 ends in a NUL, at which a plain
    // literal would be cut. The 04 after the other two tags is the size of the Le32 value.
    const std::string content = std::string("\x1F\x84\x43\x04", 4) + Le32(number) + std::string("\x1F\x84\x44\x04", 4) +
                                Le32(count) + std::string("\x1F\x84\x00", 3) + Length(data.size()) + data;
    return std::string("\x3F\x6E") + Length(content.size()) + content;
}

std::string Frames(const std::string& message, size_t pack)
{
    // An empty message still makes one frame, and the part size below would be 0 and divide by
    // zero.
    if (message.empty())
        return Frame(message);
    const size_t part = pack == 0 || pack > message.size() ? message.size() : pack;
    // Rounds up: 10 bytes at 4 per part give 13 / 4 = 3 frames.
    const size_t count = (message.size() + part - 1) / part;
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += Frame(message.substr(i * part, part), static_cast<uint32_t>(i + 1), static_cast<uint32_t>(count));
    return out;
}

std::vector<std::string> Messages(const std::string& bytes, std::vector<size_t>* partSizes)
{
    std::vector<std::string> out;
    std::string joined;
    size_t at = 0;
    while (at < bytes.size()) {
        const auto* p = reinterpret_cast<const byte_t*>(bytes.data()) + at;
        const tlvtag_t frame = bertlv::calculate_tlv(p, bytes.size() - at);
        // An incomplete or foreign TLV ends the walk; the messages completed before it are still
        // returned.
        if (frame.none() || frame.tag != TAG_PACKAGE)
            break;
        Context c;
        c.setdata(frame.data(), frame.length);
        uint32_t number = 0, count = 0;
        c.get(TAG_PART_NUMBER, number);
        c.get(TAG_PART_COUNT, count);
        const std::string data = c.get(TAG_PART_DATA, std::string());
        if (partSizes)
            partSizes->push_back(data.size());
        joined += data;
        // The last part closes the message. Parts whose last one never comes are not returned.
        if (number >= count) {
            out.push_back(joined);
            joined.clear();
        }
        at += frame.total;
    }
    return out;
}

std::string Hex(const std::string& bytes)
{
    std::string out;
    char b[4];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X ", c);
        out += b;
    }
    // Drops the space after the last byte, which an empty input does not have.
    if (!out.empty())
        out.pop_back();
    return out;
}
