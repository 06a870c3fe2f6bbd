// The Massa-K protocol: one exchange per command on a port opened for it.
#include "scaleProtocolMassak.h"

#include "EncodeConvertor.h"
#include "logstore/logstore.h"

#include <boost/regex.hpp>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// Builds one request frame per command and turns the scale's answer into a weight, a name,
// parameters or an error text. The cmd methods pass through cmdWrapper, which fills the frame
// parts kept in the object, opens the port, writes, reads and closes; parsing starts after that,
// on the shared answer buffer. The parse methods check header and answer code first, and when the
// code is not the expected one setScaleErr reads the same buffer again to fill scaleErr. A frame
// is three header bytes, a two-byte length with the low byte first, the command, the data and a
// two-byte checksum.
const uint8_t ScaleProtocolMassak::headerBytes[3] = {0xF8, 0x55, 0xCE};

namespace {
struct ErrorText {
    uint8_t code;
    const char* message;
    std::vector<const char*> lines;
};

// The table is a function-local static: it is built on the first call and later calls get a
// reference to the same object. Each entry holds its text twice, in one piece and split into short
// rows.
const std::vector<ErrorText>& errorTexts()
{
    static const std::vector<ErrorText> table = {
        {0x08, "Ошибка передачи массы: превышение НПВ", {"Ошибка", "передачи массы:", "превышение НПВ"}},
        {0x09, "Ошибка передачи массы: весы не в режиме взвешивания",
         {"Ошибка передачи", "массы: весы", "не в режиме", "взвешивания"}},
        {0x0A, "Ошибка входных данных", {"Ошибка", "входных", "данных"}},
        {0x0B, "Ошибка сохранения данных", {"Ошибка", "сохранения", "данных"}},
        {0x10, "Интерфейс Wi-Fi не поддерживается", {"Интерфейс", "Wi-Fi", "не поддерживается"}},
        {0x11, "Интерфейс Ethernet не поддерживается", {"Интерфейс", "Ethernet", "не поддерживается"}},
        {0x15, "Установка >0< невозможна из-за наличия нагрузки на платформе",
         {"Установка >0<", "невозможна из-за", "наличия нагрузки", "на платформе"}},
        {0x17, "Нет связи со взвешивающим модулем", {"Нет связи", "со взвешивающим", "модулем"}},
        {0xF0, "Неизвестная ошибка", {"", "Неизвестная", "ошибка"}},
    };
    return table;
}

// Clears the rows before filling them, so rows of an earlier error do not stay behind. The code
// field is left to the caller.
void setText(ScaleProtocolInterface::ScaleErr& err, const char* message, const std::vector<const char*>& lines)
{
    err.message = toCp866(message);
    err.lines.clear();
    for (const char* line : lines)
        err.lines.push_back(toCp866(line));
}

}  // namespace

// The part lengths are set first because makeHeader refuses a header length other than 3. The
// header is filled once here, and cmdWrapper does not write it again for later commands.
ScaleProtocolMassak::ScaleProtocolMassak(const std::string& port) : ScaleProtocolInterface(port)
{
    version = "MK 100.2";
    headerLen = 3;
    lenFieldLen = 2;
    cmdLen = 1;
    crcLen = 2;
    setPacketFormat();
    makeHeader();
}

ScaleProtocolMassak::~ScaleProtocolMassak() = default;

bool ScaleProtocolMassak::makeHeader()
{
    if (!header || headerLen != 3)
        return false;
    std::copy_n(headerBytes, 3, header.get());
    return true;
}

bool ScaleProtocolMassak::makeDataLen(uint8_t length)
{
    if (!lenField || lenFieldLen != 2)
        return false;
    // The low byte goes first. The length arrives as one byte, so the high byte is 0: a command
    // with four data bytes gives 05 00.
    lenField[0] = length;
    lenField[1] = 0;
    return true;
}

bool ScaleProtocolMassak::makeCmd(uint8_t command)
{
    if (!cmd || cmdLen != 1)
        return false;
    cmd[0] = command;
    return true;
}

