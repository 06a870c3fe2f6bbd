/*
 * Registers the unit with command 0x60, reads registration data and stored documents back with
 * 0x78, and fetches a document's lines with 0xB5. Replies arrive as text fields, and their numbers
 * are checked before they reach the caller. A document can be read whole or in pieces. For pieces,
 * libGetDocSTLV comes first and stores the announced length in a counter shared by the whole
 * process; libGetRegistrTLV is then repeated until it returns FCCLIENT_DOC_END. Registration
 * pieces leave that counter alone and end on the storage's own answer.
 */
#include "fcclient/doclib.h"

#include "link.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

using fcclient::Reply;
using fcclient::copyOut;
using fcclient::run;

// Refuses a missing or empty field and one with anything after the digits, such as "12x". The
// output is written on success only.
bool toU32(const std::string* text, uint32_t& out)
{
    if (!text || text->empty())
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text->c_str(), &end, 10);
    if (*end != '\0')
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool isHex(const std::string& text)
{
    // Two digits make one byte, so an odd length cannot be whole bytes. An empty text passes and
    // stands for no bytes.
    if (text.size() % 2 != 0)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// The storage's answer once a report has no further TLV.
constexpr uint8_t kNoMoreData = 0x48;

// The document being read piece by piece: what remains of the length that
// request 15 announced. Readers of one document are serialised by BIOS's
// command mutex; the lock keeps the counter itself sound.
struct Reading {
    std::mutex mu;
    // Counted in bytes, not hex digits. Zero means that no document is open or that it has been
    // read to its end.
    long remaining = 0;
};

// Created on first use, which C++ makes thread-safe. There is one counter, so opening a second
// document gives up the place in the first.
Reading& reading()
{
    static Reading r;
    return r;
}

// Gives the last two digits with a leading zero: 7 becomes "07" and 2024 becomes "24".
std::string two(int v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

}  // namespace

int libRegistrationEx(uint8_t type, const std::string& regNumber, const std::string& inn, int systemTax, int rej,
                      const std::string& cashier, const tagPLDateTime& when, const std::vector<std::string>& texts,
                      bool printerInAutomat)
{
    std::vector<std::string> f = {std::to_string(type),
                                  regNumber,
                                  inn,
                                  std::to_string(systemTax),
                                  std::to_string(rej),
                                  cashier,
                                  two(when.day) + two(when.month) + two(when.year),
                                  two(when.hour) + two(when.minute) + two(when.second)};
    // Exactly ten text fields go out: missing ones are sent empty and those past the tenth are
    // left off. This keeps the printer flag at its fixed place as the 19th field, after 8 + 10.
    for (size_t i = 0; i < 10; ++i)
        f.push_back(i < texts.size() ? texts[i] : std::string());
    f.push_back(printerInAutomat ? "1" : "0");
    Reply r;
    return run(0x60, f, r);
}

int libGetRegDateTime(char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    Reply r;
    if (int rc = run(0x78, {"4"}, r))
        return rc;
    // The values start at field 1; field 0 is not read. Date and time are joined with a space, in
    // the form the unit sent them.
    const std::string* date = fcclient::field(r, 1);
    const std::string* time = fcclient::field(r, 2);
    if (!date || !time)
        return FCCLIENT_ERR_NO_VALUE;
    return copyOut(*date + " " + *time, buf, size);
}

int libGetLastRegData(uint32_t& fd, uint32_t& fiscalSign)
{
    Reply r;
    if (int rc = run(0x78, {"19"}, r))
        return rc;
    uint32_t a = 0, b = 0;
    if (!toU32(fcclient::field(r, 1), a) || !toU32(fcclient::field(r, 2), b))
        return FCCLIENT_ERR_NO_VALUE;
    fd = a;
    fiscalSign = b;
    return 0;
}

int libGetRegFDNumber(int& fd)
{
    uint32_t number = 0, sign = 0;
    int rc = libGetLastRegData(number, sign);
    // Assigned on success only, so a failed call leaves the caller's number alone.
    if (rc == 0)
        fd = static_cast<int>(number);
    return rc;
}

int libGetRegSTLV(int& type)
{
    Reply r;
    if (int rc = run(0x78, {"20", "0"}, r))
        return rc;
    uint32_t t = 0;
    if (!toU32(fcclient::field(r, 1), t))
        return FCCLIENT_ERR_NO_VALUE;
    type = static_cast<int>(t);
    return 0;
}

int libGetDocSTLV(uint32_t number, int& length, int& type)
{
    {
        // Cleared before the request, so a failure below cannot leave the previous document's
        // remainder to be read on. The inner block frees the lock before the exchange; it must, as
        // this function locks the same non-recursive mutex again further down.
        std::lock_guard<std::mutex> g(reading().mu);
        reading().remaining = 0;
    }
    Reply r;
    if (int rc = run(0x78, {"15", std::to_string(number)}, r))
        return rc;
    uint32_t t = 0, len = 0;
    if (!toU32(fcclient::field(r, 1), t) || !toU32(fcclient::field(r, 2), len))
        return FCCLIENT_ERR_NO_VALUE;
    type = static_cast<int>(t);
    length = static_cast<int>(len);
    std::lock_guard<std::mutex> g(reading().mu);
    reading().remaining = len;
    return 0;
}

int libGetRegistrTLV(char* buf, size_t size, bool registration)
{
    if (buf && size)
        buf[0] = '\0';
    // With nothing left, the end is reported without asking the unit. The lock is released before
    // the exchange that follows.
    if (!registration) {
        std::lock_guard<std::mutex> g(reading().mu);
        if (reading().remaining <= 0)
            return FCCLIENT_DOC_END;
    }
    Reply r;
    int rc = run(0x78, {registration ? "21" : "16"}, r);
    // This code means the end for a registration report alone. While a document is being read it
    // is returned as an ordinary error, since there the counter decides the end.
    if (registration && rc == kNoMoreData)
        return FCCLIENT_DOC_END;
    if (rc)
        return rc;
    const std::string hex = r.fields.empty() ? std::string() : r.fields[0];
    if (!isHex(hex))
        return FCCLIENT_ERR_BAD_FRAME;
    // A failed copy returns before the counter is reduced, so the piece is not counted as read.
    if (int c = copyOut(hex, buf, size))
        return c;
    if (!registration) {
        std::lock_guard<std::mutex> g(reading().mu);
        // With 300 bytes announced, a piece of 80 hex digits takes off 40 and leaves 260. The
        // counter is signed, so a piece longer than the remainder takes it below zero, which the
        // check above also treats as the end.
        reading().remaining -= static_cast<long>(hex.size() / 2);
    }
    return 0;
}

int libGetFnDocBin(uint32_t number, std::vector<uint8_t>& doc, bool& confirmed, int& type)
{
    Reply r;
    if (int rc = run(0x78, {"11", std::to_string(number)}, r))
        return rc;
    uint32_t flag = 0, t = 0;
    const std::string* hex = fcclient::field(r, 1);
    // Here the answer starts at field 0: the flag, the document in hex, then the type. All three
    // must be present before any output is touched.
    if (!toU32(fcclient::field(r, 0), flag) || !hex || !toU32(fcclient::field(r, 2), t))
        return FCCLIENT_ERR_NO_VALUE;
    if (!isHex(*hex))
        return FCCLIENT_ERR_BAD_FRAME;
    std::vector<uint8_t> bytes;
    bytes.reserve(hex->size() / 2);
    // Steps by digit pairs, "1F" giving 31. The even length checked above guarantees that the last
    // pair is complete.
    for (size_t i = 0; i < hex->size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::strtoul(hex->substr(i, 2).c_str(), nullptr, 16)));
    doc = std::move(bytes);
    confirmed = flag != 0;
    type = static_cast<int>(t);
    return 0;
}

int libGetInfoFromECT_FP(uint32_t number, char* buf, size_t size)
{
    if (buf && size)
        buf[0] = '\0';
    Reply r;
    if (int rc = run(0xB5, {std::to_string(number)}, r))
        return rc;
    // The document's lines come as fields.
    std::string text;
    // The line break goes before every line but the first, so the text does not end with one. A
    // reply without fields gives an empty text.
    for (size_t i = 0; i < r.fields.size(); ++i)
        text += (i ? "\n" : "") + r.fields[i];
    return copyOut(text, buf, size);
}
