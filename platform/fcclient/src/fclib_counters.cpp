// The client calls of the core's counters (0x01), its reports and the writing
// of its state record (0x97), on the layer's one connection.
#include "fcclient/fclib.h"

#include "link.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>

namespace {

using fcclient::Reply;

// Command 0x01 with its request number: the values after the echoed number.
int shiftInfo(int request, std::vector<std::string>& values, size_t needed)
{
    Reply r;
    int rc = fcclient::link::exchangeFields(0x01, {std::to_string(request)}, r);
    // There are two levels of failure: the exchange itself, and the error carried inside a reply
    // that did arrive. The second is looked at when the first is 0.
    if (rc == 0)
        rc = r.error;
    if (rc)
        return rc;
    // One more than needed, for the echoed request number: sixteen values take at least 17 fields.
    // Extra fields are accepted and passed on.
    if (r.fields.size() < needed + 1)
        return FCCLIENT_ERR_NO_VALUE;
    // Dropping the echo makes v[0] the first value for the callers. The length check above is what
    // allows them to index up to needed - 1 without checks of their own.
    values.assign(r.fields.begin() + 1, r.fields.end());
    return 0;
}

// These two readers report no errors, and an empty field counts as 0. The callers check how many
// values came, not what is in them.
double amount(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
unsigned long long number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// The five payment kinds of an OPERATION<> among the sixteen types.
constexpr size_t kPayTypes = 16;
// Positions in the list after the echo has been dropped. The values at 2 to 12 are received but
// not passed on.
constexpr size_t kCash = 0, kCard = 1, kAdvance = 13, kCredit = 14, kExchange = 15;

// The reader is a parameter so that one body serves both sums and counts: amount fills an
// OPERATION of double, number one of unsigned long long. On an error the output is left as it was.
template <typename T, typename Read>
int byPayType(int request, OPERATION<T>& out, Read read)
{
    std::vector<std::string> v;
    const int rc = shiftInfo(request, v, kPayTypes);
    if (rc)
        return rc;
    out.CASH = read(v[kCash]);
    out.CARD = read(v[kCard]);
    out.ADVANCE = read(v[kAdvance]);
    out.CREDIT = read(v[kCredit]);
    out.EXCHANGE = read(v[kExchange]);
    return 0;
}

// Takes the array by reference with its size, so an array of another length does not compile.
int sixteen(int request, double (&sums)[16])
{
    std::vector<std::string> v;
    const int rc = shiftInfo(request, v, 16);
    if (rc)
        return rc;
    for (size_t i = 0; i < 16; ++i)
        sums[i] = amount(v[i]);
    return 0;
}

// The six sums are told apart by position alone, so these assignments must keep the order of the
// reply.
int taxes(int request, TAX_SUMS& t)
{
    std::vector<std::string> v;
    const int rc = shiftInfo(request, v, 6);
    if (rc)
        return rc;
    t.NDS_18 = amount(v[0]);
    t.NDS_10 = amount(v[1]);
    t.NDS_0 = amount(v[2]);
    t.WITHOUT_NDS = amount(v[3]);
    t.NDS_18_118 = amount(v[4]);
    t.NDS_10_110 = amount(v[5]);
    return 0;
}

int one(int request, unsigned long long& value)
{
    std::vector<std::string> v;
    const int rc = shiftInfo(request, v, 1);
    // The value is written on success; otherwise the caller's variable keeps what it had.
    if (rc == 0)
        value = number(v[0]);
    return rc;
}

// For commands whose reply matters just for its error. Fields that come back are dropped.
int plain(uint8_t code, const std::vector<std::string>& fields)
{
    Reply r;
    const int rc = fcclient::link::exchangeFields(code, fields, r);
    return rc ? rc : r.error;
}

}  // namespace

// From here on the request number picks the counter, and the helper must suit the shape of its
// answer: one value, sixteen by payment type, or six taxes. A number paired with the wrong helper
// would still compile.
int libGetCounters_CurShiftNum(unsigned long long& n) { return one(1, n); }
int libGetCounters_NextRecNum(unsigned long long& n) { return one(2, n); }
int libGetCounters_SaleSumByPay(OPERATION<double>& s) { return byPayType(3, s, amount); }
int libGetCounters_SaleCntByPay(OPERATION<unsigned long long>& c) { return byPayType(4, c, number); }
int libGetCounters_RetSaleSumByPay(OPERATION<double>& s) { return byPayType(5, s, amount); }
int libGetCounters_RetSaleCntByPay(OPERATION<unsigned long long>& c) { return byPayType(6, c, number); }
// Requests 16 and 17 are read through the same five positions as the calls by payment above.
int libGetCounters_SaleSumByType(OPERATION<double>& s) { return byPayType(16, s, amount); }
int libGetCounters_RetSumByType(OPERATION<double>& s) { return byPayType(17, s, amount); }
int libGetCounters_TaxSumsSale(TAX_SUMS& t) { return taxes(10, t); }
int libGetCounters_TaxSumsRets(TAX_SUMS& t) { return taxes(11, t); }
int libGetCounters_depSaleSum(double (&sums)[16]) { return sixteen(13, sums); }
int libGetCounters_depRetSum(double (&sums)[16]) { return sixteen(14, sums); }

// Six counts, with sales and returns first. The sums of request 8 below have no such pair, so
// CANCELED is v[2] here and v[0] there.
int libGetCounters_RecCntsByType(REC_CNTS& c)
{
    std::vector<std::string> v;
    const int rc = shiftInfo(7, v, 6);
    if (rc)
        return rc;
    c.SALE = number(v[0]);
    c.RET = number(v[1]);
    c.CANCELED = number(v[2]);
    c.DEFFERED = number(v[3]);
    c.INSERT = number(v[4]);
    c.RESERVE = number(v[5]);
    return 0;
}

int libGetCounters_RecSumsByType(REC_SUMS& s)
{
    std::vector<std::string> v;
    const int rc = shiftInfo(8, v, 4);
    if (rc)
        return rc;
    s.CANCELED = amount(v[0]);
    s.DEFFERED = amount(v[1]);
    s.INSERT = amount(v[2]);
    s.RESERVE = amount(v[3]);
    return 0;
}

int libGetCounters_DiscountSums(DISCOUNT_SUMS& s)
{
    std::vector<std::string> v;
    const int rc = shiftInfo(9, v, 4);
    if (rc)
        return rc;
    s.SALE_DISCOUNT = amount(v[0]);
    s.SALE_MARGIN = amount(v[1]);
    s.RET_DISCOUNT = amount(v[2]);
    s.RET_MARGIN = amount(v[3]);
    return 0;
}

// Needs thirteen values, that is 14 reply fields with the echo. From v[3] on, counts and sums
// alternate, so a count sits at an odd index and its sum right after it.
int libGetCounters_XZ(X_Z_DATA& d)
{
    std::vector<std::string> v;
    const int rc = shiftInfo(12, v, 13);
    if (rc)
        return rc;
    // Kept as the text that came, while the other twelve values are converted to numbers.
    d.OPERATION_CNT = v[0];
    d.DOC_NUM = number(v[1]);
    d.CASH_IN_DRAWER = amount(v[2]);
    d.SALE_CNT = number(v[3]);
    d.SALE_SUM = amount(v[4]);
    d.RET_CNT = number(v[5]);
    d.RET_SUM = amount(v[6]);
    d.CANCELED_CNT = number(v[7]);
    d.CANCELED_SUM = amount(v[8]);
    d.INSERT_CNT = number(v[9]);
    d.INSERT_SUM = amount(v[10]);
    d.RESERVE_CNT = number(v[11]);
    d.RESERVE_SUM = amount(v[12]);
    return 0;
}

int libGetCounters_RecCount(unsigned long long& purchases, unsigned long long& purchaseReturns)
{
    std::vector<std::string> v;
    const int rc = shiftInfo(15, v, 2);
    if (rc)
        return rc;
    purchases = number(v[0]);
    purchaseReturns = number(v[1]);
    return 0;
}

int libGetCounters_CorData(COR_DATA& d)
{
    std::vector<std::string> v;
    const int rc = shiftInfo(18, v, 3);
    if (rc)
        return rc;
    d.CNT = number(v[0]);
    d.CASH = amount(v[1]);
    d.CARD = amount(v[2]);
    return 0;
}

// A null cashier is sent as an empty field, so the command keeps its one field.
int libPrintXReport(const char* cashier) { return plain(0x20, {cashier ? cashier : ""}); }
int libPrintDocumentFromECT(unsigned docNumber) { return plain(0x73, {std::to_string(docNumber)}); }
int libPrintCopyReportFiscalization() { return plain(0xA3, {}); }
int libPrintServiceData() { return plain(0x94, {}); }

// Sends the moment as two fields, DDMMYY and HHMMSS: 7 March 2025, 09:05:00 goes out as "070325"
// and "090500". A null plant number becomes an empty third field.
int libAuthorization(const DateTimeStruct& when, const char* plantNumber)
{
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%02u%02u%02d", when.date.day, when.date.month, (when.date.year % 100 + 100) % 100);
    std::snprintf(time, sizeof time, "%02u%02u%02u", when.time.hour, when.time.minute, when.time.second);
    return plain(0x90, {date, time, plantNumber ? plantNumber : ""});
}

int libSetNVR(const SetNVRcmd& chunk)
{
    // The length is cut to the text really held, so the count sent does not promise more than
    // follows. With len 64 and a text of 40 characters, 40 characters go out and the count field
    // says 20.
    const size_t len = std::min<size_t>(chunk.len, chunk.text.size());
    return plain(0x97, {"3", std::to_string(chunk.address), std::to_string(len / 2), chunk.text.substr(0, len)});
}