// Takes ownership of the bytes. Null or zero size is no error here: the frame then carries the
// command alone, with a length of 1.
bool ScaleProtocolMassak::dataCreate(DATA bytes, uint8_t size)
{
    // The old data goes first. Otherwise a weight request sent after a tare request would still
    // carry the four tare bytes.
    data.reset();
    dataLen = 0;
    if (bytes && size) {
        data = std::move(bytes);
        dataLen = size;
    }
    // The length counts command and data, not header, length field or checksum. The sum is cut to
    // eight bits, so the data may be at most 254 bytes; the commands here send 0 or 4.
    if (!makeDataLen(static_cast<uint8_t>(dataLen + cmdLen))) {
        logERR_c(0, "%s Error make DataLen", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

// A bitwise checksum with the polynomial 0x1021, starting from 0. In each round the high byte of
// the running value is reduced through eight shifts, the low byte moves up and the new byte enters
// below it. The first two bytes therefore pass unchanged: 01 02 gives 0x0102, and a third byte 00
// gives 0x1021 ^ 0x0200 = 0x1221.
uint16_t ScaleProtocolMassak::crc16(const uint8_t* bytes, size_t count)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        uint16_t a = crc & 0xFF00;
        uint16_t acc = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if ((a ^ acc) & 0x8000)
                acc = static_cast<uint16_t>((acc << 1) ^ 0x1021);
            else
                acc = static_cast<uint16_t>(acc << 1);
            a = static_cast<uint16_t>(a << 1);
        }
        crc = static_cast<uint16_t>(acc ^ ((crc << 8) | bytes[i]));
    }
    return crc;
}

bool ScaleProtocolMassak::crcPacketCreate()
{
    if (!crc || crcLen != 2 || !packet)
        return false;
    // The sum starts behind header and length and covers command and data, so these must already
    // be in the packet when this runs. For a command without data the sum equals the command byte
    // itself.
    const uint16_t value = crc16(packet.get() + headerLen + lenFieldLen, cmdLen + dataLen);
    crc[0] = static_cast<uint8_t>(value & 0xFF);
    crc[1] = static_cast<uint8_t>(value >> 8);
    return true;
}

// Works out the total length of the incoming frame from the bytes received so far; 0 means that
// the length field is not complete yet. With F8 55 CE 05 00 the result is 3 + 2 + 5 + 2 = 12.
size_t ScaleProtocolMassak::frameSize(const uint8_t* bytes, size_t count) const
{
    for (size_t i = 0; i < count && i < 3; ++i)
        if (bytes[i] != headerBytes[i])
            return count;  // not a frame of ours: judged as it came
    if (count < 5)
        return 0;
    return 3 + 2 + (bytes[3] | (static_cast<size_t>(bytes[4]) << 8)) + 2;
}

