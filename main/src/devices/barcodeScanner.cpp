// BarcodeScanner placeholders: one log line each, no scanner found. The
// EAN-13 check digit is real.
#include "barcodeScanner.h"

#include "logstore/logstore.h"
#include "not_built.h"

bool BarcodeScanner::ean13Gs1Clc(const std::string& code, uint8_t& checkDigit) const
{
    checkDigit = 0;
    if (code.size() < 12) {
        logERR_c(0, "%s\tInvalid size!", __PRETTY_FUNCTION__);
        return false;
    }
    // 8-bit sums, as the scanners' firmware counts: letters give their own digit.
    uint8_t odd = 0, even = 0;
    for (size_t i = 0; i < 12; ++i) {
        const uint8_t value = static_cast<uint8_t>(static_cast<uint8_t>(code[i]) - 48);
        if (i % 2 == 0)
            odd = static_cast<uint8_t>(odd + value);
        else
            even = static_cast<uint8_t>(even + value);
    }
    const unsigned total = static_cast<uint8_t>(3 * even) + odd;
    checkDigit = static_cast<uint8_t>((10 - total % 10) % 10);
    logDBG_c(0, "%s\tGS1_13\t:\t%d", __PRETTY_FUNCTION__, checkDigit);
    return true;
}

bool BarcodeScanner::isEan13(const std::string& code) const
{
    logDBG_c(0, "%s\tCode:\t%s", __PRETTY_FUNCTION__, code.c_str());
    if (code.size() != 13) {
        logERR_c(0, "%s\tInvalid size!", __PRETTY_FUNCTION__);
        return false;
    }
    uint8_t digit = 0;
    if (!ean13Gs1Clc(code.substr(0, 12), digit))
        return false;
    return digit == static_cast<uint8_t>(static_cast<uint8_t>(code[12]) - 48);
}

bool BarcodeScanner::identScan()
{
    // The scanner thread asks every second: one line says it all, a line a
    // second would keep the log store writing.
    if (!identScanLogged_.exchange(true))
        notBuilt("BarcodeScanner::identScan");
    return false;
}

std::string BarcodeScanner::readCodeString()
{
    notBuilt("BarcodeScanner::readCodeString");
    return {};
}

std::string BarcodeScanner::readCodeHID()
{
    notBuilt("BarcodeScanner::readCodeHID");
    return {};
}

bool BarcodeScanner::powerOnLomvikScanner()
{
    notBuilt("BarcodeScanner::powerOnLomvikScanner");
    return false;
}

bool BarcodeScanner::setParamLomvikScanner()
{
    notBuilt("BarcodeScanner::setParamLomvikScanner");
    return false;
}
