// The client calls of receipts, cash documents, storage and shift state.
#include "fcclient/fclib.h"

#include "link.h"
#include "platform/system.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

using fcclient::Reply;

namespace {

using fcclient::copyOut;
using fcclient::run;

// Returns a reference, so the fallback must outlive the result; that is why libCloseDocument hands
// in a static string.
const std::string& fieldOr(const Reply& r, size_t n, const std::string& fallback)
{
    return n < r.fields.size() ? r.fields[n] : fallback;
}

// 0x78 request: the reply's values after the echoed request number.
int infoFN(int request, Reply& r, size_t need)
{
    int rc = run(0x78, {std::to_string(request)}, r);
    if (rc)
        return rc;
    // Field 0 is the echoed request number, so need = 3 asks for at least four fields. The callers
    // rely on this check when they read fields 1 to need without another one.
    return r.fields.size() > need ? 0 : FCCLIENT_ERR_NO_VALUE;
}

// Doesn't check n: the caller must have made sure the field exists. Text that is not a number
// reads as 0.
int num(const Reply& r, size_t n)
{
    return std::atoi(r.fields[n].c_str());
}

std::string twoDigits(int v)
{
    // The second modulo brings a negative value into 0..99 as well, so the result is two digits
    // for any input: 2024 gives "24", 7 gives "07" and -1 gives "99".
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", ((v % 100) + 100) % 100);
    return buf;
}

std::string text(const char* s)
{
    return s ? s : "";
}

}  // namespace

std::string libMoneyText(double sum)
{
    // Rounds to whole hundredths first and then works in integers, so the two parts can't
    // disagree. The sign is printed apart because mag / 100 loses it for small sums: -0.05 gives
    // kop = -5, mag = 5 and "-0.05". A sum that rounds to zero, such as -0.001, gets no minus.
    const long long kop = std::llround(sum * 100.0);
    const unsigned long long mag = static_cast<unsigned long long>(kop < 0 ? -kop : kop);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%02llu", kop < 0 ? "-" : "", mag / 100, mag % 100);
    return buf;
}

// The three outputs are written only after the request has succeeded; on an error they keep the
// caller's values.
int libGetCurFNState(int& fnState, int& document, int& warnings)
{
    Reply r;
    if (int rc = infoFN(2, r, 3))
        return rc;
    fnState = num(r, 1);
    document = num(r, 2);
    warnings = num(r, 3);
    return 0;
}

int libGetFN_Number(char* buf, size_t size)
{
    // Emptied before the request, so that a caller who ignores an error reads an empty string and
    // not old contents. A null buffer or zero size is passed over here.
    if (buf && size)
        buf[0] = '\0';
    Reply r;
    if (int rc = infoFN(1, r, 1))
        return rc;
    return copyOut(r.fields[1], buf, size);
}

int libLastFiscDoc_Number(char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    Reply r;
    if (int rc = infoFN(3, r, 1))
        return rc;
    return copyOut(r.fields[1], buf, size);
}

// Like libGetCurFNState, leaves the outputs alone unless the reply holds all three values.
int libGetCurShiftState(int& shift, int& open, int& receipt)
{
    Reply r;
    if (int rc = infoFN(6, r, 3))
        return rc;
    shift = num(r, 1);
    open = num(r, 2);
    receipt = num(r, 3);
    return 0;
}

int libGetStatusOFD(int& state, int& count, int& first, char* date, size_t size)
{
    if (date && size)
        date[0] = '\0';
    Reply r;
    if (int rc = infoFN(7, r, 4))
        return rc;
    // The numbers are stored before the date is copied, so a date that doesn't fit the buffer
    // returns an error with state, count and first already set.
    state = num(r, 1);
    count = num(r, 2);
    first = num(r, 3);
    return copyOut(r.fields[4], date, size);
}

