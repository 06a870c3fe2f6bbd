// BarcodeScanner: the register's barcode scanner (USB serial, keyboard-like
// or built-in). Not built yet: finding and reading a scanner log one line
// and answer that none is there, so the scanner thread sees no scanner.
// The EAN-13 check is built: it touches no device and no member.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

class BarcodeScanner {
public:
    enum SCANNER_T : int32_t {
        SCANNER_OFF = 0,
        SCANNER_USB_SERIAL = 1,
        SCANNER_HID = 2,
        SCANNER_SERIAL = 3,
    };

    BarcodeScanner() = default;
    virtual ~BarcodeScanner() = default;
    BarcodeScanner(const BarcodeScanner&) = delete;
    BarcodeScanner& operator=(const BarcodeScanner&) = delete;

    // True when a scanner is in use: false while not built (said in the log
    // once per scanner, not on every search).
    virtual bool identScan();
    // One code, empty when nothing was read.
    virtual std::string readCodeString();
    virtual std::string readCodeHID();
    // The built-in scanner of the second model.
    virtual bool powerOnLomvikScanner();
    virtual bool setParamLomvikScanner();

    // The GS1 check digit of the first twelve characters (each taken as its
    // code minus '0'); false, and 0, for a code shorter than twelve.
    bool ean13Gs1Clc(const std::string& code, uint8_t& checkDigit) const;
    // Thirteen characters whose last is the check digit of the others.
    bool isEan13(const std::string& code) const;

    SCANNER_T scannerType = SCANNER_OFF;
    std::string hidPath = "/dev/input/event0";

private:
    std::atomic<bool> identScanLogged_{false};
};
