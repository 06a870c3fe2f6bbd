// The protocol's descriptions of its command codes and reply error codes
// (UTF-8): the core logs them, the clients show them with a failed reply.
#pragma once
#include <cstdint>

namespace fcclient {

// "Неизвестная команда" for a code without a description.
const char* CommandText(uint8_t code);
// "Неизвестная ошибка" for a code without a description.
const char* ErrorText(uint8_t code);

}  // namespace fcclient
