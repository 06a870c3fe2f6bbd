// POS2 frames in two static buffers: one built for sending, one received
// byte by byte. The scale protocol keeps its own buffers.
#pragma once
#include <cstdint>

void pos2_clear();
void pos2_add_byte(uint8_t b);
void pos2_add_password(unsigned long value);
void pos2_add_crc();
uint8_t* pos2_get_packet_pointer();
void pos2_receive_byte(uint8_t b);
uint8_t* pos2_ger_r_buf_pointer(unsigned i);
uint8_t pos2_get_received_byte(unsigned i);
bool pos2_is_received();
bool pos2_check_received_answer(uint8_t cmd);
