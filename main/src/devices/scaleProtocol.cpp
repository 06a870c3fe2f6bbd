// The scale protocols' shared exchange: packet assembly, writing, reading one
// answer frame, and the field readers over the answer.
#include "scaleProtocol.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Carries one command to a scale and its answer back over a serial port. setPacketFormat()
// allocates the parts once their lengths are set, packetCreate() joins them into `packet`, and
// writeCmd() sends it. readAnswer() then fills `answer` and answerLen, with frameSize() telling
// where the frame ends, and the parse methods read fields out of them. These steps report failure
// as false, so a caller has to stop at the first one that fails.
std::string bytesText(const uint8_t* bytes, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += std::to_string(bytes[i]) + " ";
    return text;
}
}  // namespace

std::vector<std::string> ScaleProtocolInterface::noConnectionLines()
{
    return {CP866_TEXT("Нет связи"), CP866_TEXT("со взвешивающим"), CP866_TEXT("модулем")};
}

void ScaleProtocolInterface::WeightParam::view() const
{
    logDBG_c(0, "%s Weight : %lld", __PRETTY_FUNCTION__, static_cast<long long>(weight));
    logDBG_c(0, "%s Division : %d", __PRETTY_FUNCTION__, division);
    logDBG_c(0, "%s Stable : %d", __PRETTY_FUNCTION__, stable);
    logDBG_c(0, "%s Net : %d", __PRETTY_FUNCTION__, net);
    logDBG_c(0, "%s Zero : %d", __PRETTY_FUNCTION__, zero);
    logDBG_c(0, "%s Tare : %lld", __PRETTY_FUNCTION__, static_cast<long long>(tare));
}

ScaleProtocolInterface::ScaleProtocolInterface(const std::string& port) : portName(port)
{
    // setError changes the code and the message but not these lines, so they stay as set here.
    scaleErr.lines = noConnectionLines();
}