bool ScaleProtocolMassak::openPort()
{
    // An open descriptor is not replaced: overwriting fd would lose the first one, with nothing
    // left to close it.
    if (fd >= 0) {
        logERR_c(0, "%s : scale port ulready open", __PRETTY_FUNCTION__);
        return false;
    }
    // O_NOCTTY keeps the device from becoming the controlling terminal of the process.
    fd = ::open(portName.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        logERR_c(0, "%s Unable to open port!", __PRETTY_FUNCTION__);
        return false;
    }
    if (!setRawPort(B4800)) {
        logERR_c(0, "%s Unable to adjust port settings!", __PRETTY_FUNCTION__);
        ::close(fd);
        // A value of 0 or more in fd means "open" to this class. Without the reset the next
        // openPort would refuse, although the descriptor is already closed.
        fd = -1;
        return false;
    }
    if (!raiseModemLines(__PRETTY_FUNCTION__)) {
        ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

// Descriptor 0 is a port like any other.
bool ScaleProtocolMassak::closePort()
{
    if (fd < 0)
        return false;
    if (::close(fd) != 0) {
        logERR_c(0, "%s ERROR : %s", __PRETTY_FUNCTION__, std::strerror(errno));
        return false;
    }
    fd = -1;
    return true;
}

// The order follows the data: command and length must be set before packetCreate joins the parts,
// and the port is opened once the frame is ready. True means that an answer was read and the port
// closed again; it says nothing about the answer's content, which the callers have to check.
bool ScaleProtocolMassak::cmdWrapper(uint8_t code, DATA bytes, uint8_t size)
{
    if (!makeCmd(code)) {
        setError(ERR_CMD_CREATE, "Error cmd create", __PRETTY_FUNCTION__);
        return false;
    }
    if (!dataCreate(std::move(bytes), size)) {
        setError(ERR_DATA_CREATE, "Error data create", __PRETTY_FUNCTION__);
        return false;
    }
    if (!packetCreate()) {
        setError(ERR_PACKET_CREATE, "Error packet create", __PRETTY_FUNCTION__);
        return false;
    }
    if (!openPort()) {
        setError(ERR_OPEN_PORT, "Error open port", __PRETTY_FUNCTION__);
        return false;
    }
    if (!writeCmd()) {
        setError(ERR_WRITE_PACKET, "Error write packet", __PRETTY_FUNCTION__);
        // The port is closed on this path too, because the next command opens it anew and openPort
        // refuses a port still held.
        closePort();
        return false;
    }
    if (!readAnswer()) {
        setError(ERR_READ_ANSWER, "Error read answer", __PRETTY_FUNCTION__);
        closePort();
        return false;
    }
    if (!closePort()) {
        setError(ERR_CLOSE_PORT, "Error close port", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

bool ScaleProtocolMassak::isCorrectAnswerPacket()
{
    if (!answer)
        return false;
    // The header is compared when at least three bytes are there. A shorter answer passes this
    // check and is refused by the length test in answerParse.
    if (answerLen >= 3 && !std::equal(headerBytes, headerBytes + 3, answer.get())) {
        logERR_c(0, "%s Error parse packet", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

bool ScaleProtocolMassak::answerParse(uint8_t expected)
{
    if (!isCorrectAnswerPacket())
        return false;
    // The answer code sits at offset 5, behind three header and two length bytes, so six bytes are
    // the least that can be judged.
    if (answerLen < 6) {
        logERR_c(0, "%s Error", __PRETTY_FUNCTION__);
        return false;
    }
    if (answer[5] != expected) {
        logERR_c(0, "%s Error! Read answer contains error code! ", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

int64_t ScaleProtocolMassak::convertMassa(int32_t weight, int8_t division)
{
    switch (division) {
    case 0:
        return weight / 100;
    case 1:
        return weight;
    case 2:
        // Widened before the multiplication: a large 32-bit weight times 1000 would not fit into
        // 32 bits. With division 2 a raw 1234 becomes 12340, with division 4 it becomes 1234000.
        return static_cast<int64_t>(weight) * 10;
    case 3:
        return static_cast<int64_t>(weight) * 100;
    case 4:
        return static_cast<int64_t>(weight) * 1000;
    default:
        logERR_c(0, "%s Error division value!!!", __PRETTY_FUNCTION__);
        return weight;
    }
}

// Reads fixed offsets behind the answer code: the mass in bytes 6 to 9, then one byte each for
// division, stable, net and zero at 10 to 13, and the tare from 14. The target may be partly
// filled when this returns false.
bool ScaleProtocolMassak::weightParse(WeightParam& weight)
{
    if (!answerParse(CMD_ACK_MASSA))
        return false;
    int32_t massa = 0;
    if (!parseIntegerValue(massa, 6, 4)) {
        logERR_c(0, "%s Error parse massa!", __PRETTY_FUNCTION__);
        return false;
    }
    if (!parseIntegerValue(weight.division, 10, 1)) {
        logERR_c(0, "%s Error parse division!", __PRETTY_FUNCTION__);
        return false;
    }
    if (!parseIntegerValue(weight.stable, 11, 1)) {
        logERR_c(0, "%s Error parse stable!", __PRETTY_FUNCTION__);
        return false;
    }
    if (!parseIntegerValue(weight.net, 12, 1)) {
        logERR_c(0, "%s Error parse net!", __PRETTY_FUNCTION__);
        return false;
    }
    if (!parseIntegerValue(weight.zero, 13, 1)) {
        logERR_c(0, "%s Error parse zero!", __PRETTY_FUNCTION__);
        return false;
    }
    int64_t tare = 0;
    // The tare is the one field that may be missing: it then counts as 0 and the weight is still
    // accepted.
    if (!parseIntegerValue(tare, 14, 4)) {
        logWARN_c(0, "%s Error parse tare weight", __PRETTY_FUNCTION__);
        tare = 0;
    }
    weight.tare = tare;
    // The division has to be parsed before this point, since it picks the factor for the mass.
    weight.weight = convertMassa(massa, weight.division);
    weight.view();
    return true;
}

bool ScaleProtocolMassak::cmdGetWeight(WeightParam& weight)
{
    // Reset before anything can fail, so the caller does not mistake the previous reading for a
    // new one.
    weight = WeightParam();
    if (!cmdWrapper(CMD_GET_MASSA, nullptr, 0))
        return false;
    // Parsed into a copy: a refused answer leaves no half-read weight.
    WeightParam read;
    if (!weightParse(read)) {
        setScaleErr();
        logERR_c(0, "%s Error weight parse", __PRETTY_FUNCTION__);
        return false;
    }
    weight = read;
    return true;
}

bool ScaleProtocolMassak::cmdSetZero()
{
    if (!cmdWrapper(CMD_SET_ZERO, nullptr, 0))
        return false;
    if (!answerParse(CMD_ACK_SET)) {
        setScaleErr();
        logERR_c(0, "%s Error weight parse", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

bool ScaleProtocolMassak::cmdSetTare(int32_t tare)
{
    DATA bytes(new uint8_t[4]);
    // The tare goes out low byte first: 1000 is 0x3E8 and becomes E8 03 00 00. The shift works on
    // the unsigned value, so a negative tare is sent as its plain bit pattern.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(tare) >> (8 * i));
    if (!cmdWrapper(CMD_SET_TARE, std::move(bytes), 4))
        return false;
    if (!answerParse(CMD_ACK_SET_TARE)) {
        setScaleErr();
        logERR_c(0, "%s Error weight parse", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

bool ScaleProtocolMassak::cmdGetName(ID_NAME& idName)
{
    idName = ID_NAME();
    if (!cmdWrapper(CMD_GET_NAME, nullptr, 0))
        return false;
    int32_t id = 0;
    if (!answerParse(CMD_ACK_NAME)) {
        setScaleErr();
        logERR_c(0, "%s Error scales id and name parse!", __PRETTY_FUNCTION__);
        return false;
    }
    // The id takes bytes 6 to 9, hence at least ten bytes; the name starts right behind it.
    if (answerLen < 10 || !parseIntegerValue(id, 6, 4)) {
        logERR_c(0, "%s Error parse id of scales!", __PRETTY_FUNCTION__);
        return false;
    }
    uint8_t position = 10;
    idName.first = id;
    idName.second = parseTextValue(position);
    logDBG_c(0, "%s Scales id :\t\t%ld", __PRETTY_FUNCTION__, static_cast<long>(idName.first));
    logDBG_c(0, "%s Scales name :\t%s", __PRETTY_FUNCTION__, idName.second.c_str());
    return true;
}

bool ScaleProtocolMassak::cmdGetCalCode(int&) { return false; }

bool ScaleProtocolMassak::scaleParamParse()
{
    scaleParam = ScaleParam();
    if (!answerParse(CMD_ACK_SCALE_PAR))
        return false;
    uint8_t position = 6;
    std::string texts[8];
    // One position variable serves all eight reads, so their order here has to match the order of
    // the texts in the answer.
    for (std::string& text : texts)
        text = parseTextValue(position);
    try {
        // Compiled once: the parameter screen asks on every visit. The
        // integer part may have more digits than one ("Max 15.000kg").
        static const boost::regex patterns[6] = {
            boost::regex("^Max (\\d+.\\d.*)$", boost::regex::perl), boost::regex("^Min (\\d+.\\d.*)$", boost::regex::perl),
            boost::regex("^e=(\\d+.\\d.*)$", boost::regex::perl),   boost::regex("^T=(\\d.*)$", boost::regex::perl),
            boost::regex("^Fix=(\\d*)$", boost::regex::perl),      boost::regex("^Code=(\\d*)$", boost::regex::perl)};
        // The slots match the patterns by index. Slot 4 is the Fix flag, which has no text field:
        // the loop must leave through its continue before the null pointer would be used.
        std::string* fields[6] = {&scaleParam.pMax, &scaleParam.pMin, &scaleParam.pE,
                                  &scaleParam.pT,   nullptr,          &scaleParam.calcode};
        // "Max 15.000kg" leaves "15.000kg" in pMax. A text that does not fit its pattern is stored
        // whole, so an unusual format is still passed on.
        for (int i = 0; i < 6; ++i) {
            boost::smatch m;
            const bool matched = boost::regex_match(texts[i], m, patterns[i]);
            if (i == 4) {
                if (matched)
                    scaleParam.fix = m[1].str() != "0";
                continue;
            }
            *fields[i] = matched ? m[1].str() : texts[i];
        }
    } catch (const std::exception& e) {
        // An exception ends the pattern matching alone. The last two texts, which have no pattern,
        // are still stored below and the parse counts as successful.
        logERR_c(0, "%s Ops! %s", __PRETTY_FUNCTION__, e.what());
    } catch (...) {
        logERR_c(0, "%s Ops!", __PRETTY_FUNCTION__);
    }
    scaleParam.poVer = texts[6];
    scaleParam.poSumm = texts[7];
    return true;
}

bool ScaleProtocolMassak::cmdGetScaleParam()
{
    if (!cmdWrapper(CMD_GET_SCALE_PAR, nullptr, 0))
        return false;
    if (!scaleParamParse()) {
        setScaleErr();
        logERR_c(0, "%s Error scale param parse", __PRETTY_FUNCTION__);
        return false;
    }
    return true;
}

void ScaleProtocolMassak::parseErrorCode()
{
    // Needs at least seven bytes in the answer, which setScaleErr has checked before the call. A
    // code missing from the table keeps its number together with the general text set there.
    scaleErr.code = answer[6];
    for (const ErrorText& e : errorTexts()) {
        if (e.code == scaleErr.code) {
            setText(scaleErr, e.message, e.lines);
            return;
        }
    }
    logERR_c(0, "%s Unknown error code!", __PRETTY_FUNCTION__);
}

// True means that the answer was long enough to read, not that the scale reported success. The
// general text is set first and stays unless a more exact one is found.
bool ScaleProtocolMassak::setScaleErr()
{
    scaleErr.code = 0;
    scaleErr.message = CP866_TEXT("Неизвестная ошибка");
    scaleErr.lines.clear();
    // CMD_ERROR needs one byte more than the other codes, because the error number follows it at
    // offset 6.
    if (!answer || answerLen < 6 || (answer[5] == CMD_ERROR && answerLen < 7)) {
        logERR_c(0, "%s Empty answer!", __PRETTY_FUNCTION__);
        return false;
    }
    scaleErr.code = answer[5];
    if (answer[5] == CMD_ERROR) {
        parseErrorCode();
    } else if (answer[5] == CMD_NACK) {
        setText(scaleErr, "Неизвестная команда", {"", "Неизвестная", "команда"});
    } else if (answer[5] == CMD_NACK_TARE) {
        setText(scaleErr, "Невозможно установить тару", {"Невозможно", "установить", "тару"});
    } else {
        logDBG_c(0, "%s Answer OK! Error code empty!", __PRETTY_FUNCTION__);
        return true;
    }
    logERR_c(0, "%s  %s", __PRETTY_FUNCTION__, scaleErr.message.c_str());
    return true;
}
