// The UTM cheque: mark checks, the alcohol code of old-form marks, the XML
// sent to the module and the reader of its answer. Nothing here throws to
// its caller: failures are results and log lines.
#include "utm.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <cctype>
#include <pugixml.hpp>
#include <sstream>

#include "EncodeConvertor.h"
#include "convert.h"
#include "logstore/logstore.h"

namespace {

// Maps '0'..'9' to 0..9 and letters of either case to 10..35: 'A' is 65 - 55 = 10, 'Z' is 35.
// Other characters are not rejected, so the caller must pass only digits and Latin letters. The
// unsigned char matters because toupper() is undefined for negative values.
int digitValue(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= '0' && u <= '9')
        return u - '0';
    return std::toupper(u) - 55;
}

}  // namespace

BigInt::BigInt() = default;

BigInt::BigInt(const std::string& text) { *this = text; }

BigInt::BigInt(const char* text) { *this = std::string(text ? text : ""); }

BigInt::BigInt(int value) { *this = std::to_string(value); }

// Digits are stored least significant first, so "-120" becomes digits "021" with signum -1. One
// leading minus is taken off; the remaining characters are not checked.
BigInt& BigInt::operator=(const std::string& text)
{
    int sign = 1;
    std::string body = text;
    if (!body.empty() && body[0] == '-') {
        sign = -1;
        body.erase(0, 1);
    }
    digits.assign(body.rbegin(), body.rend());
    normalize(sign);
    return *this;
}

// Restores the invariant the arithmetic relies on: no leading zeros (they sit at the back of
// `digits`), at least one digit, and sign +1 for zero. It changes this object and also returns a
// copy of it.
BigInt BigInt::normalize(int sign)
{
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    if (digits.empty())
        digits = "0";
    signum = (digits == "0") ? 1 : (sign < 0 ? -1 : 1);
    return *this;
}

BigInt BigInt::negated() const
{
    BigInt out = *this;
    out.signum = -signum;
    return out.normalize(out.signum);
}

// Comparing lengths first is valid only for normalized numbers; a leading zero would make the
// smaller one look larger. With equal lengths the scan runs from the back, where the most
// significant digit is.
int BigInt::compareMagnitude(const BigInt& a, const BigInt& b)
{
    if (a.digits.size() != b.digits.size())
        return a.digits.size() < b.digits.size() ? -1 : 1;
    for (size_t i = a.digits.size(); i-- > 0;) {
        if (a.digits[i] != b.digits[i])
            return a.digits[i] < b.digits[i] ? -1 : 1;
    }
    return 0;
}

BigInt BigInt::operator+(BigInt other) const
{
    // Zero keeps its sign +1 when negated: the sign exchange below would never end.
    if (other.digits == "0")
        return *this;
    // a + b with different signs becomes a - (-b). Both operands then have the same sign, so
    // operator- goes straight to its digit loop and does not call back here.
    if (signum != other.signum)
        return *this - other.negated();
    BigInt out;
    out.digits.clear();
    int carry = 0;
    // The carry keeps the loop running past the longer number: 95 + 7 writes 2, 0, 1, which reads
    // as 102.
    for (size_t i = 0; i < digits.size() || i < other.digits.size() || carry; ++i) {
        int sum = carry;
        if (i < digits.size())
            sum += digits[i] - '0';
        if (i < other.digits.size())
            sum += other.digits[i] - '0';
        out.digits.push_back(static_cast<char>('0' + sum % 10));
        carry = sum / 10;
    }
    return out.normalize(signum);
}

BigInt BigInt::operator-(BigInt other) const
{
    if (other.digits == "0")
        return *this;
    if (signum != other.signum)
        return *this + other.negated();
    // The smaller magnitude is always taken from the larger, so the last borrow is zero. The sign
    // flips when the operands were exchanged: 3 - 5 computes 5 - 3 = 2 and returns -2.
    const bool secondLarger = compareMagnitude(*this, other) < 0;
    const BigInt& big = secondLarger ? other : *this;
    const BigInt& small = secondLarger ? *this : other;
    BigInt out;
    out.digits.clear();
    int borrow = 0;
    for (size_t i = 0; i < big.digits.size(); ++i) {
        int d = (big.digits[i] - '0') - borrow - (i < small.digits.size() ? small.digits[i] - '0' : 0);
        borrow = d < 0 ? 1 : 0;
        if (d < 0)
            d += 10;
        out.digits.push_back(static_cast<char>('0' + d));
    }
    return out.normalize(secondLarger ? -signum : signum);
}

