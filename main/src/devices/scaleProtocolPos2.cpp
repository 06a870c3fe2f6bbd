// The POS2 protocol: each command opens and locks the node, writes one frame,
// reads one answer and closes it again.
#include "scaleProtocolPos2.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

// Talks to a scale in frames of a start byte, a one-byte length, the command, the data and an XOR
// checksum. The command method builds and exchanges such a frame, and leaves the answer in the
// object's buffer, where weightParse, scaleParamParse and setScaleErr read it at fixed offsets.
// The precision from cmdGetScaleParam stays in scaleParam and is what convertToGrams scales by, so
// the parameters have to be fetched before a weight. The part lengths set in the constructor are
// what the frame builders check and calculate with.
ScaleProtocolPos2::ScaleProtocolPos2(const std::string& port) : ScaleProtocolInterface(port)
{
    headerLen = 1;
    lenFieldLen = 1;
    cmdLen = 1;
    crcLen = 1;
    setPacketFormat();
}

ScaleProtocolPos2::~ScaleProtocolPos2() = default;

namespace {
// Replaces a one-byte part of the frame by a new buffer holding `value`.
bool onePart(std::unique_ptr<uint8_t[]>& part, uint8_t size, uint8_t value, const char* where)
{
    // With size 0 there would be no element for the write to part[0] below.
    if (size == 0) {
        logERR_c(0, "%s Failed!", where);
        return false;
    }
    part.reset(new uint8_t[size]());
    part[0] = value;
    return true;
}
}  // namespace

bool ScaleProtocolPos2::makeHeader() { return onePart(header, headerLen, STX, __PRETTY_FUNCTION__); }
bool ScaleProtocolPos2::makeCmd(uint8_t command) { return onePart(cmd, cmdLen, command, __PRETTY_FUNCTION__); }
bool ScaleProtocolPos2::makeDataLen(uint8_t length) { return onePart(lenField, lenFieldLen, length, __PRETTY_FUNCTION__); }

