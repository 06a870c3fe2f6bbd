// Shared configuration constants of the main program: one field mask per
// configuration key and per counter, the direction masks, the composite masks
// of the flows, the version and model texts and the goods-type names. All are
// built before main (in this header's order, within one source file) and never
// change afterwards, so every thread reads them without a lock.
#pragma once
#include "dynamic_mask.h"

#include <cstddef>
#include <string>

// Every mask here has this many flags.
constexpr int MASK_FLAGS = 120;
// Keys of the configuration record and counters of the register.
constexpr int CONFIG_KEYS = 106;
constexpr int COUNTER_FIELDS = 39;

// Configuration keys; the flag is the key's number.
extern const DYNAMIC_MASK CONFIG_VER;  // 0
extern const DYNAMIC_MASK KKT_MODE;  // 1
extern const DYNAMIC_MASK TERMINAL_MODE;  // 2
extern const DYNAMIC_MASK FS_REPLACE_MODE;  // 3
extern const DYNAMIC_MASK SHIFT_TIMER;  // 4
extern const DYNAMIC_MASK VARNO_VERSION;  // 5
extern const DYNAMIC_MASK KKT_REG_VERSION;  // 6
extern const DYNAMIC_MASK ARTICLE;  // 7
extern const DYNAMIC_MASK UUID;  // 8
extern const DYNAMIC_MASK ETH_UP;  // 9
extern const DYNAMIC_MASK IP_ADDRESS;  // 10
extern const DYNAMIC_MASK MASK;  // 11
extern const DYNAMIC_MASK ROUTER;  // 12
extern const DYNAMIC_MASK WIFI_UP;  // 13
extern const DYNAMIC_MASK NET_WIFI_NAME;  // 14
extern const DYNAMIC_MASK NET_WIFI_KEY;  // 15
extern const DYNAMIC_MASK NET_WIFI_SIGNAL;  // 16
extern const DYNAMIC_MASK NET_PASS;  // 17
extern const DYNAMIC_MASK FS_NUMBER;  // 18
extern const DYNAMIC_MASK FS_NUMBER_COUNT;  // 19
extern const DYNAMIC_MASK FS_NUMBERS_TABLE;  // 20
extern const DYNAMIC_MASK CASHIER_INN;  // 21
extern const DYNAMIC_MASK ORGANIZATION_NAME;  // 22
extern const DYNAMIC_MASK CALCULATION_ADDRESS;  // 23
extern const DYNAMIC_MASK CALCULATION_PLACE;  // 24
extern const DYNAMIC_MASK ORGANIZATION_INN;  // 25
extern const DYNAMIC_MASK ORGANIZATION_KPP;  // 26
extern const DYNAMIC_MASK KKT_REG_NUM;  // 27
extern const DYNAMIC_MASK KKT_PLANT_NUM;  // 28
extern const DYNAMIC_MASK TAX_SYSTEMS;  // 29
extern const DYNAMIC_MASK CUR_TAX_SYSTEM;  // 30
extern const DYNAMIC_MASK ENCRYPTION_SIGN;  // 31
extern const DYNAMIC_MASK EXCISABLE_SIGN;  // 32
extern const DYNAMIC_MASK CLC_SERVICE_SIGN;  // 33
extern const DYNAMIC_MASK GAMBLING_SIGN;  // 34
extern const DYNAMIC_MASK LOTTERY_SIGN;  // 35
extern const DYNAMIC_MASK PAYING_AGENT_SIGN;  // 36
extern const DYNAMIC_MASK OFD_CHOOSE;  // 37
extern const DYNAMIC_MASK OFD_INN;  // 38
extern const DYNAMIC_MASK OFD_SERVER_ADDRESS;  // 39
extern const DYNAMIC_MASK OFD_NAME;  // 40
extern const DYNAMIC_MASK OFD_SERVER_PORT;  // 41
extern const DYNAMIC_MASK CHECK_RECEIPT_ADDRESS;  // 42
extern const DYNAMIC_MASK OFD_SERVER_IP;  // 43
extern const DYNAMIC_MASK OPEN_SHIFT_DATE;  // 44
extern const DYNAMIC_MASK AGENT_MASK;  // 45
extern const DYNAMIC_MASK CURRENT_AGENT;  // 46
extern const DYNAMIC_MASK LOG_TYPE;  // 47
extern const DYNAMIC_MASK IS_CABINET_ENABLE;  // 48
extern const DYNAMIC_MASK START_TIME;  // 49
extern const DYNAMIC_MASK LAST_MSG_OFD;  // 50
extern const DYNAMIC_MASK NDS_FREE_PRICE;  // 51
extern const DYNAMIC_MASK SCALE_TYPE;  // 52
extern const DYNAMIC_MASK SCALE_SPEED;  // 53
extern const DYNAMIC_MASK SCALE_PORT_NAME;  // 54
extern const DYNAMIC_MASK SCALE_OPTIONS;  // 55
extern const DYNAMIC_MASK SCANNER_TYPE;  // 56
extern const DYNAMIC_MASK SCANNER_SPEED;  // 57
extern const DYNAMIC_MASK SCANNER_PORT_NAME;  // 58
extern const DYNAMIC_MASK SCANNER_OPTIONS;  // 59
extern const DYNAMIC_MASK DNS_MAIN;  // 60
extern const DYNAMIC_MASK DNS_ADD;  // 61
extern const DYNAMIC_MASK ETH_MANUAL;  // 62
extern const DYNAMIC_MASK AUTO_CASH_OUT;  // 63
extern const DYNAMIC_MASK FFD_KKT_VER;  // 64
extern const DYNAMIC_MASK BSO;  // 65
extern const DYNAMIC_MASK KKT_SIGNS;  // 66
extern const DYNAMIC_MASK ADD_KKT_SIGNS;  // 67
extern const DYNAMIC_MASK AUTO_PRINTER_NUM;  // 68
extern const DYNAMIC_MASK AUTO_OPEN_SHIFT;  // 69
extern const DYNAMIC_MASK STAGE;  // 70
extern const DYNAMIC_MASK INTERNET_RECIEPT;  // 71
extern const DYNAMIC_MASK CONNECT_TO;  // 72
extern const DYNAMIC_MASK CLOUD_REG_STATUS;  // 73
extern const DYNAMIC_MASK CLOUD_TEL;  // 74
extern const DYNAMIC_MASK CLOUD_PIN;  // 75
extern const DYNAMIC_MASK CLOUD_ORG_FNS_NUM;  // 76
extern const DYNAMIC_MASK CLOUD_KKT_FNS_NUM;  // 77
extern const DYNAMIC_MASK CABINET_REG_EMAIL;  // 78
extern const DYNAMIC_MASK CUR_DEPARTMENT;  // 79
extern const DYNAMIC_MASK REC_SENDER_EMAIL;  // 80
extern const DYNAMIC_MASK INC_POS;  // 81
extern const DYNAMIC_MASK SOUND_BUTTON;  // 82
extern const DYNAMIC_MASK CURRENT_ROUTE;  // 83
extern const DYNAMIC_MASK CLOUD_GOODS;  // 84
extern const DYNAMIC_MASK IS_2G_UP;  // 85
extern const DYNAMIC_MASK IMAGE_SHIFT;  // 86
extern const DYNAMIC_MASK LAST_FD;  // 87
extern const DYNAMIC_MASK TARE_DEFAULT;  // 88
extern const DYNAMIC_MASK IS_TARE_USE;  // 89
extern const DYNAMIC_MASK FREE_PRICE_SALE;  // 90
extern const DYNAMIC_MASK FREE_PRICE_SALE_MAX_SUM;  // 91
extern const DYNAMIC_MASK BT_STATE;  // 92
extern const DYNAMIC_MASK BT_PAIR;  // 93
extern const DYNAMIC_MASK REVERT_VER;  // 94
extern const DYNAMIC_MASK SALE_ALCOHOL;  // 95
extern const DYNAMIC_MASK UTM_ADDRESS;  // 96
extern const DYNAMIC_MASK UTM_PORT;  // 97
extern const DYNAMIC_MASK UTM_TIMEOUT;  // 98
extern const DYNAMIC_MASK PRINT_EGAIS;  // 99
extern const DYNAMIC_MASK CHECK_ALC_SALE_TIME;  // 100
extern const DYNAMIC_MASK ALC_SALE_HR_START;  // 101
extern const DYNAMIC_MASK ALC_SALE_HR_FINISH;  // 102
extern const DYNAMIC_MASK ENTER_WEIGHT;  // 103
extern const DYNAMIC_MASK TOBACCO_COST_FROM;  // 104
extern const DYNAMIC_MASK SORT_TARIF;  // 105
extern const DYNAMIC_MASK ALL_FIELDS;  // every flag

