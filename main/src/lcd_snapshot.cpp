// Snapshots of the character frame, the QR screen and the key-test tiles.
#include "lcd.h"

bool Lcd::lcdDrawQRcode(const std::string&) { return false; }
