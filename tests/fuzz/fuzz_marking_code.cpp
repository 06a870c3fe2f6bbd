// Fuzzes the readers of scanned and typed codes: a marking code's forms and
// its product code, the cloud's product code in the core's text form, the
// EAN-13 check and the comma list a goods code may be.
// Input: [operation][code text]; the operation's low two bits pick the
// reader. A marking code that parses must have a known type and header, a
// GTIN of digits only, a product code that begins with its header and a
// Base64 form of whole quadruples.
#include "fuzz_main.h"

#include "barcodeScanner.h"
#include "dataMatrix.h"
#include "goods_new.h"

#include <cstdlib>
#include <string>

namespace {

bool allDigits(const std::string& s)
{
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void readMark(const std::string& code)
{
    DataMatrix mark(code);
    try {
        mark.init();
    } catch (const DataMatrixExc&) {
        return;
    }
    const DataMatrix::Data& d = mark.data;
    for (char c : d.barcode)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            std::abort();
    if (mark.getDatamatrixType() == DataMatrix::DM_UNKNOWN)
        std::abort();
    if (d.header != DataMatrix::Data::HEADER_MARKED_FFD11 && d.header != DataMatrix::Data::HEADER_FURS)
        std::abort();
    if (d.productCode.compare(0, d.header.size(), d.header) != 0)
        std::abort();
    if (d.productCodeBs64.empty() || d.productCodeBs64.size() % 4 != 0)
        std::abort();
    if (d.goodsType != GoodsData::GOODS_FURS && (d.gtin.empty() || !allDigits(d.gtin)))
        std::abort();
}

void readCloudCode(const std::string& code)
{
    const std::string out = DataMatrix::productCode2Bios(code);
    if (!out.empty() && (out[0] != '$' || out.size() < 24))
        std::abort();
}

void readEan(const std::string& code)
{
    BarcodeScanner scanner;
    uint8_t digit = 0;
    const bool sized = scanner.ean13Gs1Clc(code, digit);
    if (sized && digit > 9)
        std::abort();
    if (scanner.isEan13(code) && code.size() != 13)
        std::abort();
}

void readCodeList(const std::string& code)
{
    size_t total = 0;
    const std::vector<std::string> codes = Goods_new::splitCodes(code);
    for (const std::string& c : codes) {
        if (c.find(',') != std::string::npos)
            std::abort();
        total += c.size() + 1;
    }
    // Every character but the commas between codes is kept.
    if (!code.empty() && total != code.size() + (code.back() == ',' ? 0 : 1))
        std::abort();
    std::vector<std::string> binds;
    Goods_new::codeOwner(1, codes, binds);
    if (binds.size() != codes.size())
        std::abort();
}

} // namespace

FUZZ_TEXT_TARGET(4096, readMark, readCloudCode, readEan, readCodeList)
