#pragma once
// Board glue: plain C functions between the program and the board's devices
// (LCD drawer, key injection into the keyboard library, status byte, printer supply).
#include <cstdint>

extern "C" {

// LCD drawer device. On a PC the device is absent: the open fails and is logged.
extern int fdLcdDrawer;
int g_bsp_lcd_drawer_init();
void g_bsp_lcd_drawer_update();  // 50 ms on the platform clock
void g_bsp_lcd_drawer_reinit();
void g_bsp_lcd_drawer_print_state();
void g_bsp_lcd_drawer_service1();
void g_bsp_lcd_drawer_service2();

// Device status byte: 1 keyboard, 2 display, 4 printer disconnected, 8 no paper,
// 16 printer too hot. Printer supply in hundredths.
extern uint8_t dev_status_return_value;
extern int printer_power_value;
uint8_t bsp_dev_status_check();
float bsp_printer_power_get();

// Key injection into the keyboard library's queue.
void KeyDown(uint8_t keyCode);
void KeyHold(uint8_t keyCode);
void KeyUp(uint8_t keyCode);

extern uint8_t flagEntDown;
extern uint8_t flagEntUp;
void enterKeyDown();
void enterKeyUp();
}
