/*
 * Outgoing messages are cut into numbered parts, and each part is written to the port as one
 * frame. On the way back a frame is taken off the line in small reads, first the header, then the
 * length, then exactly that much content, and the part data is joined until the announced count is
 * reached. A read that times out comes back short and ends the message with an empty result.
 * connect has to run first, because it opens the port and sets the part size that send uses.
 */
#include "terminal.h"

#include "CLogHelper.h"

#include <serial.h>

#include <vector>

namespace {

class SerialPort : public TerminalPort {
public:
    SerialPort() : port_("", 9600, serial::Timeout(0, 0, 0, 0, 0)) {}
    void open(const std::string& device, uint32_t baud, uint32_t timeoutMs) override
    {
        port_.setPort(device);
        port_.setBaudrate(baud);
        // Both multipliers are 0, so a read or write has the same total limit whatever its byte
        // count. The inter-byte limit is at its maximum, so a pause between two bytes does not end
        // a read early.
        serial::Timeout t(serial::Timeout::max(), timeoutMs, 0, timeoutMs, 0);
        port_.setTimeout(t);
        port_.open();
    }
    bool isOpen() override { return port_.isOpen(); }
    void close() override { port_.close(); }
    size_t available() override { return port_.available(); }
    std::string read(size_t count) override { return port_.read(count); }
    size_t write(const uint8_t* bytes, size_t count) override { return port_.write(bytes, count); }

private:
    serial::Serial port_;
};

// Falls back to 1 when the field is absent or not four bytes long, so a frame without part fields
// counts as part 1 of 1 and recieve() asks for no more.
uint32_t part_field(const Context& ctx, TAG_ENUM tag)
{
    uint32_t v = 1;
    if (ctx.getvaluelength(tag) == 4)
        ctx.get(tag, v);
    return v;
}

} // namespace

std::unique_ptr<TerminalPort> make_serial_port() { return std::make_unique<SerialPort>(); }

Terminal::Terminal() : port_(make_serial_port()) {}

Terminal::Terminal(std::unique_ptr<TerminalPort> port) : port_(std::move(port)) {}

int Terminal::connect(const std::string& device, int baud, int timeoutMs, int packSize)
{
    pack_size_ = packSize;
    port_->open(device, static_cast<uint32_t>(baud), static_cast<uint32_t>(timeoutMs));
    if (!port_->isOpen())
        return -1;
    CLOG(LOG_INFO, "Serial open:%s", device.c_str());
    // Bytes left over from an earlier exchange would otherwise be taken by read_header() as the
    // start of the next frame.
    const size_t waiting = port_->available();
    if (waiting > 0)
        port_->read(waiting);
    return 0;
}

int Terminal::disconnect()
{
    if (port_->isOpen())
        port_->close();
    return 0;
}

int Terminal::send(const std::string& message, bool logText)
{
    const size_t len = message.size();
    if (len == 0)
        return 0;
    size_t part = len;
    // The size passes through unsigned, so a negative value becomes huge (-1 gives 4294967295) and
    // leaves the message in one part, as 0 does.
    if (pack_size_ != 0 && static_cast<size_t>(static_cast<unsigned>(pack_size_)) < len)
        part = static_cast<size_t>(static_cast<unsigned>(pack_size_));
    // Rounds up: 10 bytes with a pack size of 4 give 2 + 1 = 3 parts, covering 0-4, 4-8 and 8-10.
    // The division is sound because part is at least 1 here.
    const size_t count = len / part + (len % part ? 1 : 0);
    const std::vector<byte_t> bytes(message.begin(), message.end());
    int sent = 0;
    for (size_t i = 1; i <= count; ++i) {
        const uint32_t number = static_cast<uint32_t>(i), total = static_cast<uint32_t>(count);
        const size_t from = (i - 1) * part, to = i * part < len ? i * part : len;
        Context content;
        content.setvalue(TAG_PART_NUMBER, reinterpret_cast<const byte_t*>(&number), 4);
        content.setvalue(TAG_PART_COUNT, reinterpret_cast<const byte_t*>(&total), 4);
        content.setvalue(TAG_PART_DATA, bytes.data() + from, to - from);
        Context frame;
        frame.set(TAG_PACKAGE, content);
        if (logText)
            frame.dump();
        const size_t written = port_->write(frame.bytes(), frame.getlength());
        // Counts whole frames with their tags and lengths, so the result is larger than the
        // message.
        sent += static_cast<int>(written);
        CLOG(LOG_DEBUG, "Send to terminal:%zu", written);
        if (logText)
            CLOG(LOG_DEBUG, "%s", message.c_str());
    }
    return sent;
}

int Terminal::read_header()
{
    const std::string h = port_->read(2);
    // The two bytes are consumed even when they do not match.
    if (h.size() != 2 || static_cast<byte_t>(h[0]) != 0x3F || static_cast<byte_t>(h[1]) != 0x6E)
        return 0;
    CLOG(LOG_DEBUG, "get header:%s", h.c_str());
    return 1;
}

size_t Terminal::read_length()
{
    const std::string b = port_->read(1);
    if (b.empty())
        return 0;
    const byte_t first = static_cast<byte_t>(b[0]);
    if (first < 0x80)
        return first;
    // More than four length bytes do not occur: no frame.
    const size_t n = first - 0x80u;
    if (n == 0 || n > 4)
        return 0;
    // For 82 01 2C, n is 2 and the result is 300. If the line times out here, decodelen gets the
    // smaller byte count and returns 0, which means no frame.
    const std::string rest = port_->read(n);
    byte_t field[5] = {first, 0, 0, 0, 0};
    for (size_t i = 0; i < rest.size() && i < 4; ++i)
        field[1 + i] = static_cast<byte_t>(rest[i]);
    return bertlv::decodelen(field, 1 + (rest.size() < 4 ? rest.size() : 4));
}

size_t Terminal::read_package(Context& ctx)
{
    if (!read_header())
        return 0;
    const size_t length = read_length();
    CLOG(LOG_DEBUG, "get len:%zu", length);
    // Checked before the read, since four length bytes could announce almost 4 GiB.
    if (length == 0 || length > FRAME_CONTENT_CAP)
        return 0;
    const std::string content = port_->read(length);
    ctx.setdata(reinterpret_cast<const byte_t*>(content.data()), content.size());
    return length;
}

std::string Terminal::recieve()
{
    Context frame;
    if (read_package(frame) == 0)
        return std::string();
    std::string text = frame.get(TAG_PART_DATA, std::string());
    uint32_t number = part_field(frame, TAG_PART_NUMBER);
    const uint32_t count = part_field(frame, TAG_PART_COUNT);
    if (count > PART_COUNT_CAP)
        return std::string();
    // Only the first frame's number and count steer the loop: 1 of 3 means two more frames, joined
    // as they arrive. One missing frame discards the text gathered so far.
    while (number < count) {
        Context next;
        if (read_package(next) == 0)
            return std::string();
        text += next.get(TAG_PART_DATA, std::string());
        ++number;
    }
    return text;
}

void Terminal::bt_wait() { port_->read(1); }
