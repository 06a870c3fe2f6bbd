// The protocol's texts are CP866; clients type and show UTF-8.
#pragma once
#include <string>

namespace fcclient {

// Text that does not convert is passed on as it is.
std::string toCp866(const std::string& utf8);
std::string fromCp866(const std::string& cp866);

}  // namespace fcclient
