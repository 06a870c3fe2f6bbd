// Marking codes: the seven known forms tried in a fixed order on the code
// without its control characters, then the product code built from the parts.
#include "dataMatrix.h"

#include "EncodeConvertor.h"
#include "convert.h"
#include "logstore/logstore.h"

#include <boost/regex.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>

// Recognises a goods marking code by its layout, splits it into parts and builds the product code
// from them, as text with $-prefixed hex and as Base64. init runs the two steps in order: parse
// fills the shared data record and productNomenclatureCodeGet reads it, so the second has nothing
// to work on without the first. Both throw DataMatrixExc for a code they cannot handle. The
// patterns live in one list shared by all objects. productCode2Bios stands apart: it reshapes a
// finished code it is given and does not touch the parsed data.
const std::map<GoodsData::GOODS_TYPE, std::string> DataMatrix::Data::_goodsTypesTable = {
    {GoodsData::GOODS_TOBACCO, "TOBACCO"}, {GoodsData::GOODS_SHOES, "SHOES"}, {GoodsData::GOODS_FURS, "FURS"},
    {GoodsData::GOODS_CLOTHES, "CLOTHES"}, {GoodsData::GOODS_PHOTO, "PHOTO"}, {GoodsData::GOODS_MILK, "MILK"},
};
const std::string DataMatrix::Data::HEADER_MARKED_FFD11 = "$44$4D";
const std::vector<uint8_t> DataMatrix::Data::HEADER_MARKED_FFD11_BYTES = {0x44, 0x4D};
const std::string DataMatrix::Data::HEADER_FURS = "$52$46";
const std::vector<uint8_t> DataMatrix::Data::HEADER_FURS_BYTES = {0x52, 0x46};

