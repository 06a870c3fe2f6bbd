// Code page conversion through iconv.
#include "fcclient/codepage.h"

#include <iconv.h>

namespace fcclient {
namespace {

std::string recode(const std::string& in, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return in;
    std::string out(in.size() * 4 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = &out[0];
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1))
        return in;
    out.resize(out.size() - dstLeft);
    return out;
}

}  // namespace

std::string toCp866(const std::string& utf8) { return recode(utf8, "CP866", "UTF-8"); }

std::string fromCp866(const std::string& cp866) { return recode(cp866, "UTF-8", "CP866"); }

}  // namespace fcclient
