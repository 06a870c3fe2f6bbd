// Code page conversion through the register's one converter.
#include "fcclient/codepage.h"

#include "platform/cp866.h"

namespace fcclient {

// A text that does not convert is kept as it is.
std::string toCp866(const std::string& utf8)
{
    std::string out;
    return Cp866_FromUtf8Text(utf8, &out) ? out : utf8;
}

std::string fromCp866(const std::string& cp866) { return Cp866_ToUtf8(cp866.data(), cp866.size()); }

}  // namespace fcclient
