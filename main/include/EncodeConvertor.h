// Text conversion between UTF-8 and the two Cyrillic code pages of the
// register, CP866 (fiscal core, printer, screens; through platform/cp866.h)
// and CP1251 (through iconv).
// Stateless: every call opens and closes its own descriptor, so one object may
// serve several threads. Failure is reported through the caller's flag, which
// is sticky: a set flag makes every later conversion answer an empty text.
// Conversions to a single-byte page drop the characters the page lacks; when
// such a loss or a failure is caused by typographic guillemets, the text is
// converted once more with straight double quotes in their place.
#pragma once
#include <iconv.h>
#include <string>

class EncodeConvertor {
public:
    EncodeConvertor() = default;
    virtual ~EncodeConvertor() = default;

    std::string UTF8toCP866(const std::string& text, int* err);
    std::string UTF8toCP866(const char* bytes, unsigned count, int* err);
    std::string CP866toUTF8(const std::string& text, int* err);
    std::string CP866toUTF8(const char* bytes, unsigned count, int* err);
    std::string UTF8toCP1251(const std::string& text, int* err);
    std::string CP1251toUTF8(const std::string& text, int* err);

private:
    std::string conv(const char* to, const char* from, const std::string& text, int* err);
    // The bytes up to the first NUL byte (or all `count`).
    std::string upToNul(const char* bytes, unsigned count);
    // CP866 through the register's one converter, leaving out what it lacks.
    std::string cp866Of(const std::string& text);
    // One conversion of the text up to its first NUL byte. Sets *err on
    // failure; sets *lossy when characters were dropped on purpose.
    std::string convert(iconv_t cd, bool ignore, const std::string& text, int* err, bool* lossy);
};

// The one helper through which texts written in the source as UTF-8 become the
// CP866 bytes the register stores, prints and logs.
std::string toCp866(const std::string& utf8);

// A source literal in CP866, converted once per call site.
#define CP866_TEXT(utf8) ([]() -> const char* { static const std::string cp866text = toCp866(utf8); return cp866text.c_str(); }())
