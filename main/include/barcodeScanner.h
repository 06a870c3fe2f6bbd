// BarcodeScanner: the register's barcode scanner, one of three kinds: a USB
// scanner on a serial node the resolver names, a keyboard-like USB scanner
// read as input events, or the built-in scanner through libscanlink. Read by
// the scanner thread alone; the code checks touch no member.
#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

class BarcodeScanner {
public:
    enum SCANNER_T : int32_t {
        SCANNER_OFF = 0,
        SCANNER_USB_SERIAL = 1,
        SCANNER_HID = 2,
        SCANNER_SERIAL = 3,
    };
    // The goods code (five digits, zeros kept) and the weight digits' value.
    using WeightBarcode = std::pair<std::string, uint64_t>;
    // Longer codes are dropped whole, never cut.
    static constexpr size_t maxCodeSize = 8192;

    BarcodeScanner() = default;
    ~BarcodeScanner();
    BarcodeScanner(const BarcodeScanner&) = delete;
    BarcodeScanner& operator=(const BarcodeScanner&) = delete;

    // True when a scanner is in use; a USB serial one wins over a HID one.
    bool identScan();
    // One code, empty when nothing was read or the scanner has gone.
    std::string readCodeString();
    // One code from the input-event device: it ends with a 100 ms pause.
    std::string readCodeHID();
    bool startScan();
    bool endScan();
    // The built-in scanner of the second model: fixed answers.
    bool powerOnLomvikScanner() { return true; }
    bool setParamLomvikScanner() { return false; }
    bool getStatusLomvikScanner() { return false; }
    bool powerOffLomvikScanner() { return true; }

    // The GS1 check digit of the first twelve characters (each taken as its
    // code minus '0'); false, and 0, for a code shorter than twelve.
    bool ean13Gs1Clc(const std::string& code, uint8_t& checkDigit) const;
    // Thirteen characters whose last is the check digit of the others.
    bool isEan13(const std::string& code) const;
    // An in-store weight barcode: prefix 20-29 or 30, goods code, weight,
    // check digit. False leaves the result empty and zero.
    bool weightBarcodeParse(const std::string& code, WeightBarcode& result) const;

    std::fstream serialStream;
    SCANNER_T scannerType = SCANNER_OFF;
    std::string hidPath = "/dev/input/event0";

private:
    std::string readSerialWord();
};
