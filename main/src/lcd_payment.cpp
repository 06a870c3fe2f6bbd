// Payment, change and return screens.
#include "lcd.h"

void Lcd::lcd_draw_payment_screen(uint64_t, std::string) {}
void Lcd::lcd_draw_total_summ_for_cash_payment_con_sale(uint64_t) {}
void Lcd::lcd_draw_rev_receipt_and_cash_return(uint64_t, uint8_t) {}
