// Fuzzes the alcohol module's side of a cheque: the reader of the module's
// answer, the excise mark checks, the alcohol code of an old-form mark and
// the big numbers it is computed with, and the cheque's XML read back.
// Input: [operation][text]. Operation 0 reads the text as the module's
// answer; 1 as a mark; 2 as two decimal numbers split at the first ',';
// 3 as bottles, one mark per line, whose cheque document must list each
// admitted bottle once.
#include "fuzz_main.h"

#include "utm.h"

#include <cstdlib>
#include <pugixml.hpp>
#include <string>

namespace {

using EGAIS::Utm::Cheque;

void readAnswer(const std::string& text)
{
    Cheque cheque;
    if (cheque.parse(text) && cheque.sign.empty())
        std::abort();
}

int base36(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

void readMark(const std::string& text)
{
    Cheque::isAlcoholMark(text);
    const std::string code = EGAIS::Utm::getOldAlcCode(text);
    if (text.size() != 68) {
        if (!code.empty())
            std::abort();
        return;
    }
    // The code is the base-36 number of the mark's characters 7 to 18.
    uint64_t want = 0;
    for (size_t i = 7; i < 19; ++i) {
        const int d = base36(text[i]);
        if (d < 0)
            return;
        want = want * 36 + static_cast<uint64_t>(d);
    }
    std::string digits = std::to_string(want);
    digits.insert(0, 19 - digits.size(), '0');
    if (code != digits)
        std::abort();
}

std::string decimal(__int128 v)
{
    if (v == 0)
        return "0";
    const bool negative = v < 0;
    std::string out;
    for (unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : v; m; m /= 10)
        out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    return negative ? "-" + out : out;
}

// A decimal text of at most 18 digits, with an optional sign.
bool small(const std::string& s, __int128& v)
{
    const size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
    if (s.size() == from || s.size() - from > 18)
        return false;
    v = 0;
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    if (from)
        v = -v;
    return true;
}

void arithmetic(const std::string& text)
{
    if (text.size() > 512)
        return;  // long products only cost time
    const size_t comma = text.find(',');
    const std::string a = text.substr(0, comma);
    const std::string b = comma == std::string::npos ? std::string("0") : text.substr(comma + 1);
    __int128 x = 0, y = 0;
    const BigInt ba(a), bb(b);
    const BigInt sum = ba + bb, difference = ba - bb, product = ba * bb;
    if (!small(a, x) || !small(b, y))
        return;
    if (sum.toString() != decimal(x + y) || difference.toString() != decimal(x - y) ||
        product.toString() != decimal(x * y))
        std::abort();
}

void bottles(const std::string& text)
{
    Cheque cheque;
    cheque.inn = "7700000000";
    cheque.kassa = "0000000001";
    size_t start = 0;
    int line = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        Cheque::Bottle b;
        b.barcode = text.substr(start, end - start);
        b.ean = "460" + std::to_string(line++);
        b.volume = 0.5;
        b.price = 10000;
        // An old-form mark needs the code it carries; the others none.
        const std::string code = EGAIS::Utm::getOldAlcCode(b.barcode);
        const size_t before = cheque.bottles.size();
        const Cheque::Err err = cheque.addBottle(b, code);
        if ((err == Cheque::OK) != (cheque.bottles.size() == before + 1))
            std::abort();
        start = end + 1;
    }
    ~cheque;
    pugi::xml_document doc;
    if (!doc.load_string(cheque.getXml().c_str()))
        std::abort();
    size_t listed = 0;
    for (pugi::xml_node n : doc.child("Cheque").children("Bottle")) {
        if (!cheque.findBottle(n.attribute("barcode").value()).barcode.size())
            std::abort();
        ++listed;
    }
    if (listed != cheque.bottles.size())
        std::abort();
}

} // namespace

FUZZ_TEXT_TARGET(8192, readAnswer, readMark, arithmetic, bottles)
