// Scales: the facade over the attached scale. Not built yet: the search for
// a scale logs one line and answers that none is attached; the kind code
// stays 0 (no known kind).
#pragma once
#include <cstdint>
#include <string>

class Scales {
public:
    Scales() = default;
    virtual ~Scales() = default;
    Scales(const Scales&) = delete;
    Scales& operator=(const Scales&) = delete;

    // Finds the scale and opens its protocol: false while not built.
    virtual bool isConnected();
    virtual bool setZero();
    std::string getErrMsg() const { return errMsg; }
    uint8_t getErrCode() const { return errCode; }

    uint8_t scaleKind = 0;  // 1 POS2 protocol, 2 Massa-K protocol, 0 none found

private:
    std::string errMsg;
    uint8_t errCode = 0;
};