// Direction of a store update: UNLOAD loads from the database into memory,
// DOWNLOAD saves memory into the database. Compared by equality, not as
// selections (their flags coincide with CONFIG_VER and KKT_MODE).
extern const DYNAMIC_MASK UNLOAD;
extern const DYNAMIC_MASK DOWNLOAD;

// Counters of the register; the flag is the counter's number.
extern const DYNAMIC_MASK CASH_ON_TOP;  // 0
extern const DYNAMIC_MASK ADVENT;  // 1
extern const DYNAMIC_MASK ADVENT_CNT;  // 2
extern const DYNAMIC_MASK CONSUMPTION;  // 3
extern const DYNAMIC_MASK CONSUMPTION_CNT;  // 4
extern const DYNAMIC_MASK ADVENT_RETURN;  // 5
extern const DYNAMIC_MASK ADVENT_RETURN_CNT;  // 6
extern const DYNAMIC_MASK CONSUMPTION_RETURN;  // 7
extern const DYNAMIC_MASK CONSUMPTION_RETURN_CNT;  // 8
extern const DYNAMIC_MASK INSERTION;  // 9
extern const DYNAMIC_MASK RESERVE;  // 10
extern const DYNAMIC_MASK CASH_IN_FINAL;  // 11
extern const DYNAMIC_MASK ADVENT_CARD;  // 12
extern const DYNAMIC_MASK ADVENT_CARD_CNT;  // 13
extern const DYNAMIC_MASK ADVENT_RETURN_CARD;  // 14
extern const DYNAMIC_MASK ADVENT_RETURN_CARD_CNT;  // 15
extern const DYNAMIC_MASK ADVENT_TOTAL;  // 16
extern const DYNAMIC_MASK CONSUMPTION_TOTAL;  // 17
extern const DYNAMIC_MASK ADVENT_RETURN_TOTAL;  // 18
extern const DYNAMIC_MASK CONSUMPTION_RETURN_TOTAL;  // 19
extern const DYNAMIC_MASK REALIZATION_TOTAL;  // 20
extern const DYNAMIC_MASK REPORT_CNT;  // 21
extern const DYNAMIC_MASK CASH;  // 22
extern const DYNAMIC_MASK CARD;  // 23
extern const DYNAMIC_MASK CASH_CNT;  // 24
extern const DYNAMIC_MASK CARD_CNT;  // 25
extern const DYNAMIC_MASK INSERTION_CNT;  // 26
extern const DYNAMIC_MASK RESERVE_CNT;  // 27
extern const DYNAMIC_MASK CONSUMPTION_CARD;  // 28
extern const DYNAMIC_MASK CONSUMPTION_CARD_CNT;  // 29
extern const DYNAMIC_MASK RET_CONSUMPTION_CARD;  // 30
extern const DYNAMIC_MASK RET_CONSUMPTION_CARD_CNT;  // 31
extern const DYNAMIC_MASK ADVENT_TOTAL_ABS;  // 32
extern const DYNAMIC_MASK CONSUMPTION_TOTAL_ABS;  // 33
extern const DYNAMIC_MASK ADVENT_RETURN_TOTAL_ABS;  // 34
extern const DYNAMIC_MASK CONSUMPTION_RETURN_TOTAL_ABS;  // 35
extern const DYNAMIC_MASK REALIZATION_TOTAL_ABS;  // 36
extern const DYNAMIC_MASK CURR_RECEIPT_NUM;  // 37
extern const DYNAMIC_MASK CURR_SHIFT_NUM;  // 38
extern const DYNAMIC_MASK ALL;  // every flag

