// fiscal_doc: one item of a printed document, as the printer builds it and
// the printed-document store keeps it (one row per item).
#pragma once
#include <cstdint>
#include <string>

struct fiscal_doc {
    bool font_mode = false;  // stored, never acted on when printing
    uint8_t font = 0;        // a Printer::font_t value
    std::string text;        // CP866; may hold several lines separated by "\n"
    int32_t type = 0;        // 0 text or font item, 1 QR-code item
};