namespace {

enum class Kind { BLOCK, SHOES, PACK, CLOTHES, PHOTO, FURS, MILK };

struct Form {
    Kind kind;
    GoodsData::GOODS_TYPE goodsType;
    const char* logLine;
    boost::regex pattern;
    // The named groups the pattern has: only these are read.
    std::vector<const char*> groups;
};

// Compiled on first use, once for the whole program; matching only reads them.
const std::vector<Form>& forms()
{
    static const std::vector<Form> all = [] {
        // The fourteen digits are either six zeros and an EAN8 or one zero and an EAN13. The
        // eight-digit branch is tried first, so 00000012345678 gives EAN8 12345678, though it
        // would fit the other branch too.
        const char* const gtin = R"((0{6}(?<EAN8>\d{8})|(0(?<EAN13>\d{13}))))";
        // Layout shared by three kinds that differ just in the lengths of serial and code: 13 and
        // 88, 13 and 44, 20 and 44. regex_match has to consume the whole string, so these lengths
        // tell the kinds apart. <GS> here means those four characters as text; the real control
        // character is gone before matching.
        const auto marked = [&](const char* serial, const char* code) {
            return std::string(R"(^(\(01\)|01))") + gtin + R"((\(21\)|21)(?<serial>.{)" + serial +
                   R"(})(<GS>)?(\(91\)|91)(?<key>.{4})(<GS>)?(\(92\)|92)(?<code>.{)" + code + "})$";
        };
        const std::vector<const char*> markedGroups = {"EAN8", "EAN13", "serial"};
        std::vector<Form> v;
        // Each ] followed by {0,1} is an optional closing bracket taken literally. The last group
        // accepts any tail, so a code with more data after crypto still fits.
        v.push_back({Kind::BLOCK, GoodsData::GOODS_TOBACCO, "----==== %s:: BLOCK TABACCO DATAMATRIX! ====----",
                     boost::regex(std::string(R"(^(\(01\)|01))") + gtin +
                                  R"((\(21\)|21)(?<serial>.{7})]{0,1}(<GS>)?(\(8005\)|8005)(?<mrcCode>\d{6})]{0,1})"
                                  R"((<GS>)?(\(93\)|93)(?<crypto>.{4})]{0,1}(<GS>)?(?<other>.{0,})$)"),
                     {"EAN8", "EAN13", "serial", "mrcCode", "crypto"}});
        v.push_back({Kind::SHOES, GoodsData::GOODS_SHOES, "----==== %s:: SHOES DATAMATRIX! ====----",
                     boost::regex(marked("13", "88")), markedGroups});
        v.push_back({Kind::PACK, GoodsData::GOODS_TOBACCO, "----==== %s:: TABACCO pachka DATAMATRIX! ====----",
                     boost::regex(std::string("^") + gtin +
                                  R"((?<serial>.{7})(<GS>)?(?<mrcCode>.{4})(<GS>)?(?<crypto>.{4})$)"),
                     {"EAN8", "EAN13", "serial", "mrcCode", "crypto"}});
        v.push_back({Kind::CLOTHES, GoodsData::GOODS_CLOTHES, "----==== %s:: CLOTHES DATAMATRIX! ====----",
                     boost::regex(marked("13", "44")), markedGroups});
        v.push_back({Kind::PHOTO, GoodsData::GOODS_PHOTO, "----==== %s:: PHOTO DATAMATRIX! ====----",
                     boost::regex(marked("20", "44")), markedGroups});
        // No group is named, so gtin and serial stay empty and the product code is made from the
        // whole 20-character barcode.
        v.push_back({Kind::FURS, GoodsData::GOODS_FURS, "----==== %s:: FURS DATAMATRIX! ====----",
                     boost::regex(R"(^.{2}-\d{6}-.{10}$)"), {}});
        v.push_back({Kind::MILK, GoodsData::GOODS_MILK, "----==== %s:: MILK DATAMATRIX! ====----",
                     boost::regex(R"(^(01)((0{6}(?<EAN8>\d{8}))|(0(?<EAN13>\d{13})))(21)(?<serial>\S{6}))"
                                  R"((93)(?<crypto>\S{4})((3103)(\d{6}))?$)"),
                     {"EAN8", "EAN13", "serial", "crypto"}});
        return v;
    }();
    return all;
}

std::string group(const boost::smatch& m, const Form& form, const char* name)
{
    // A name the form does not list gives an empty string, and so does a listed group that took no
    // part in the match, such as EAN8 when EAN13 was found.
    for (const char* g : form.groups)
        if (std::string(g) == name)
            return m[name].str();
    return std::string();
}

// The characters of the base-80 price alphabet, each worth its position.
const std::string& alphabetMrc()
{
    // The order is the value: A is 0, Z is 25, a is 26, z is 51, 0 is 52, 9 is 61, ! is 62 and ?
    // is 79. Moving or dropping a character changes the prices that are read.
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                        "!\"%&'*+-./_,:;=<>?";
    return alphabet;
}

// A number too large for 32 bits stays at the largest one.
uint32_t toU32(double value)
{
    return value >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(value);
}

void appendHexPair(std::string& out, uint8_t byte) { out += "$" + Convert::hex2str(byte); }

}  // namespace

// Both ends are allowed. Zero, which parse leaves when there is no readable price, fails here, and
// productNomenclatureCodeGet then leaves the price out.
bool DataMatrix::Data::isMRCCorrect() const { return mrc >= 1 && mrc <= 500000; }

void DataMatrix::Data::view() const
{
    std::string table;
    const auto row = [&table](const char* caption, const std::string& value) {
        char line[128];
        std::snprintf(line, sizeof line, "|%-12s|%-50s|\n", caption, value.c_str());
        table += line;
    };
    row("BARCODE", barcode);
    const auto type = _goodsTypesTable.find(goodsType);
    if (type == _goodsTypesTable.end()) {
        logERR_c(0, "%s Ops! Out of range!\n%s", "view", table.c_str());
        return;
    }
    row("GOODS TYPE", type->second);
    row("GTIN", gtin);
    row("EAN8 GS1", ean8);
    row("EAN13 GS1", ean13);
    row("MRC code", mrcCode);
    row("MRC(cop)", std::to_string(mrc));
    row("CRYPTO PACK", crypto);
    row("TNVED", tnved);
    logWARN_c(0, "\n%s", table.c_str());
}

DataMatrix::DataMatrix(const std::string& code) : code(code) {}

void DataMatrix::init()
{
    parse();
    productNomenclatureCodeGet();
}

