// The layer's one connection to the fiscal core and its exchange lock,
// shared by the library calls and the raw channel.
#pragma once
#include "fcclient/frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fcclient {
namespace link {

// Under the exchange lock: connects when needed, sends the frame, and waits
// for and checks its reply unless `expectReply` is false. Returns 0 with the
// reply taken (its error code then tells the core's answer), or a link code.
int exchange(uint8_t code, const std::string& data, Reply& reply, bool expectReply = true);
// The same with text fields, in which STX, ETX and FS become spaces.
int exchangeFields(uint8_t code, const std::vector<std::string>& fields, Reply& reply);
// Sends bytes outside any frame (no reply is owed): 0 or a link code.
int sendBare(const std::string& bytes);
// Opens the shared connection when it is not open: 0 or a link code.
int ensureConnected();

}  // namespace link

// The reply's field `n`, or null when it has none.
const std::string* field(const Reply& r, size_t n);
// Runs one command with text fields: 0, the core's error or a link code.
int run(uint8_t code, const std::vector<std::string>& fields, Reply& reply);
// The same for a command whose reply fields the caller does not need.
int run(uint8_t code, const std::vector<std::string>& fields);
// A terminated copy of `value` into the caller's buffer; refused (the buffer
// left terminated) when it does not fit.
int copyOut(const std::string& value, char* buf, size_t size);

}  // namespace fcclient
