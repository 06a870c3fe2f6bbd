// The Belarusian calls (0xC0-0xCF). Their field layouts are the wire table
// of fclib.h; this file only follows it.
#include "fcclient/fclib.h"

#include "link.h"

#include <cstdio>
#include <cstdlib>

using fcclient::Reply;
using fcclient::run;

namespace {

// A null pointer becomes an empty field, because building a std::string from null is undefined.
std::string text(const char* s)
{
    return s ? s : "";
}

std::string num(long long v)
{
    return std::to_string(v);
}

// Builds DDMMYY, so 5 March 2024 becomes "050324". The century is dropped: 1924 and 2024 give the
// same text.
std::string date6(const tagPLDate& d)
{
    char buf[16];
    // Adding 100 after the first remainder keeps the year from going negative: -1 gives 99, while
    // 2024 gives 24 + 100 = 124 and then 24.
    std::snprintf(buf, sizeof buf, "%02u%02u%02d", static_cast<unsigned>(d.day % 100),
                  static_cast<unsigned>(d.month % 100), ((d.year % 100) + 100) % 100);
    return buf;
}

// Strict decimal readers: a field that is missing or not a number is refused.
bool toLL(const std::string* f, long long& out)
{
    // An empty text has to be refused here, since strtoll would stop at once on its terminator and
    // the check below would accept it as 0.
    if (!f || f->empty())
        return false;
    char* end = nullptr;
    out = std::strtoll(f->c_str(), &end, 10);
    // The number must reach the end of the text: "12" passes, "12a" is refused. The output has
    // already been written by then, so it means nothing when the result is false.
    return *end == '\0';
}

bool toDouble(const std::string* f, double& out)
{
    if (!f || f->empty())
        return false;
    char* end = nullptr;
    out = std::strtod(f->c_str(), &end);
    return *end == '\0';
}

// Reads the reply's fields in order; any miss makes the whole reply unusable.
class Fields {
public:
    // Keeps a reference and no copy, so the Reply must outlive this reader.
    explicit Fields(const Reply& r) : r_(r) {}
    // The position moves on even when the field is missing or bad, so a failed read cannot be
    // retried. The order of the calls is the order of the fields on the wire.
    const std::string* next() { return fcclient::field(r_, pos_++); }
    bool ll(long long& v) { return toLL(next(), v); }
    template <class T>
    bool integer(T& v)
    {
        long long x = 0;
        if (!ll(x))
            return false;
        v = static_cast<T>(x);
        return true;
    }
    bool money(double& v) { return toDouble(next(), v); }
    // Unlike the numeric readers, this one accepts an empty field; a missing one is refused.
    bool str(std::string& v)
    {
        const std::string* f = next();
        if (!f)
            return false;
        v = *f;
        return true;
    }

private:
    const Reply& r_;
    size_t pos_ = 0;
};

}  // namespace

int libOpenDocument_By(int type, int format, int print, int department, const char* cashier, int fixed)
{
    return run(0xC0, {num(type), num(format), num(print), num(department), text(cashier), num(fixed)});
}

int libAddPositionLarge_By(const char* name, const char* code, double quantity, double price, uint8_t taxNumber,
                           int posNumber, uint8_t extra)
{
    char qty[40];
    // The quantity travels with three decimals, so 1.5 is sent as "1.500".
    std::snprintf(qty, sizeof qty, "%.3f", quantity);
    return run(0xC1, {text(name), text(code), qty, libMoneyText(price), num(taxNumber), num(posNumber), num(extra)});
}

int libCloseDocument_By(uint8_t flag, CloseDocResult_By& result)
{
    Reply r;
    int rc = run(0xC2, {num(flag)}, r);
    // Set before anything else can return, so the caller finds the call's own code in the result
    // on the early exits too.
    result.code = rc;
    // An error with no fields ends here. An error that came with fields goes on, so that the
    // document, receipt and shift numbers can still be handed over.
    if (rc && r.fields.empty())
        return rc;
    Fields f(r);
    long long code = 0;
    CloseDocResult_By got;
    // The close's code is the unit's result, one of its codes 0 to 255: any
    // other number is no result, cut to an int it was a code nobody knows.
    if (!f.ll(code) || code < 0 || code > 255 || !f.integer(got.docNumber) || !f.integer(got.receiptNumber) ||
        !f.integer(got.shiftNumber)) {
        // Unusable fields change nothing but the code: a failed call keeps its own error, and a
        // call that returned 0 becomes FCCLIENT_ERR_NO_VALUE.
        result.code = rc ? rc : FCCLIENT_ERR_NO_VALUE;
        return result.code;
    }
    // A nonzero code from the call outranks the one in the reply. With rc 0 and the fields 0, 12,
    // 7, 3 the result is code 0, document 12, receipt 7, shift 3.
    got.code = rc ? rc : static_cast<int>(code);
    result = got;
    return result.code;
}

int libCancelDocument_By(uint32_t docNumber, const char* t, const double (&sums)[16])
{
    // The request has 18 fields: the number, the text and then the sixteen sums in array order,
    // zeros included.
    std::vector<std::string> fields = {num(docNumber), text(t)};
    for (double s : sums)
        fields.push_back(libMoneyText(s));
    return run(0xC3, fields);
}