// Raises DTR and RTS; a pseudo-terminal (the simulator's port) has no modem
// lines and is used as it is.
bool ScaleProtocolInterface::raiseModemLines(const char* where)
{
    int status = 0;
    if (::ioctl(fd, TIOCMGET, &status) != 0) {
        if (errno == ENOTTY || errno == EINVAL)
            return true;
        logERR_c(0, "%s Unable to to get port status!", where);
        return false;
    }
    // The two bits are added to the status just read, so the other modem lines keep their state.
    status |= TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMSET, &status) != 0) {
        logERR_c(0, "%s Unable to to set port status!", where);
        return false;
    }
    return true;
}
bool ScaleProtocolInterface::setRawPort(unsigned speed)
{
    // All zero means raw mode: no echo, no line editing, no output processing, no parity. With
    // VMIN and VTIME at 0 a read returns at once, so the waiting is left to poll() in readAnswer.
    // The speed must be a termios constant such as B9600, not a plain number.
    struct termios tio;
    std::memset(&tio, 0, sizeof tio);
    tio.c_iflag = IGNPAR;
    tio.c_cflag = CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::cfsetispeed(&tio, speed) == 0 && ::cfsetospeed(&tio, speed) == 0 && ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

void ScaleProtocolInterface::setPacketFormat()
{
    // Call this after the lengths are set. A length of 0 gives a null part, and packetCreate
    // refuses to build with any of these four null. The buffers start zeroed, so earlier contents
    // are lost.
    header.reset(headerLen ? new uint8_t[headerLen]() : nullptr);
    cmd.reset(cmdLen ? new uint8_t[cmdLen]() : nullptr);
    lenField.reset(lenFieldLen ? new uint8_t[lenFieldLen]() : nullptr);
    crc.reset(crcLen ? new uint8_t[crcLen]() : nullptr);
}

void ScaleProtocolInterface::setError(uint16_t code, const std::string& message, const char* where)
{
    scaleErr.code = code;
    scaleErr.message = message;
    logERR_c(0, "%s %s", where, message.c_str());
}

int ScaleProtocolInterface::WriteInScale(int descriptor, const uint8_t* bytes, unsigned count)
{
    return static_cast<int>(::write(descriptor, bytes, count));
}

bool ScaleProtocolInterface::packetCreate()
{
    if (!header || !cmd || !lenField || !crc)
        return false;
    packetLen = static_cast<uint8_t>(headerLen + lenFieldLen + cmdLen + dataLen + crcLen);
    if (packetLen == 0)
        return false;
    packet.reset(new uint8_t[packetLen]());
    uint8_t* p = packet.get();
    p = std::copy_n(header.get(), headerLen, p);
    p = std::copy_n(lenField.get(), lenFieldLen, p);
    p = std::copy_n(cmd.get(), cmdLen, p);
    if (data && dataLen)
        p = std::copy_n(data.get(), dataLen, p);
    // The other parts are already in `packet` here, ready to be summed, and the CRC goes in last
    // at p. With header 3, length field 2, command 1, no data and CRC 2, the packet is 8 bytes and
    // the CRC starts at index 6.
    if (!crcPacketCreate())
        return false;
    std::copy_n(crc.get(), crcLen, p);
    logDBG_c(0, "%s %s", " PACKET : ", bytesText(packet.get(), packetLen).c_str());
    return true;
}

bool ScaleProtocolInterface::writeCmd()
{
    if (fd < 0) {
        logERR_c(0, "%s port closed", __PRETTY_FUNCTION__);
        return false;
    }
    logDBG_c(0, "%s start", __PRETTY_FUNCTION__);
    for (uint8_t i = 0; i < packetLen; ++i)
        logDBG_c(0, "0x%02x", packet[i]);
    logDBG_c(0, "%s end", __PRETTY_FUNCTION__);
    // A short write counts as a failure; the rest is not sent.
    if (WriteInScale(fd, packet.get(), packetLen) != static_cast<int>(packetLen)) {
        logERR_c(0, "%s \t\t\tFailed!", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

// Read until the frame is whole by its own length, within the time-out of
// the tick source: a scale's answer may come in several USB packets.
bool ScaleProtocolInterface::readAnswer()
{
    if (fd < 0) {
        logERR_c(0, "%s port closed", __PRETTY_FUNCTION__);
        return false;
    }
    // The old answer is dropped before reading. If the read fails, answerLen stays 0 and
    // parseIntegerValue refuses to read any field from it.
    answer.reset(new uint8_t[answerSize]());
    answerLen = 0;
    const uint32_t deadline = Platform_Ticks() + Platform_MsToTicks(ANSWER_TIMEOUT_MS);
    size_t count = 0;
    for (;;) {
        // The signed difference survives a wrap of the tick counter: a deadline of 5 seen at
        // 0xFFFFFFFB still leaves 10 ticks. It is taken anew on each pass, so interrupted or empty
        // polls do not extend the time-out.
        const int32_t left = static_cast<int32_t>(deadline - Platform_Ticks());
        if (left <= 0) {
            logERR_c(0, "%s wait read timeout", __PRETTY_FUNCTION__);
            return false;
        }
        // Manual ticks move only by the test: short slices let it see them.
        const int sliceMs = Platform_TicksManual() ? 10 : std::min(left * 10, 100);
        pollfd p = {fd, POLLIN | POLLPRI, 0};
        const int rc = ::poll(&p, 1, sliceMs);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0) {
            logERR_c(0, "%s error poll !!!", __PRETTY_FUNCTION__);
            return false;
        }
        if (rc == 0)
            continue;
        // Woken without data, as on a hang-up or a port error: there is nothing to read.
        if ((p.revents & (POLLIN | POLLPRI)) == 0)
            return false;
        const ssize_t n = ::read(fd, answer.get() + count, answerSize - count);
        if (n <= 0) {
            logERR_c(0, "%s Error read packet", __PRETTY_FUNCTION__);
            return false;
        }
        count += static_cast<size_t>(n);
        // A size of 0 keeps the loop reading. For a frame of 8 bytes that comes as 5 and 3, the
        // first pass goes on and the second ends the loop.
        const size_t whole = frameSize(answer.get(), count);
        if (whole != 0 && count >= whole)
            break;
        // A frame larger than the buffer, or a full buffer without a whole frame, can't be
        // completed by reading on.
        if (whole > answerSize || count >= answerSize) {
            logERR_c(0, "%s Error read packet", __PRETTY_FUNCTION__);
            return false;
        }
    }
    answerLen = static_cast<uint8_t>(count);
    logDBG_c(0, "%s %s", " ANSWER : ", bytesText(answer.get(), answerLen).c_str());
    return true;
}

void ScaleProtocolInterface::setAnswer(const uint8_t* bytes, size_t count)
{
    // Puts given bytes in place of a read answer, cut to answerSize, so the parse methods work on
    // them in the same way.
    answer.reset(new uint8_t[answerSize]());
    answerLen = static_cast<uint8_t>(std::min<size_t>(count, answerSize));
    std::copy_n(bytes, answerLen, answer.get());
}

template <typename T>
bool ScaleProtocolInterface::parseIntegerValue(T& value, uint8_t position, uint8_t size)
{
    // The field must lie wholly within the bytes received; otherwise `value` is left untouched.
    if (!answer || static_cast<unsigned>(position) + size > answerLen || size > sizeof(uint64_t)) {
        logERR_c(0, "%s Failed!", __PRETTY_FUNCTION__);
        return false;
    }
    uint64_t raw = 0;
    for (uint8_t i = 0; i < size; ++i)
        raw |= static_cast<uint64_t>(answer[position + i]) << (8 * i);
    value = static_cast<T>(raw);
    return true;
}

// The template's body is in this source file, so other sources can link just the types listed
// here; a new field type needs its own line.
template bool ScaleProtocolInterface::parseIntegerValue<bool>(bool&, uint8_t, uint8_t);
template bool ScaleProtocolInterface::parseIntegerValue<int8_t>(int8_t&, uint8_t, uint8_t);
template bool ScaleProtocolInterface::parseIntegerValue<uint8_t>(uint8_t&, uint8_t, uint8_t);
template bool ScaleProtocolInterface::parseIntegerValue<int32_t>(int32_t&, uint8_t, uint8_t);
template bool ScaleProtocolInterface::parseIntegerValue<int64_t>(int64_t&, uint8_t, uint8_t);

std::string ScaleProtocolInterface::parseTextValue(uint8_t& position)
{
    if (!answer || position > answerLen) {
        logERR_c(0, "%s Failed!", __PRETTY_FUNCTION__);
        return std::string();
    }
    std::string text;
    // Stops at a CR, 13, or at the end of the answer. From position 0, "AB", CR, LF, "CD" gives
    // "AB" and moves position to 4; the next call gives "CD" and, with no CR found, leaves
    // position at 4. The cap at 255 keeps position from wrapping to 0 in its byte.
    unsigned i = position;
    while (i < answerLen && answer[i] != 13)
        text += static_cast<char>(answer[i++]);
    // Past the CR and its LF: the next call reads the next text.
    if (i < answerLen)
        position = static_cast<uint8_t>(std::min(i + 2, 255u));
    return text;
}
