// List, menu, selection and scroll screens.
#include "lcd.h"

Lcd::SCROLL_ERR Lcd::scrollScreen(std::vector<std::string>, uint64_t&, const scrollScreenParam_t&) {
    return SCROLL_TEXT_EMPTY;
}
