// The main program's start-up and the bodies of its long-running threads;
// each body takes the one Menu.
#pragma once

class Menu;

void threads_init(Menu& menu);

// The fiscal-core link and the display of its errors.
void varno_bios_(Menu* menu);
void background_events_(Menu* menu);

// The status bar.
void update_statusbar_(Menu* menu);

// Periodic and service threads.
void barcodeScannerThread_(Menu* menu);
void send_statistic_(Menu* menu);
void receipts_query_(Menu* menu);
void receipts_Db_Clean_thread_(Menu* menu);
void log_servant_thread_(Menu* menu);
void log_db_thread_(Menu* menu);
void updateVarno_(Menu* menu);
void thread_image_send(Menu* menu);
void VarnoTestServer_(Menu* menu);

// Bodies that hand over to an operation of the menu or the keypad.
void main_(Menu* menu);
void keypad_mixed_mode_(Menu* menu);
void cabTerminalThread_(Menu* menu);
void taskManagerThread_(Menu* menu);
void updateDowload_(Menu* menu);
void first_start_(Menu* menu);
