// The correction receipt (placeholder body until the dialog is built).
#include "menu.h"

bool Menu::receipt_correction_mode() { return false; }