// Version and model texts.
extern const std::string varno_cur_version;  // the main program's software version
extern const std::string kkt_reg_version;  // the initial KKT_REG_VERSION
extern const std::string VERSION_FOR_STAT;  // the version in the configuration document for the cloud
extern const std::string TIMESTAMP_FILE;  // the time-stamp file of the time synchronisation
extern const std::string modelName;  // the device model word
extern const std::string upModelName;  // the model word in capitals
extern const std::string product;  // the model word in small letters, for cloud URLs

// Key blocks that the flows treat as a whole.
extern const DYNAMIC_MASK SETTINGS_AGENTS_MASK;  // the paying-agent settings
extern const DYNAMIC_MASK CABINET_CONNECT_MASK;  // the connection to the cloud cabinet
extern const DYNAMIC_MASK SETTINGS_TAXS_MASK;  // the taxation systems
extern const DYNAMIC_MASK ETHERNET_SETTINGS_MASK;  // the Ethernet settings
extern const DYNAMIC_MASK WI_FI_SETTINGS_MASK;  // the Wi-Fi settings
extern const DYNAMIC_MASK RECEIPT_CORRECTION_MASK;  // the key of the correction receipt mode
extern const DYNAMIC_MASK SETTINGS_ID_OFD_FS_DAMAGED;  // shift timer, shift opening date and storage replacement mode
extern const DYNAMIC_MASK FS_REPLACE_MASK;  // the fiscal-storage replacement mode
extern const DYNAMIC_MASK FS_CONFIG_MASK;  // the fiscal-storage numbers and the registration stage
extern const DYNAMIC_MASK FABRICATION_MASK;  // the factory identity
extern const DYNAMIC_MASK REG_KKT_MASK;  // the registration data
extern const DYNAMIC_MASK OFD_SETTINGS;  // the OFD connection settings
extern const DYNAMIC_MASK CLOUD_REG_KKT;  // the registration data from the cloud
// The keys stored in the configuration database: every key but the 21 whose
// values come from the fiscal core.
extern const DYNAMIC_MASK CONFIG_FIELDS;
// Every flag but that of the last key, SORT_TARIF.
extern const DYNAMIC_MASK ALL_FIELDS_PREV;

// Hash code of the type identity of int, for typed information requests.
extern const size_t INT_HASH_CODE;
// Cashier of a shift closing requested from outside without a name (CP866).
extern const std::string DEFAULT_EXTERNAL_CASHIER_NAME;

// The counters reported to the cloud cabinet.
extern const DYNAMIC_MASK FIELDS_TO_CABINET;

// Goods-type names exchanged with the cloud cabinet.
extern const std::string GOOD_TYPE_COUNTABLE;
extern const std::string GOOD_TYPE_SCALABLE;
extern const std::string GOOD_TYPE_ALCOHOL;
extern const std::string GOOD_TYPE_CLOTHES;
extern const std::string GOOD_TYPE_SHOES;
extern const std::string GOOD_TYPE_SERVICE;
extern const std::string GOOD_TYPE_TOBACCO;
extern const std::string GOOD_TYPE_MILK;