int libGetStatusOFD(int& state)
{
    Reply r;
    int rc = run(0xA5, {}, r);
    if (rc)
        return rc;
    if (r.fields.empty())
        return FCCLIENT_ERR_NO_VALUE;
    // The core says 1 connected, 2 no server set, 0 not reachable.
    switch (std::atoi(r.fields[0].c_str())) {
    case 1: state = 1; break;
    case 2: state = 0; break;
    default: state = 2; break;
    }
    return 0;
}

int libGetBatteryVoltage(char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    Reply r;
    int rc = run(0x05, {"7"}, r);
    if (rc)
        return rc;
    // The value is taken from field 1, so a reply with a single field counts as having no value.
    if (r.fields.size() < 2)
        return FCCLIENT_ERR_NO_VALUE;
    return copyOut(r.fields[1], buf, size);
}

void getCurMPTime(tagPLDate& date, tagPLTime& time)
{
    // Fills in the current local time only when all six parts are zero. One nonzero part leaves
    // both structures as they are, so a given date with the time 00:00:00 is kept.
    if (date.year || date.month || date.day || time.hour || time.minute || time.second)
        return;
    const time_t now = Platform_Time();
    struct tm t;
    localtime_r(&now, &t);
    // struct tm counts years from 1900 and months from 0, hence the two additions.
    date.year = t.tm_year + 1900;
    date.month = static_cast<uint8_t>(t.tm_mon + 1);
    date.day = static_cast<uint8_t>(t.tm_mday);
    time.hour = static_cast<uint8_t>(t.tm_hour);
    time.minute = static_cast<uint8_t>(t.tm_min);
    time.second = static_cast<uint8_t>(t.tm_sec);
}

int libSetSolumDateTime(const tagPLDate& date, const tagPLTime& time)
{
    // Goes out as day, month, year and then hour, minute, second, two digits each: 5 March 2024,
    // 09:07:00 becomes "050324" and "090700".
    return run(0x14, {twoDigits(date.day) + twoDigits(date.month) + twoDigits(date.year),
                      twoDigits(time.hour) + twoDigits(time.minute) + twoDigits(time.second)});
}

int libSetFnDateTime(const DateTimeStruct& dt)
{
    return run(0x78, {"203", twoDigits(dt.date.day) + twoDigits(dt.date.month) + twoDigits(dt.date.year),
                      twoDigits(dt.time.hour) + twoDigits(dt.time.minute) + twoDigits(dt.time.second)});
}

int libOpenDocument(int type, int format, int print, int department, const char* cashier, int, int taxSystem)
{
    // Packs three values into one number: type in bits 0-3, format in bit 4, print in bits 5-7.
    // The format is masked where it stands, so it must come as 0x10 and not as 1. Type 2, format
    // 0x10 and print 1 give 2 + 16 + 32 = 50.
    const int mode = (type & 0x0F) | (format & 0x10) | ((print & 0x07) << 5);
    // A cash document has no department or cashier field in the core.
    if (type == DOC_TYPE_CASH_IN || type == DOC_TYPE_CASH_OUT)
        return run(0x30, {std::to_string(mode), "", std::to_string(taxSystem)});
    // Fields are told apart by position alone, so the empty one must stay to keep the tax system
    // in fifth place.
    return run(0x30, {std::to_string(mode), std::to_string(department), text(cashier), "", std::to_string(taxSystem)});
}

int libCancelDocument()
{
    return run(0x32, {});
}

int SolumLib::libAddPosition(const Position& p)
{
    char qty[40];
    // The quantity goes out with three decimals, so 1.5 becomes "1.500" and finer parts are
    // rounded away.
    std::snprintf(qty, sizeof qty, "%.3f", p.quantity);
    return run(0x42, {p.name, p.barcode, qty, libMoneyText(p.price), std::to_string(p.taxNumber), "",
                      std::to_string(p.department), std::to_string(p.discountKind), p.discountText,
                      libMoneyText(p.discountValue), std::to_string(p.calcMethod), std::to_string(p.calcObject),
                      p.countryCode, p.customsDeclaration, libMoneyText(p.exciseDuty)});
}

