// The periodic and service threads of the main program.
#include "threads.h"

#include "menu.h"

void barcodeScannerThread_(Menu*) {}
void send_statistic_(Menu*) {}
void receipts_query_(Menu*) {}
void receipts_Db_Clean_thread_(Menu*) {}
void log_servant_thread_(Menu*) {}
void log_db_thread_(Menu*) {}
void updateVarno_(Menu*) {}
void thread_image_send(Menu*) {}
void VarnoTestServer_(Menu*) {}
