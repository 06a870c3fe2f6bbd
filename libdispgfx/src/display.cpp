/*
 * Defines the defaulted constructor and destructor of the display base class and its text
 * parameter's assignment.
 */
#include "display.h"

Display::Display() = default;
Display::~Display() = default;

Display::TextParam& Display::TextParam::operator=(const TextParam& other)
{
    if (this == &other)
        return *this;
    imgPath = other.imgPath;
    param.insert(param.end(), other.param.begin(), other.param.end());
    return *this;
}