int libGetLastRecieptData_By(LastReceiptData_By& out)
{
    Reply r;
    if (int rc = run(0xC4, {}, r))
        return rc;
    Fields f(r);
    // Filled aside and copied out after the seventh field has been read, so a short or malformed
    // reply leaves the caller's structure as it was.
    LastReceiptData_By got;
    if (!f.integer(got.type) || !f.str(got.counter) || !f.integer(got.purchase) || !f.integer(got.docNumber) ||
        !f.money(got.sum) || !f.money(got.discount) || !f.money(got.markup))
        return FCCLIENT_ERR_NO_VALUE;
    out = got;
    return 0;
}

int libOpenShift_By()
{
    return run(0xC5, {});
}

int libPrintZReport_By(const char* cashier)
{
    return run(0xC6, {text(cashier)});
}

int libGetSettingsKSA_By(int table, int index, char* buf, size_t size)
{
    // Emptied before the exchange, so a caller that ignores the return code sees an empty string
    // and not old contents. A null or zero-sized buffer is not touched here.
    if (buf && size)
        buf[0] = '\0';
    Reply r;
    if (int rc = run(0xC7, {num(table), num(index)}, r))
        return rc;
    const std::string* v = fcclient::field(r, 0);
    if (!v)
        return FCCLIENT_ERR_NO_VALUE;
    return fcclient::copyOut(*v, buf, size);
}

int libSetSettingsKSA_By(int table, int index, const char* t)
{
    return run(0xC8, {num(table), num(index), text(t)});
}

int libGetStatusFlags_By(int& fatal, int& current, int& document, int& skno)
{
    Reply r;
    if (int rc = run(0xC9, {}, r))
        return rc;
    Fields f(r);
    // Read into locals first, so the four outputs change together or not at all.
    int a = 0, b = 0, c = 0, d = 0;
    if (!f.integer(a) || !f.integer(b) || !f.integer(c) || !f.integer(d))
        return FCCLIENT_ERR_NO_VALUE;
    fatal = a;
    current = b;
    document = c;
    skno = d;
    return 0;
}

// The reply is flat: five header fields, then three lists, each led by its count. An adjustment
// takes three fields, an item one and a payment two. With 1 adjustment, 2 items and 1 payment that
// is 5 + 1 + 3 + 1 + 2 + 1 + 2 = 15 fields.
int libGetDocFromKL(uint32_t docNumber, DocFromKL& doc)
{
    Reply r;
    if (int rc = run(0xCA, {num(docNumber)}, r))
        return rc;
    Fields f(r);
    DocFromKL got;
    long long count = 0;
    if (!f.integer(got.shiftNumber) || !f.integer(got.docKind) || !f.integer(got.receiptNumber) ||
        !f.integer(got.fdNumber) || !f.str(got.cashierName) || !f.ll(count) || count < 0)
        return FCCLIENT_ERR_NO_VALUE;
    // The count is not used to reserve memory. If it promises more than the reply holds, the loop
    // ends with an error at the first missing field.
    for (long long i = 0; i < count; ++i) {
        KlAdjustment a;
        if (!f.integer(a.kind) || !f.integer(a.extra) || !f.integer(a.amount))
            return FCCLIENT_ERR_NO_VALUE;
        got.adjustments.push_back(a);
    }
    // The same variable now takes the items' count. It can be read just here, once the adjustments
    // have been consumed in full, because the position in the reply is the sole guide.
    if (!f.ll(count) || count < 0)
        return FCCLIENT_ERR_NO_VALUE;
    for (long long i = 0; i < count; ++i) {
        std::vector<uint8_t> packed;
        KlDocItem item;
        const std::string* hex = f.next();
        // An item is one hex field holding a packed record. Its decoded size must match the layout
        // exactly before the record is parsed.
        if (!hex || !fcclient::fromHex(*hex, packed) || packed.size() != KlDocItemLayout::SIZE ||
            !parseKlDocItem(packed.data(), packed.size(), item))
            return FCCLIENT_ERR_NO_VALUE;
        got.items.push_back(item);
    }
    if (!f.ll(count) || count < 0)
        return FCCLIENT_ERR_NO_VALUE;
    for (long long i = 0; i < count; ++i) {
        KlPayment p;
        if (!f.str(p.name) || !f.integer(p.amount))
            return FCCLIENT_ERR_NO_VALUE;
        got.payments.push_back(p);
    }
    // Reached when the three lists are complete, so the caller does not get a half-read document.
    doc = got;
    return 0;
}

int libKLDocRead(int docNumber, std::vector<std::string>& lines)
{
    Reply r;
    if (int rc = run(0xCB, {num(docNumber)}, r))
        return rc;
    // Replaces what the caller had with the fields as they came. A successful reply without fields
    // gives an empty list, not an error.
    lines = r.fields;
    return 0;
}

int libKLDocPrint(int docNumber)
{
    return run(0xCC, {num(docNumber)});
}

int libBLRPrintControlTapeFromECT()
{
    return run(0xCD, {});
}

int libPrintFiscalReportByDate(int kind, const tagPLDate& from, const tagPLDate& to, const char* password,
                               const char* cashier)
{
    return run(0xCE, {num(kind), date6(from), date6(to), text(password), text(cashier)});
}

int getStrServiceInfoSKNO(int request, int param, std::string& out)
{
    Reply r;
    if (int rc = run(0xCF, {num(request), num(param)}, r))
        return rc;
    const std::string* v = fcclient::field(r, 0);
    // A missing field is the error here; an empty one is handed over as a valid answer.
    if (!v)
        return FCCLIENT_ERR_NO_VALUE;
    out = *v;
    return 0;
}
