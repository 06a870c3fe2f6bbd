// Packets of numbered fields on the card terminal's line:
//   [STX|SOH][L, LE16][body: records of number, LE16 length, value][CRC-16, high byte first]
// A reply the terminal splits goes as SOH parts whose body starts with a part
// header (LE16 length, then records; field 2 = part number, absent in the
// last part); field 90, the receipt text, is collected across the parts.
// Every read is bounded by the packet: a record that runs past its body, a
// receipt text over the collector or a damaged packet is rejected whole.
#pragma once
#include <cstddef>
#include <cstdint>

namespace cardlink {

enum : uint8_t { STX = 0x02, SOH = 0x01, ACK = 0x06, NAK = 0x15, ENQ = 0x05, EOT = 0x04 };

// Field numbers the library writes or reads.
enum Field : uint8_t {
    F_AMOUNT = 0, F_VALUE1 = 1, F_PART = 2, F_CURRENCY = 4, F_HOST_DT = 6, F_F8 = 8, F_PAN = 10,
    F_F11 = 11, F_AUTH = 13, F_RRN = 14, F_HOST_RC = 15, F_TEXT = 19, F_DT = 21, F_F23 = 23, F_OP = 25,
    F_F26 = 26, F_TERM_ID = 27, F_F28 = 28, F_VALUE34 = 34, F_STATUS = 39, F_MODE = 64, F_CMD = 65,
    F_RESULT = 67, F_DATA69 = 69, F_DATA70 = 70, F_F86 = 86, F_RECEIPT = 90, F_BUNDLE = 91,
};

// Operation codes (field 25).
enum OpCode { OP_PAY = 1, OP_CANCEL = 4, OP_WAIT = 21, OP_CHECK = 26, OP_REFUND = 29, OP_AUTO_CANCEL = 53,
              OP_RECONCILE = 59, OP_USER = 63, OP_ADD = 76 };

// Largest packet the 16-bit length allows, and the receipt collector.
constexpr int kMaxPacket = 65535 + 5;
constexpr int kChkSize = 65535;

uint16_t Crc16msb(const uint8_t* data, int length);
// The CRC as it is on the wire (high byte first).
uint16_t Crc16(const uint8_t* data, int length);

class SAField {
public:
    SAField() = default;
    SAField(uint8_t number, int value) { Set(number, value); }
    SAField(uint8_t number, const char* text) { Set(number, text); }
    SAField(uint8_t number, const void* data, int length) { Set(number, data, length); }
    ~SAField() { Clear(); }
    SAField(const SAField&) = delete;
    SAField& operator=(const SAField&) = delete;

    void Set(uint8_t number, int value);
    void Set(uint8_t number, const char* text);
    void Set(uint8_t number, const void* data, int length);
    // Appends to the value (sets it when the slot is empty). False when the
    // value would pass the largest packet.
    bool Add(uint8_t number, const void* data, int length);
    void Clear();

    uint8_t GetType() const { return m_type; }
    int GetLen() const { return m_len; }
    // The value, always zero-terminated ("" when the slot is empty).
    const char* GetChar() const { return m_data ? m_data : ""; }
    int GetInt() const;
    bool Present() const { return m_type != 255; }

private:
    uint8_t m_type = 255;
    char* m_data = nullptr;
    int m_len = 0;
};

class KorvelPacket {
public:
    KorvelPacket();
    ~KorvelPacket();
    KorvelPacket(const KorvelPacket&) = delete;
    KorvelPacket& operator=(const KorvelPacket&) = delete;

    void SetIntField(uint8_t number, int value) { m_fields[number].Set(number, value); }
    void SetCharField(uint8_t number, const char* text) { m_fields[number].Set(number, text); }
    void SetCharField(uint8_t number, const void* data, int length) { m_fields[number].Set(number, data, length); }
    SAField& GetField(uint8_t number) { return m_fields[number]; }
    const SAField& GetField(uint8_t number) const { return m_fields[number]; }
    bool Has(uint8_t number) const { return m_fields[number].Present(); }
    // Field 25 as an integer, -1 when absent.
    int GetPktCode() const;

    // Writes the STX packet into `buffer` of `capacity` bytes: its length,
    // or 0 when it does not fit (nothing is then to be sent).
    int ToPkt(uint8_t* buffer, int capacity) const;

    // Checks a received STX or SOH packet of exactly `count` bytes and
    // stores its fields: 0 rejected (nothing stored), 1 whole packet, 2
    // first part, 3 middle part, 4 last part.
    int AddFromPkt(const uint8_t* data, int count);
    // 1 STX; for SOH 2 (part 1), 3 (another part), 4 (no part number); 0
    // otherwise. Reads the start byte and the part header only, within `count`.
    static int GetPktType(const uint8_t* data, int count);
    // Start byte, length and CRC of `count` bytes are those of one packet.
    static bool WellFormed(const uint8_t* data, int count) { return Damage(data, count) == nullptr; }

    int ChkLen() const { return m_len_chk; }
    void ClearAll();

private:
    static int get_pkt_num(const uint8_t* header, int length);
    static const char* Damage(const uint8_t* data, int count);
    bool ParseRecords(const uint8_t* data, int from, int end, int part, bool store, int* result);

    SAField m_fields[256];
    char* m_chk;
    int m_len_chk = 0;
};

} // namespace cardlink