void DataMatrix::parse()
{
    static const char* const fn = "parse";
    data.barcode.clear();
    for (char c : code) {
        // The unsigned cast keeps bytes from 0x80 up: as a signed char they would be negative and
        // fall under the 0x20 test.
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            continue;
        data.barcode.push_back(c);
    }
    logINFO_c(0, "%s:: barcode = '%s'", fn, data.barcode.c_str());

    const Form* found = nullptr;
    // The match holds positions inside data.barcode, not copies, so that string must stay
    // unchanged until the groups are read below.
    boost::smatch m;
    try {
        for (const Form& f : forms())
            if (boost::regex_match(data.barcode, m, f.pattern)) {
                found = &f;
                break;
            }
    } catch (const std::exception& e) {
        // The regex library can throw when a match grows too complex; the caller then gets
        // DataMatrixExc, as for an unknown code.
        logERR_c(0, "%s\t%s", fn, e.what());
        throw DataMatrixExc("DataMatrix parse FAILED!");
    }
    if (!found)
        throw DataMatrixExc("DataMatrix type is UNKNOWN!");

    data.goodsType = found->goodsType;
    const bool furs = found->kind == Kind::FURS;
    data.header = furs ? Data::HEADER_FURS : Data::HEADER_MARKED_FFD11;
    data.headerBytes = furs ? Data::HEADER_FURS_BYTES : Data::HEADER_MARKED_FFD11_BYTES;
    if (found->goodsType == GoodsData::GOODS_TOBACCO)
        logINFO_c(0, "----==== %s:: TABACCO ====----", fn);
    logINFO_c(0, found->logLine, fn);

    data.ean13 = group(m, *found, "EAN13");
    data.ean8 = group(m, *found, "EAN8");
    // At most one of the two is filled, so joining them yields whichever number was found.
    data.gtin = data.ean13 + data.ean8;
    data.serial = group(m, *found, "serial");
    data.mrcCode = group(m, *found, "mrcCode");
    data.crypto = group(m, *found, "crypto");
    data.tnved = group(m, *found, "tnved");

    data.mrc = 0;
    if (found->kind == Kind::BLOCK) {
        errno = 0;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(data.mrcCode.c_str(), &end, 10);
        // A failure is only logged: mrc stays 0, the code is still accepted and the product code
        // is made without the price. When it works, 009500 reads as 9500.
        if (data.mrcCode.empty() || *end != '\0' || errno == ERANGE || value > std::numeric_limits<uint32_t>::max())
            logERR_c(0, "%s:: Can't convert MRC sum from block tobacco str = '%s'", fn, data.mrcCode.c_str());
        else
            data.mrc = static_cast<uint32_t>(value);
    } else if (found->kind == Kind::PACK) {
        calculateMRC();
    }
    logINFO_c(0, "%s\t\t\tData matrix read success!", fn);
    data.view();
}

bool DataMatrix::calculateMRC()
{
    data.mrc = 0;
    if (data.mrcCode.empty()) {
        logERR_c(0, "%s:: Empty mrcCode, Exit", "calculateMRC");
        return false;
    }
    const std::string& alphabet = alphabetMrc();
    const size_t n = data.mrcCode.size();
    // Reads the price as a base-80 number, first character highest. For ABCD the digits are 0, 1,
    // 2 and 3, which gives 0 + 6400 + 160 + 3 = 6563.
    for (size_t i = 0; i < n; ++i) {
        // For an unknown character find returns npos, the largest size_t, so toU32 pins mrc at its
        // maximum. Later digits can only add, so it stays there and isMRCCorrect rejects it.
        const size_t value = alphabet.find(data.mrcCode[i]);
        // A character outside the alphabet counts as the largest position.
        const double digit = static_cast<double>(value);
        data.mrc = toU32(static_cast<double>(data.mrc) + digit * std::pow(80.0, static_cast<double>(n - 1 - i)));
    }
    logINFO_c(0, "%s:: MRC = %u(cop)", "calculateMRC", data.mrc);
    return true;
}