int libSetPosAddReq(const AdditionalReq& q)
{
    return run(0x24, {q.productCode, q.extraPosField, q.reserved, std::to_string(q.agentType), q.supplierInn,
                      q.supplierPhone, q.supplierName, q.transferOperatorAddress, q.transferOperatorInn,
                      q.transferOperatorName, q.transferOperatorPhone, q.payingAgentOperation, q.payingAgentPhone,
                      q.paymentOperatorPhone});
}

int libSetPosAddReq(const char* t)
{
    return run(0x24, {"", text(t), "", "0"});
}

int libSubTotal()
{
    return run(0x44, {});
}

int libAddDiscount(int kind, const char* name, uint64_t amount)
{
    // The amount counts whole currency units here, not hundredths: 5 goes out as "5.00".
    return run(0x45, {std::to_string(kind), text(name), libMoneyText(static_cast<double>(amount))});
}

int libAddMargin(int kind, const char* name, int amount)
{
    // A markup is a discount of the opposite sign.
    return run(0x45, {std::to_string(kind), text(name), libMoneyText(-static_cast<double>(amount))});
}

int libAddPayment(int type, double sum, const char* t)
{
    return run(0x47, {std::to_string(type), libMoneyText(sum), text(t)});
}

int libPrintRequsitOFD(int tag, int kind, const char* name, const char* value)
{
    return run(0x57, {std::to_string(tag), std::to_string(kind), text(name), text(value)});
}

int libPrintRequisite(int code, int attributes, const char* t1, const char* t2, const char* t3, const char* t4)
{
    std::vector<std::string> fields = {std::to_string(code), std::to_string(attributes), text(t1)};
    // Null or empty texts are left out and not sent as empty fields, so the later ones move up:
    // with t2 null, t3 becomes the fourth field. The first text is sent even when empty.
    for (const char* t : {t2, t3, t4})
        if (t && *t)
            fields.push_back(t);
    return run(0x49, fields);
}

int libCloseDocument(const CloseDocParam& p, CloseDocResult& out)
{
    Reply r;
    int rc = run(0x31,
                 {std::to_string(p.flags), p.buyerAddress, std::to_string(p.closeFlags), p.placeSettle, p.senderEmail,
                  p.automatNumber, p.userReqName, p.userReqValue, p.buyer, p.buyerInn},
                 r);
    // Holds the result of the command itself. A reply that is too short still leaves 0 here, so
    // callers must go by the return value.
    out.code = rc;
    if (rc)
        return rc;
    // The highest index read below is 8, so nine fields make each direct access valid.
    if (r.fields.size() < 9)
        return FCCLIENT_ERR_NO_VALUE;
    static const std::string none;
    out.fdNumber = std::atoi(r.fields[3].c_str());
    out.fiscalSign = static_cast<uint32_t>(std::strtoul(r.fields[4].c_str(), nullptr, 10));
    out.shiftNumber = std::atoi(r.fields[6].c_str());
    const std::string& counter = fieldOr(r, 1, none);
    const size_t dot = counter.find('.');
    // Takes the number after the first dot of the counter: "12.34" gives 34. Without a dot the
    // receipt number is 0.
    out.receiptNumber = dot == std::string::npos ? 0 : std::atoi(counter.c_str() + dot + 1);
    out.date = r.fields[7];
    out.time = r.fields[8];
    return 0;
}

int libCloseDocumentLite(int flags, const char* buyerAddress, int closeFlags)
{
    // Sends only the first three fields of the command that libCloseDocument uses, and gives back
    // no document data.
    return run(0x31, {std::to_string(flags), text(buyerAddress), std::to_string(closeFlags)});
}

int libCashInOut(const char* t, double sum)
{
    return run(0x48, {text(t), libMoneyText(sum)});
}