BigInt BigInt::operator*(BigInt other) const
{
    // Products are summed by column first and carries resolved afterwards. For 12 * 34 the columns
    // are 8, 10 and 3, which give the digits 8, 0, 4, so 408. The spare columns leave zeros at the
    // back that normalize() removes.
    std::vector<int> acc(digits.size() + other.digits.size() + 1, 0);
    for (size_t i = 0; i < digits.size(); ++i)
        for (size_t j = 0; j < other.digits.size(); ++j)
            acc[i + j] += (digits[i] - '0') * (other.digits[j] - '0');
    BigInt out;
    out.digits.clear();
    int carry = 0;
    for (int v : acc) {
        v += carry;
        out.digits.push_back(static_cast<char>('0' + v % 10));
        carry = v / 10;
    }
    while (carry) {
        out.digits.push_back(static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    return out.normalize(signum * other.signum);
}

// Reads `digits` as a number in `base` and rebuilds it in decimal, starting from the lowest digit
// with a growing power. In base 36, "1Z" gives 35 * 1 + 1 * 36 = 71. Each digit must be below
// `base`; this is not checked.
BigInt BigInt::toBase10(int base) const
{
    BigInt result(0);
    BigInt power(1);
    const BigInt baseValue(base);
    for (char c : digits) {
        result = result + power * BigInt(digitValue(c));
        power = power * baseValue;
    }
    return result.normalize(signum);
}

std::string BigInt::toString() const
{
    std::string out(digits.rbegin(), digits.rend());
    if (signum < 0)
        out.insert(out.begin(), '-');
    return out;
}

namespace EGAIS {
namespace Utm {

// An exclusion list: isExciseAlcohol() treats any alcohol code that is absent here as excise.
const std::vector<int> notExciseAlcTypeCodes = {261, 262, 263, 500, 510, 520};

// The number of lines differs: MARK_EXISTS has three, the others five, so callers should go by the
// vector's size.
const std::map<Cheque::Err, std::vector<std::string>> Cheque::errMsg = {
    {Cheque::OK, {CP866_TEXT("Алкоголь"), CP866_TEXT("добавлен"), CP866_TEXT("в чек"), " ", " "}},
    {Cheque::MARK_PARSE_FAILED,
     {CP866_TEXT("Считана"), CP866_TEXT("не алкогольная марка!"), CP866_TEXT("Данный товар"),
      CP866_TEXT("является подакцизным."), " "}},
    {Cheque::ALC_CODE_NOT_EQUAL,
     {CP866_TEXT("Неверный"), CP866_TEXT("алкокод товара!"), CP866_TEXT("Проверьте алкокод данного"),
      CP866_TEXT("товара в Кабинете Орвика."), " "}},
    {Cheque::MARK_EXISTS,
     {CP866_TEXT("Данный подакцизный"), CP866_TEXT("товар уже добавлен в чек!"), CP866_TEXT("Алкогольный товар:")}},
    {Cheque::WRONG_BOTTLE_DATA,
     {CP866_TEXT("Данных об"), CP866_TEXT("алкоголе"), CP866_TEXT("не достаточно!"), " ", " "}},
};

bool isExciseAlcohol(int alcTypeCode, bool alcohol)
{
    return alcohol &&
           std::find(notExciseAlcTypeCodes.begin(), notExciseAlcTypeCodes.end(), alcTypeCode) ==
               notExciseAlcTypeCodes.end();
}

// Only a 68-character mark carries a code that can be computed here; for other lengths the empty
// result means there is nothing to compare, not that the mark is bad.
std::string getOldAlcCode(const std::string& mark)
{
    logDBG_c(0, "%s Alcohol mark: %s", __PRETTY_FUNCTION__, mark.c_str());
    if (mark.size() != 68)
        return "";
    logDBG_c(0, "%s Alcohol mark is old type", __PRETTY_FUNCTION__);
    const std::string part = mark.substr(7, 12);
    logDBG_c(0, "%s Alcohol code part: %s", __PRETTY_FUNCTION__, part.c_str());
    BigInt value;
    // Fills `digits` directly because the text is base 36, not decimal; it must still be reversed.
    // Leading zeros may stay, since they add nothing in toBase10().
    value.digits.assign(part.rbegin(), part.rend());
    std::string code = value.toBase10(36).toString();
    // Twelve base-36 digits stay below 36^12, about 4.74e18, so the decimal code never exceeds the
    // 19 characters given here.
    Convert::strLeftComplite(code, "0", 19);
    logDBG_c(0, "%s Alcohol code: %s", __PRETTY_FUNCTION__, code.c_str());
    return code;
}

// The whole text must match one of three forms: 150 characters, 68 characters (the length
// getOldAlcCode() decodes) or 40 digits. In the first form the leading number groups may start
// with zeros but not consist of them. The pattern is built once, inside the try, so a regex error
// also ends as false.
bool Cheque::isAlcoholMark(const std::string& text)
{
    try {
        static const boost::regex pattern(
            "([1-9]\\d{2}|\\d([1-9]\\d|\\d[1-9])){2}([1-9]\\d{7}|\\d([1-9]\\d{6}|\\d([1-9]\\d{5}|\\d([1-9]\\d{4}|"
            "\\d([1-9]\\d{3}|\\d([1-9]\\d{2}|\\d([1-9]\\d|\\d[1-9])))))))(0[1-9]|1[0-2])(1[8-9]|[2-9][0-9])([1-9]"
            "\\d{2}|\\d([1-9]\\d|\\d[1-9]))[0-9A-Z]{129}|\\d\\d[a-zA-Z0-9]{21}\\d[0-1]\\d[0-3]\\d{10}[a-zA-Z0-9]{31}|"
            "[0-9]{40}");
        return boost::regex_match(text, pattern);
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", __PRETTY_FUNCTION__, e.what());
        return false;
    }
}

bool Cheque::isBottleUnique(const std::string& mark) const
{
    return std::none_of(bottles.begin(), bottles.end(), [&](const Bottle& b) { return b.barcode == mark; });
}

// The first failed check decides the result, and the bottle is stored only after all of them pass.
// `alcCode` is compared only when getOldAlcCode() yields a code, so it has no effect for 150- and
// 40-character marks.
Cheque::Err Cheque::addBottle(const Bottle& bottle, const std::string& alcCode)
{
    logDBG_c(0, "%s Alcohol mark: %s, Alcohol code: %s", __PRETTY_FUNCTION__, bottle.barcode.c_str(),
             alcCode.c_str());
    // Written as !(volume > 0.0) so that NaN is refused along with zero and negative volumes.
    if (bottle.barcode.empty() || bottle.ean.empty() || !(bottle.volume > 0.0)) {
        logERR_c(0, "%s Wrong or empty bottle data!", __PRETTY_FUNCTION__);
        return WRONG_BOTTLE_DATA;
    }
    if (!isAlcoholMark(bottle.barcode)) {
        logERR_c(0, "%s Alcohol mark parse failed!", __PRETTY_FUNCTION__);
        return MARK_PARSE_FAILED;
    }
    if (!isBottleUnique(bottle.barcode)) {
        logERR_c(0, "%s Alcohol mark already exists!", __PRETTY_FUNCTION__);
        return MARK_EXISTS;
    }
    const std::string code = getOldAlcCode(bottle.barcode);
    if (!code.empty() && code != alcCode) {
        logERR_c(0, "%s Alcohol code is not equal\nAlcCode = %s != AlcCodeClc = %s", __PRETTY_FUNCTION__,
                 alcCode.c_str(), code.c_str());
        return ALC_CODE_NOT_EQUAL;
    }
    bottles.push_back(bottle);
    logDBG_c(0, "%s success", __PRETTY_FUNCTION__);
    return OK;
}

// A barcode removes its one bottle, but an EAN removes every bottle that shares it. The rest keep
// their order.
bool Cheque::deleteBottle(const std::string& text)
{
    const size_t before = bottles.size();
    bottles.erase(std::remove_if(bottles.begin(), bottles.end(),
                                 [&](const Bottle& b) { return b.ean == text || b.barcode == text; }),
                  bottles.end());
    return bottles.size() != before;
}

// Returns the first match, or a shared empty bottle when there is none; addBottle() refuses empty
// barcodes, so an empty barcode marks a miss. The reference points into `bottles` and must not be
// kept across adding, deleting or reset().
const Cheque::Bottle& Cheque::findBottle(const std::string& text) const
{
    static const Bottle empty;
    for (const Bottle& b : bottles) {
        if (b.barcode == text || b.ean == text)
            return b;
    }
    return empty;
}

// Drops the module's answer, url and sign, together with the request data, so nothing of the
// previous cheque carries over.
void Cheque::reset()
{
    inn.clear();
    kpp.clear();
    address.clear();
    name.clear();
    kassa.clear();
    shift = 0;
    number = 0;
    datetime.clear();
    url.clear();
    sign.clear();
    bottles.clear();
}

// Changes the cheque in place and returns nothing. The number moves by 1000000: 42 becomes
// 1000042, and a second call brings back 42. This round trip holds only for numbers below 2000000.
void Cheque::operator~()
{
    constexpr uint64_t counterpartShift = 1000000;
    if (number <= counterpartShift - 1)
        number += counterpartShift;
    else
        number -= counterpartShift;
    for (Bottle& b : bottles)
        ~b;
}

std::string Cheque::getXml() const
{
    EncodeConvertor encoder;
    int err = 0;
    pugi::xml_document doc;
    pugi::xml_node decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    pugi::xml_node root = doc.append_child("Cheque");
    root.append_attribute("inn") = inn.c_str();
    root.append_attribute("kpp") = kpp.c_str();
    // Address and name are held in CP866 and must be converted, as the document declares UTF-8.
    // The temporary strings are no problem: pugixml copies attribute values.
    root.append_attribute("address") = encoder.CP866toUTF8(address, &err).c_str();
    err = 0;
    root.append_attribute("name") = encoder.CP866toUTF8(name, &err).c_str();
    root.append_attribute("kassa") = kassa.c_str();
    root.append_attribute("shift") = std::to_string(shift).c_str();
    root.append_attribute("number") = std::to_string(number).c_str();
    root.append_attribute("datetime") = datetime.c_str();
    for (const Bottle& b : bottles) {
        pugi::xml_node node = root.append_child("Bottle");
        // The price is kept in hundredths: 12345 is written from 123.45.
        node.append_attribute("price") = Convert::double2str(static_cast<double>(b.price) / 100.0, 2).c_str();
        node.append_attribute("barcode") = b.barcode.c_str();
        node.append_attribute("ean") = b.ean.c_str();
        node.append_attribute("volume") = Convert::double2str(b.volume, 4).c_str();
    }
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_default);
    return out.str();
}

// Success depends on a non-empty sign alone. If the XML does not load, the earlier url and sign
// stay; once it loads, both are overwritten, even when the result is false. Missing nodes read as
// empty strings in pugixml, so they need no separate checks.
bool Cheque::parse(const std::string& answer)
{
    logDBG_c(0, "%s", __PRETTY_FUNCTION__);
    try {
        pugi::xml_document doc;
        if (!doc.load_string(answer.c_str())) {
            logERR_c(0, "%s Parse failed!", __PRETTY_FUNCTION__);
            return false;
        }
        const pugi::xml_node root = doc.child("A");
        url = root.child("url").text().get();
        sign = root.child("sign").text().get();
        logINFO_c(0, "%s [url] : %s", __PRETTY_FUNCTION__, url.c_str());
        logINFO_c(0, "%s [sign] : %s", __PRETTY_FUNCTION__, sign.c_str());
        if (sign.empty()) {
            logERR_c(0, "%s failed!", __PRETTY_FUNCTION__);
            return false;
        }
        return true;
    } catch (...) {
        logERR_c(0, "%s Ops!", __PRETTY_FUNCTION__);
        return false;
    }
}

// Returns a copy of the lines; a code without an entry gives an empty vector, which the caller has
// to handle.
std::vector<std::string> Cheque::getErrMsg(Err code)
{
    const auto it = errMsg.find(code);
    if (it == errMsg.end()) {
        logERR_c(0, "%s Error message dont found!", __PRETTY_FUNCTION__);
        return {};
    }
    return it->second;
}

}  // namespace Utm
}  // namespace EGAIS
