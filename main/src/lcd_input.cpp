// Input screens.
#include "lcd.h"

// Returns 1 at once; no argument is used and nothing is drawn.
int Lcd::lcd_draw_date_update(unsigned, std::string, TIME_UPDATE_MODE) { return 1; }
