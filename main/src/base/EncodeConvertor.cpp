// EncodeConvertor (see EncodeConvertor.h). CP866 goes through the register's
// one converter; CP1251 through iconv, whose "//IGNORE" drops what the target
// lacks but still ends the call with EILSEQ: that case is a lossy success
// here, not a failure. Output is collected in a growing text, so there is no
// limit on the length of a conversion.
#include "EncodeConvertor.h"

#include "convert.h"
#include "logstore/logstore.h"
#include "platform/cp866.h"

#include <cerrno>
#include <cstring>

namespace {

const char kUtf8[] = "UTF-8";
const char kCp1251[] = "CP1251";
const char kCp1251Lossy[] = "CP1251//IGNORE";

bool runnable(const int* err, bool empty) { return err && *err == 0 && !empty; }

} // namespace

std::string EncodeConvertor::UTF8toCP866(const std::string& text, int* err)
{
    if (!runnable(err, text.empty()))
        return std::string();
    return cp866Of(text);
}

std::string EncodeConvertor::UTF8toCP866(const char* bytes, unsigned count, int* err)
{
    if (!runnable(err, count == 0))
        return std::string();
    return cp866Of(upToNul(bytes, count));
}

std::string EncodeConvertor::CP866toUTF8(const std::string& text, int* err)
{
    if (!runnable(err, text.empty()))
        return std::string();
    const std::string in(text.c_str());  // up to the first NUL byte
    return Cp866_ToUtf8(in.data(), in.size());
}

std::string EncodeConvertor::CP866toUTF8(const char* bytes, unsigned count, int* err)
{
    if (!runnable(err, count == 0))
        return std::string();
    const std::string in = upToNul(bytes, count);
    return Cp866_ToUtf8(in.data(), in.size());
}

std::string EncodeConvertor::UTF8toCP1251(const std::string& text, int* err)
{
    if (!runnable(err, text.empty()))
        return std::string();
    return conv(kCp1251Lossy, kUtf8, text, err);
}

std::string EncodeConvertor::CP1251toUTF8(const std::string& text, int* err)
{
    if (!runnable(err, text.empty()))
        return std::string();
    return conv(kUtf8, kCp1251, text, err);
}

std::string EncodeConvertor::upToNul(const char* bytes, unsigned count)
{
    if (!bytes) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return std::string();
    }
    // Everything after a NUL byte is never part of the result.
    const void* nul = std::memchr(bytes, 0, count);
    size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - bytes) : count;
    return std::string(bytes, len);
}

std::string EncodeConvertor::cp866Of(const std::string& text)
{
    const std::string in(text.c_str());  // up to the first NUL byte
    std::string out;
    if (Cp866_FromUtf8Text(in, &out))
        return out;
    // Something was left out: guillemets are the usual cause, so the text
    // goes again with straight quotes, leaving out only what still has no form.
    const std::string quoted = Convert::replaceSymbols(in);
    Cp866_FromUtf8(quoted.data(), quoted.size(), &out, true);
    return out;
}

std::string EncodeConvertor::conv(const char* to, const char* from, const std::string& text, int* err)
{
    if (!err) {
        logERR_c(0, "%s nullptr!", __PRETTY_FUNCTION__);
        return std::string();
    }
    *err = 0;
    const bool ignore = std::strstr(to, "//IGNORE") != nullptr;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        logERR_c(0, "Converter Error with %s", text.c_str());
        *err = 1;
        return std::string();
    }
    bool lossy = false;
    std::string result = convert(cd, ignore, text, err, &lossy);
    if (*err || lossy) {
        // Guillemets are the usual cause: the second try has straight quotes.
        std::string quoted = Convert::replaceSymbols(text);
        if (*err)
            logERR_c(0, "Converter Error with %s", text.c_str());
        if (*err || quoted != text) {
            *err = 0;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            result = convert(cd, ignore, quoted, err, &lossy);
        }
    }
    iconv_close(cd);
    return result;
}

std::string EncodeConvertor::convert(iconv_t cd, bool ignore, const std::string& text, int* err, bool* lossy)
{
    *lossy = false;
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string();
    std::string in(text.c_str());  // up to the first NUL byte
    std::string result;
    // Three bytes per input byte hold any of these code pages in UTF-8, so one
    // call normally converts everything; E2BIG only makes another round.
    std::string out(3 * (in.size() + 1), '\0');
    char* ip = &in[0];
    size_t il = in.size();
    while (il > 0) {
        char* op = &out[0];
        size_t ol = out.size();
        size_t before = il;
        size_t r = iconv(cd, &ip, &il, &op, &ol);
        int e = errno;
        result.append(out.data(), out.size() - ol);
        if (r != static_cast<size_t>(-1))
            break;
        if (e == E2BIG && il < before)
            continue;
        if (ignore && (e == EILSEQ || e == EINVAL)) {
            *lossy = true;
            if (il == 0 || e == EINVAL)
                break;  // all converted, or an unfinished sequence at the end dropped
            if (il < before)
                continue;
        }
        *err = 1;
        return std::string();
    }
    return result;
}

std::string toCp866(const std::string& utf8)
{
    int err = 0;
    EncodeConvertor conv;
    return conv.UTF8toCP866(utf8, &err);
}
