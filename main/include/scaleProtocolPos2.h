// The POS2 scale protocol (9600 baud): frames 02, a length byte, the command
// with its data and an XOR checksum. Only the weight channel's precision and
// the weight with its tare are read; the node is locked while it is used.
#pragma once
#include "scaleProtocol.h"

class ScaleProtocolPos2 : public ScaleProtocolInterface {
public:
    enum CMD_POS2 : uint8_t { CMD_GET_CHANNEL_PARAM = 0xE8, CMD_GET_WEIGHT = 0x3A };
    static constexpr uint8_t STX = 0x02;
    static constexpr uint8_t ACK = 0x06;

    explicit ScaleProtocolPos2(const std::string& port);
    ~ScaleProtocolPos2() override;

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

    bool scaleParamParse();
    bool weightParse(WeightParam& weight);
    int32_t convertToGrams(int32_t weight);

protected:
    size_t frameSize(const uint8_t* bytes, size_t count) const override;

private:
    bool command(uint8_t code, uint8_t zeros);
};