namespace {

std::string kopecksText(uint64_t kopecks)
{
    // Works on integers throughout, so large sums lose nothing to floating point: 12345 gives
    // "123.45" and 5 gives "0.05".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%02llu", static_cast<unsigned long long>(kopecks / 100),
                  static_cast<unsigned long long>(kopecks % 100));
    return buf;
}

}  // namespace

// The sums are already in hundredths and go through kopecksText, not libMoneyText. As an example
// of the flags, byOrder with taxSystem 2 and no purchase gives 1 + (2 << 2) = 9.
int libCorrectionReceipt(const CorrectionReceipt& c)
{
    // Flags: bit 0 by order, bit 1 expense, bits 2-4 the tax system; bit 5
    // (six tax sums) stays clear: one rate with the five texts after it.
    const unsigned flags = (c.byOrder ? 0x01u : 0u) | (c.purchase ? 0x02u : 0u) | ((c.taxSystem & 0x07u) << 2);
    std::vector<std::string> fields = {c.cashier};
    for (uint64_t s : c.sums)
        fields.push_back(kopecksText(s));
    fields.push_back(std::to_string(flags));
    fields.push_back(c.basisDate);
    fields.push_back(c.basisNumber);
    fields.push_back(c.basisName);
    fields.push_back(std::to_string(c.taxRate));
    for (int i = 0; i < 5; ++i)
        fields.emplace_back();
    fields.emplace_back();  // no extra requisite
    return run(0x58, fields);
}

int libGetLastRecieptData(LastReceiptData& out)
{
    Reply r;
    int rc = run(0x03, {"2"}, r);
    if (rc)
        return rc;
    // Field 9 is the last one read, so ten fields are needed; field 7 is not used.
    if (r.fields.size() < 10)
        return FCCLIENT_ERR_NO_VALUE;
    out.type = std::atoi(r.fields[1].c_str());
    out.counter = r.fields[2];
    out.purchase = std::atoi(r.fields[3].c_str());
    out.docNumber = std::atoi(r.fields[4].c_str());
    out.sum = std::atof(r.fields[5].c_str());
    out.discounts = std::atof(r.fields[6].c_str());
    out.fiscalSign = r.fields[8];
    out.fdNumber = std::atoi(r.fields[9].c_str());
    return 0;
}

int libPrintBarCode(int position, int width, int height, int type, const char* data)
{
    return run(0x41, {std::to_string(position), std::to_string(width), std::to_string(height), std::to_string(type),
                      text(data)});
}

int scrollPaper()
{
    // Goes outside any frame, so 0 means only that the byte was sent, not that the paper moved.
    return fcclient::link::sendBare("\n");
}

int libOpenShift(const char* cashier)
{
    return run(0x23, {text(cashier)});
}

int libPrintZReport(const char* cashier, int)
{
    return run(0x21, {text(cashier)});
}

int libEmergencyCloseShift()
{
    return run(0xA0, {""});
}

int libCurrentStatusReport(const char* cashier)
{
    return run(0x59, {text(cashier)});
}

int libCloseFN(const char* cashier, uint32_t& fd, uint32_t& fp, std::string& dateTime)
{
    Reply r;
    int rc = run(0x71, {text(cashier)}, r);
    if (rc)
        return rc;
    // All four fields must be there before the first output is set, so a short reply changes none
    // of them.
    if (r.fields.size() < 4)
        return FCCLIENT_ERR_NO_VALUE;
    fd = static_cast<uint32_t>(std::strtoul(r.fields[0].c_str(), nullptr, 10));
    fp = static_cast<uint32_t>(std::strtoul(r.fields[1].c_str(), nullptr, 10));
    // Joins the two fields with nothing between them; the caller has to split them again if it
    // needs the parts.
    dateTime = r.fields[2] + r.fields[3];
    return 0;
}

int libEmegencyCloseFN()
{
    return run(0xA4, {});
}

int command0x9B()
{
    return run(0x9B, {});
}
