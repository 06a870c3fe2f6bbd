// Scales: the facade over the attached scale. It asks the node resolver which
// scale is plugged in, makes the protocol of its family on that node and
// forwards the menus' requests to it.
#pragma once
#include "scaleProtocol.h"

#include <cstdint>
#include <memory>
#include <string>

class Scales {
public:
    Scales() = default;
    virtual ~Scales() = default;
    Scales(const Scales&) = delete;
    Scales& operator=(const Scales&) = delete;

    // Finds the scale and makes its protocol; opens nothing. A missing node
    // keeps the protocol made before.
    virtual bool isConnected();
    virtual bool setZero();
    bool getName(ScaleProtocolInterface::ID_NAME& idName);
    // The parameters first: POS2 needs the precision for the grams.
    bool getWeight(ScaleProtocolInterface::WeightParam& weight);
    bool getScaleParam(ScaleProtocolInterface::ScaleParam& param);
    ScaleProtocolInterface::ScaleErr getScaleErr() const;
    bool setTare(int32_t tare);
    // The protocol in use, null before a scale was found.
    ScaleProtocolInterface* getProtocol() const { return protocol.get(); }

    bool getStable() const { return stable; }
    bool getTare() const { return tareSet; }
    bool getZero() const { return zeroSet; }
    int getCalCode() const { return calCode; }
    std::string getErrMsg() const { return errMsg; }
    uint8_t getErrCode() const { return errCode; }

    uint8_t scaleKind = 0;  // 1 POS2 protocol, 2 Massa-K protocol, 0 none found

private:
    std::unique_ptr<ScaleProtocolInterface> protocol;
    bool stable = false;
    bool tareSet = false;
    bool zeroSet = false;
    int calCode = -1;
    std::string errMsg;
    uint8_t errCode = 0;
};
