// The requests of the exported operation wrappers.
#pragma once
#include "bankterm/bankterm.h"

#include <string>

// A view's text: up to its first NUL, never past its size.
std::string view_text(StringView v);

std::string generate_simple_cmd(const std::string& method);
std::string generate_purchase_json(int amount, int code, const std::string& name, int exponent);
std::string generate_cancel_json(int amount, const std::string& rrn, int code, const std::string& name, int exponent);
std::string generate_refund_json(int amount, const std::string& rrn, int code, const std::string& name, int exponent);
std::string generate_presskey_json(const std::string& key, const std::string& message, const std::string& image, int x,
                                   int y, int timeout);
std::string generate_qr_json(const std::string& data, const std::string& caption, int x, int y, int timeout);
std::string generate_datetime_json(const std::string& date, const std::string& time);

extern const char* const reversalLast;