void DataMatrix::productNomenclatureCodeGet()
{
    static const char* const fn = "productNomenclatureCodeGet";
    std::string text = data.header;
    // text and bytes grow side by side with the same content. A part added to one must be added to
    // the other, or productCode and productCodeBs64 would describe different codes.
    std::vector<uint8_t> bytes = data.headerBytes;
    if (data.goodsType == GoodsData::GOODS_FURS) {
        text += data.barcode;
        bytes.insert(bytes.end(), data.barcode.begin(), data.barcode.end());
    } else {
        errno = 0;
        char* end = nullptr;
        const unsigned long long gtin = std::strtoull(data.gtin.c_str(), &end, 10);
        if (data.gtin.empty() || *end != '\0' || errno == ERANGE) {
            logERR_c(0, CP866_TEXT("%s:: Ошибка преобразования в BS64, выход!"), fn);
            throw DataMatrixExc("Convert to BS64 FAILED!");
        }
        // Six bytes, highest first. A 13-digit number is below 2 to the 48th, so nothing is cut. A
        // gtin of 00000258 gives the bytes 00 00 00 00 01 02.
        for (int shift = 40; shift >= 0; shift -= 8) {
            const uint8_t b = static_cast<uint8_t>(gtin >> shift);
            appendHexPair(text, b);
            bytes.push_back(b);
        }
        text += data.serial;
        bytes.insert(bytes.end(), data.serial.begin(), data.serial.end());
        if (data.isMRCCorrect()) {
            text += data.mrcCode;
            bytes.insert(bytes.end(), data.mrcCode.begin(), data.mrcCode.end());
        }
    }
    data.productCode = text;
    data.productCodeBs64 = Convert::toBase64(bytes);
    logINFO_c(0, "%s:: Nomenclature code\t\t:\t%s", fn, data.productCode.c_str());
    logINFO_c(0, "%s:: BASE64 code=%s", fn, data.productCodeBs64.c_str());
}

DataMatrix::DATAMATRIX_TYPE DataMatrix::getDatamatrixType() const
{
    static const char SHOES_MARK_SEQ[] = "2";
    switch (data.goodsType) {
    // rfind from position 0 tests just the start of the string: 2900000000001 gives
    // DM_SHOES_MARK_SEQ and 4600000000001 gives DM_SHOES.
    case GoodsData::GOODS_SHOES: return data.gtin.rfind(SHOES_MARK_SEQ, 0) == 0 ? DM_SHOES_MARK_SEQ : DM_SHOES;
    case GoodsData::GOODS_TOBACCO: return DM_TOBACCO;
    case GoodsData::GOODS_FURS: return DM_FURS;
    case GoodsData::GOODS_PHOTO: return DM_PHOTO;
    case GoodsData::GOODS_CLOTHES: return DM_CLOTHES;
    case GoodsData::GOODS_MILK: return DM_MILK;
    default: return DM_UNKNOWN;
    }
}

std::string DataMatrix::productCode2Bios(const std::string& code)
{
    static const char* const fn = "productCode2Bios";
    std::string out;
    try {
        static const boost::regex form(R"(^(?<header>\d{4})(?<GTIN>.{12})(?<serial>.{1,})$)");
        boost::smatch m;
        if (!boost::regex_match(code, m, form))
            return std::string();
        // Both parts have an even length, so the pairs use them up: 1234 becomes $12$34. The
        // serial is decoded to plain characters instead.
        for (const char* name : {"header", "GTIN"}) {
            const std::string digits = m[name].str();
            for (size_t i = 0; i + 1 < digits.size(); i += 2)
                out += "$" + digits.substr(i, 2);
        }
        const std::string serial = m["serial"].str();
        uint64_t length = 0;
        const std::unique_ptr<unsigned char[]> bytes = Convert::hex2char(serial.c_str(), length);
        // Odd hex: no bytes were decoded, so there is no code to give.
        if (!bytes)
            return std::string();
        for (uint64_t i = 0; i < length && bytes[i] != 0; ++i)
            out.push_back(static_cast<char>(bytes[i]));
    } catch (const std::exception& e) {
        logERR_c(0, "%s\t%s", fn, e.what());
    }
    return out;
}