bool ScaleProtocolPos2::dataCreate(DATA bytes, uint8_t size)
{
    // Empty data is refused: the commands here carry at least one zero byte.
    if (!bytes || size == 0) {
        logERR_c(0, "%s Empty data", __PRETTY_FUNCTION__);
        return false;
    }
    data = std::move(bytes);
    dataLen = size;
    // The length counts the command as well: four data bytes give 5. The sum is cut to eight bits,
    // so size may be at most 254.
    if (!makeDataLen(static_cast<uint8_t>(size + cmdLen))) {
        logERR_c(0, "%s Make data len failed!", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

bool ScaleProtocolPos2::crcPacketCreate()
{
    if (crcLen != 1 || !crc || !packet) {
        logERR_c(0, "%s Wrong CRC format!", __PRETTY_FUNCTION__);
        return false;
    }
    uint8_t x = 0;
    // Covers the bytes from the length up to the last data byte; the start byte and the checksum's
    // own place stay out. Length 02, command 10 and data 00 in hex give 0x12.
    for (unsigned i = 1; i + crcLen < packetLen; ++i)
        x ^= packet[i];
    crc[0] = x;
    logDBG_c(0, "%s CRC : 0x%02x \tSuccess", __PRETTY_FUNCTION__, x);
    return true;
}

// An answer may lead with the acknowledge byte; then STX, the length n, n
// bytes and the checksum.
size_t ScaleProtocolPos2::frameSize(const uint8_t* bytes, size_t count) const
{
    // The optional leading byte shifts all that follows by one: ACK, STX and a length of 5 give 1
    // + 2 + 5 + 1 = 9 bytes. A result of 0 means that the length is not known yet, as with a lone
    // ACK.
    const size_t start = (count > 0 && bytes[0] == ACK) ? 1 : 0;
    if (count <= start)
        return 0;
    if (bytes[start] != STX)
        return count;  // not a frame: judged as it came
    if (count < start + 2)
        return 0;
    return start + 2 + bytes[start + 1] + 1;
}

bool ScaleProtocolPos2::openPort()
{
    // O_NONBLOCK keeps open from waiting for the carrier signal of the line.
    fd = ::open(portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        logERR_c(0, "%s Unable to open comport!", __PRETTY_FUNCTION__);
        return false;
    }
    // Taken outside the lambda, where the macro would name the lambda's own call operator instead
    // of this method.
    const char* where = __PRETTY_FUNCTION__;
    auto fail = [this, where](const char* message) {
        logERR_c(0, "%s %s", where, message);
        ::close(fd);
        fd = -1;
        return false;
    };
    // LOCK_NB makes a lock held elsewhere fail at once instead of waiting. The lock is advisory:
    // it holds off programs that ask for it as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return fail("Another process has locked the comport!");
    if (!setRawPort(B9600))
        return fail("Unable to adjust port settings!");
    if (!raiseModemLines(where)) {
        ::close(fd);
        fd = -1;
        return false;
    }
    logDBG_c(0, "%s \t\t\tSuccess", __PRETTY_FUNCTION__);
    return true;
}

bool ScaleProtocolPos2::closePort()
{
    if (fd < 0)
        return false;
    ::flock(fd, LOCK_UN);
    if (::close(fd) != 0) {
        logERR_c(0, "%s Failed!", __PRETTY_FUNCTION__);
        return false;
    }
    fd = -1;
    return true;
}

bool ScaleProtocolPos2::command(uint8_t code, uint8_t zeros)
{
    if (!openPort()) {
        setError(ERR_OPEN_PORT, "Error open port", __PRETTY_FUNCTION__);
        return false;
    }
    const char* where = __PRETTY_FUNCTION__;
    // Common way out for the steps after the open: it records the error and closes the port, which
    // also gives up the lock.
    auto fail = [this, where](uint16_t error, const char* message) {
        setError(error, message, where);
        closePort();
        return false;
    };
    if (!makeHeader())
        return fail(ERR_HEADER, "Make header failed");
    if (!makeCmd(code))
        return fail(ERR_CMD_CREATE, "Error cmd create");
    // The parentheses clear the buffer, so the payload is made of zeros and the caller chooses
    // just their number.
    DATA bytes(new uint8_t[zeros]());
    if (!dataCreate(std::move(bytes), zeros))
        return fail(ERR_DATA_CREATE, "Error data create");
    if (!packetCreate())
        return fail(ERR_PACKET_CREATE, "Error packet create");
    if (!writeCmd())
        return fail(ERR_WRITE_PACKET, "Error write packet");
    // Gives the scale 100 ms after the request before reading starts.
    Platform_SleepTicks(Platform_MsToTicks(100));
    if (!readAnswer())
        return fail(ERR_READ_ANSWER, "Error read answer");
    if (!closePort()) {
        setError(ERR_CLOSE_PORT, "Error close port", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

bool ScaleProtocolPos2::cmdGetScaleParam()
{
    if (!command(CMD_GET_CHANNEL_PARAM, 1))
        return false;
    // The error byte is checked first: an answer with a code other than 0 leaves the stored
    // precision as it was.
    if (!setScaleErr()) {
        logERR_c(0, "%s Set scale error failed!", __PRETTY_FUNCTION__);
        return false;
    }
    if (!scaleParamParse()) {
        logERR_c(0, "%s Scale param parse failed!", __PRETTY_FUNCTION__);
        return false;
    }
    logDBG_c(0, "%s \t\t\tSuccess", __PRETTY_FUNCTION__);
    return true;
}

bool ScaleProtocolPos2::cmdGetWeight(WeightParam& weight)
{
    if (!command(CMD_GET_WEIGHT, 4))
        return false;
    // The weight is filled before the error byte is looked at. The caller must go by the result,
    // since weight can hold numbers even when this returns false.
    if (!weightParse(weight)) {
        logERR_c(0, "%s Weight parse failed!", __PRETTY_FUNCTION__);
        return false;
    }
    if (!setScaleErr()) {
        logERR_c(0, "%s Set scale error failed!", __PRETTY_FUNCTION__);
        return false;
    }
    logDBG_c(0, "%s \t\t\tSuccess", __PRETTY_FUNCTION__);
    return true;
}

bool ScaleProtocolPos2::cmdSetZero() { return true; }
bool ScaleProtocolPos2::cmdSetTare(int32_t) { return false; }
bool ScaleProtocolPos2::cmdGetName(ID_NAME&) { return false; }
bool ScaleProtocolPos2::cmdGetCalCode(int&) { return false; }

bool ScaleProtocolPos2::scaleParamParse()
{
    scaleParam = ScaleParam();
    if (!answer || answerLen <= 8) {
        logERR_c(0, "%s Failed!", __PRETTY_FUNCTION__);
        return false;
    }
    // The byte counts down from 256: 253 gives precision 3. A byte of 0 gives 256, which
    // convertToGrams treats as unknown.
    scaleParam.precision = 256 - answer[8];
    logDBG_c(0, "%s Precision\t:\t%d", __PRETTY_FUNCTION__, scaleParam.precision);
    return true;
}

// Brings the raw number to three decimals: with precision 3 a raw 1500 stays, with 4 a raw 15000
// becomes 1500 and any rest is dropped, with 2 a raw 150 becomes 1500.
int32_t ScaleProtocolPos2::convertToGrams(int32_t weight)
{
    switch (scaleParam.precision) {
    case 3:
        return weight;
    case 4:
        return weight / 10;
    case 2:
        // A weight field beyond a tenth of the range cannot be a scale's: held
        // at the limit instead of overflowing.
        return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(int64_t{weight} * 10, INT32_MAX), INT32_MIN));
    default:
        logERR_c(0, "%s Unknown precision!", __PRETTY_FUNCTION__);
        return weight;
    }
}

bool ScaleProtocolPos2::weightParse(WeightParam& weight)
{
    weight = WeightParam();
    int32_t raw = 0;
    // The weight takes bytes 7 to 10, hence eleven bytes; the tare at 11 and 12 is checked
    // separately below.
    if (!answer || answerLen < 11 || !parseIntegerValue(raw, 7, 4)) {
        logERR_c(0, "%s Failed!", __PRETTY_FUNCTION__);
        return false;
    }
    weight.weight = convertToGrams(raw);
    if (answerLen < 13) {
        setError(ERR_WEIGHT_TARE, "Weight tare parse failed", __PRETTY_FUNCTION__);
        return false;
    }
    // Low byte first: E8 03 gives 1000.
    uint16_t tare = static_cast<uint16_t>(answer[11] | (answer[12] << 8));
    weight.tare = tare;
    return true;
}

// True stands for code 0 alone. Any other code is kept in scaleErr.code with the general text, and
// the command fails.
bool ScaleProtocolPos2::setScaleErr()
{
    scaleErr.code = 0;
    scaleErr.message = CP866_TEXT("Неизвестная ошибка");
    if (!answer || answerLen < 5) {
        logERR_c(0, "%s Failed!", __PRETTY_FUNCTION__);
        return false;
    }
    scaleErr.code = answer[4];
    if (scaleErr.code == 0) {
        scaleErr.message = CP866_TEXT("Команда выполнена успешно");
        return true;
    }
    logERR_c(0, "%s Unknown error code!", __PRETTY_FUNCTION__);
    return false;
}
