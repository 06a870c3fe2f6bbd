// The part both scale protocols share: the port, the packet built from its
// parts (header, length, command, data, checksum), one exchange and the
// readers of integers and texts out of the answer. Each protocol fills in the
// format, the checksum, the port settings and the commands; the port is open
// only during one command.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ScaleProtocolInterface {
public:
    struct WeightParam {
        int64_t weight = 0;   // grams, after the protocol's conversion
        int8_t division = 0;  // the scale's division code as sent
        bool stable = true;
        bool net = false;
        bool zero = false;
        int64_t tare = 0;     // as the scale sends it
        void view() const;
    };
    struct ScaleParam {
        std::string pMax, pMin, pE, pT;
        bool fix = true;
        std::string calcode, poVer, poSumm;
        int32_t precision = -1;  // decimal places of the weight (POS2 only)
        int32_t unused[6] = {-1, -1, -1, -1, -1, -1};
    };
    struct ScaleErr {
        uint16_t code = 0;
        std::string message;
        std::vector<std::string> lines;
    };
    using ID_NAME = std::pair<int, std::string>;
    using DATA = std::unique_ptr<uint8_t[]>;

    // Exchange failures; below 256 the code is the scale's own.
    enum ERR_CODE : uint16_t {
        ERR_CMD_CREATE = 257,
        ERR_DATA_CREATE,
        ERR_HEADER,
        ERR_PACKET_CREATE,
        ERR_OPEN_PORT,
        ERR_WRITE_PACKET,
        ERR_READ_ANSWER,
        ERR_WEIGHT_TARE,
        ERR_CLOSE_PORT,
    };
    static constexpr uint32_t ANSWER_TIMEOUT_MS = 2000;

    explicit ScaleProtocolInterface(const std::string& port);
    virtual ~ScaleProtocolInterface() = default;
    ScaleProtocolInterface(const ScaleProtocolInterface&) = delete;
    ScaleProtocolInterface& operator=(const ScaleProtocolInterface&) = delete;

    virtual bool cmdGetWeight(WeightParam& weight) = 0;
    virtual bool cmdSetTare(int32_t tare) = 0;
    virtual bool cmdSetZero() = 0;
    virtual bool cmdGetScaleParam() = 0;
    virtual bool cmdGetName(ID_NAME& idName) = 0;
    virtual bool cmdGetCalCode(int& code) = 0;
    virtual int WriteInScale(int descriptor, const uint8_t* bytes, unsigned count);
    virtual bool openPort() = 0;
    virtual bool closePort() = 0;
    virtual bool setScaleErr() = 0;
    virtual bool dataCreate(DATA data, uint8_t size) = 0;
    virtual bool crcPacketCreate() = 0;
    virtual bool writeCmd();
    virtual bool readAnswer();
    virtual bool makeHeader() = 0;
    virtual bool makeDataLen(uint8_t length) = 0;
    virtual bool makeCmd(uint8_t command) = 0;

    void setPacketFormat();
    bool packetCreate();
    template <typename T>
    bool parseIntegerValue(T& value, uint8_t position, uint8_t size);
    std::string parseTextValue(uint8_t& position);
    // "Нет связи", "со взвешивающим", "модулем" in CP866.
    static std::vector<std::string> noConnectionLines();
    std::string getVersion() const { return version; }
    ScaleErr getScaleErr() const { return scaleErr; }
    ScaleParam getScaleParam() const { return scaleParam; }
    // The answer as the last exchange left it (for the parsers' tests).
    void setAnswer(const uint8_t* bytes, size_t count);

protected:
    // The whole frame's size once `count` bytes of it are in, 0 while that
    // cannot be told yet; a frame the protocol cannot read ends at once.
    virtual size_t frameSize(const uint8_t* bytes, size_t count) const = 0;
    // Raw 8-bit settings at `speed`, applied at once; false when refused.
    bool setRawPort(unsigned speed);
    // Raises DTR and RTS on the open port; false (logged) when that fails.
    bool raiseModemLines(const char* where);
    void setError(uint16_t code, const std::string& message, const char* where);

    std::string version;
    std::string portName;
    int fd = -1;
    ScaleErr scaleErr;
    uint8_t dataLen = 0, packetLen = 0, answerLen = 0, headerLen = 0, cmdLen = 0, lenFieldLen = 0, crcLen = 0;
    std::unique_ptr<uint8_t[]> header, cmd, lenField, data, crc, packet, answer;
    const uint8_t answerSize = 255;
    ScaleParam scaleParam;
};

extern template bool ScaleProtocolInterface::parseIntegerValue<bool>(bool&, uint8_t, uint8_t);
extern template bool ScaleProtocolInterface::parseIntegerValue<int8_t>(int8_t&, uint8_t, uint8_t);
extern template bool ScaleProtocolInterface::parseIntegerValue<uint8_t>(uint8_t&, uint8_t, uint8_t);
extern template bool ScaleProtocolInterface::parseIntegerValue<int32_t>(int32_t&, uint8_t, uint8_t);
extern template bool ScaleProtocolInterface::parseIntegerValue<int64_t>(int64_t&, uint8_t, uint8_t);
