// The cheque reported to the alcohol-accounting transport module: its header,
// one bottle per scanned excise mark, the checks that admit a mark, the XML
// document sent to the module and the reader of its answer. No input or
// output here; the transfers are HttpsExchange's. A cheque has no lock: one
// thread uses it at a time, like the receipt that holds it.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A signed integer of any size: decimal digits, least significant first. While
// a base conversion runs, digits may hold letters as digits of a higher base.
class BigInt {
public:
    BigInt();
    BigInt(const std::string& text);  // NOLINT: built from text by design
    BigInt(const char* text);         // NOLINT
    BigInt(int value);                // NOLINT
    BigInt& operator=(const std::string& text);

    BigInt operator+(BigInt other) const;
    BigInt operator-(BigInt other) const;
    BigInt operator*(BigInt other) const;
    // Drops the zeros at the most significant end and takes the sign (+1 for zero).
    BigInt normalize(int sign);
    // Reads the digits as a number in `base` and gives its decimal value.
    BigInt toBase10(int base) const;
    // Decimal text, most significant digit first, "-" in front when negative.
    std::string toString() const;

    int signum = 1;
    std::string digits = "0";

private:
    BigInt negated() const;
    // Compares magnitudes: <0, 0, >0.
    static int compareMagnitude(const BigInt& a, const BigInt& b);
};

namespace EGAIS {
namespace Utm {

class Cheque {
public:
    struct Bottle {
        int64_t price = 0;     // kopecks; negative in a return cheque
        std::string barcode;   // the excise mark as scanned
        std::string ean;       // the goods' barcode
        double volume = 0.0;   // capacity of one bottle
        std::string goodsName; // shown to the cashier, never sent
        void operator~() { price = -price; }
    };

    enum Err : uint8_t { OK = 0, MARK_PARSE_FAILED = 1, ALC_CODE_NOT_EQUAL = 2, MARK_EXISTS = 3, WRONG_BOTTLE_DATA = 4 };

    static const std::map<Err, std::vector<std::string>> errMsg;

    std::string inn;
    std::string kpp;
    std::string address;  // CP866
    std::string name;     // CP866
    std::string kassa;
    uint64_t shift = 0;
    uint64_t number = 0;
    std::string datetime;  // DDMMYYHHMM, local time
    std::string url;
    std::string sign;

    Err addBottle(const Bottle& bottle, const std::string& alcCode);
    bool deleteBottle(const std::string& text);
    const Bottle& findBottle(const std::string& text) const;
    bool isBottleUnique(const std::string& mark) const;
    void reset();
    // Turns a sale cheque into the one that cancels it, and back.
    void operator~();
    std::string getXml() const;
    bool parse(const std::string& answer);
    static std::vector<std::string> getErrMsg(Err code);
    static bool isAlcoholMark(const std::string& text);

    std::vector<Bottle> bottles;  // in the order of adding
};

extern const std::vector<int> notExciseAlcTypeCodes;

std::string getOldAlcCode(const std::string& mark);
bool isExciseAlcohol(int alcTypeCode, bool alcohol);

}  // namespace Utm
}  // namespace EGAIS
