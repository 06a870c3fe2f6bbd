// The Massa-K scale protocol (4800 baud): frames F8 55 CE, a two-byte length,
// the command, its data and a CRC-CCITT of command and data.
#pragma once
#include "scaleProtocol.h"

// Supplies the Massa-K framing and commands to the exchange in the base class. The make and create
// overrides fill the base's part buffers, from which the packet is built, and the parsers work on
// its answer. Those buffers, the descriptor and the last error are single members, so one object
// can carry only one exchange at a time.
class ScaleProtocolMassak : public ScaleProtocolInterface {
public:
    enum CMD_MASSAK : uint8_t {
        CMD_GET_SCALE_PAR = 0x75,
        CMD_ACK_SCALE_PAR = 0x76,
        CMD_GET_MASSA = 0x23,
        CMD_ACK_MASSA = 0x24,
        CMD_SET_ZERO = 0x72,
        CMD_ACK_SET = 0x27,
        CMD_SET_TARE = 0xA3,
        CMD_ACK_SET_TARE = 0x12,
        CMD_NACK_TARE = 0x15,
        CMD_GET_NAME = 0x20,
        CMD_ACK_NAME = 0x21,
        CMD_ERROR = 0x28,
        CMD_NACK = 0xF0,
    };

    explicit ScaleProtocolMassak(const std::string& port);
    ~ScaleProtocolMassak() override;

    bool cmdGetWeight(WeightParam& weight) override;
    bool cmdSetTare(int32_t tare) override;
    bool cmdSetZero() override;
    bool cmdGetScaleParam() override;
    bool cmdGetName(ID_NAME& idName) override;
    bool cmdGetCalCode(int& code) override;
    bool openPort() override;
    bool closePort() override;
    bool setScaleErr() override;
    bool dataCreate(DATA data, uint8_t size) override;
    bool crcPacketCreate() override;
    bool makeHeader() override;
    bool makeDataLen(uint8_t length) override;
    bool makeCmd(uint8_t command) override;

    // Takes over the data buffer, so the caller's pointer is empty after the move; the array does
    // not carry its length, so size must match it.
    bool cmdWrapper(uint8_t code, DATA data, uint8_t size);
    bool answerParse(uint8_t expected);
    bool isCorrectAnswerPacket();
    bool weightParse(WeightParam& weight);
    bool scaleParamParse();
    void parseErrorCode();
    int64_t convertMassa(int32_t weight, int8_t division);
    // CRC-CCITT (1021) of the bytes, without the 16 appended zero bits.
    static uint16_t crc16(const uint8_t* bytes, size_t count);

protected:
    // Three header bytes and two length bytes come first, so with fewer than 5 bytes in, the size
    // cannot be told yet.
    size_t frameSize(const uint8_t* bytes, size_t count) const override;

private:
    static const uint8_t headerBytes[3];
};
