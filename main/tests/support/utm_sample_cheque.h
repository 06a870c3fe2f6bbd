// The sample sale cheque of the UTM tests: seller, register, shift and time;
// the caller adds the bottles.
#pragma once
#include "EncodeConvertor.h"
#include "utm.h"

#include <string>

inline EGAIS::Utm::Cheque SampleUtmCheque(const std::string& addressUtf8 = "г. Москва, ул. Лесная, д. 5")
{
    EGAIS::Utm::Cheque cheque;
    cheque.inn = "7701234567";
    cheque.kpp = "770101001";
    cheque.address = toCp866(addressUtf8);
    cheque.name = toCp866("ООО \"Винный погреб\"");
    cheque.kassa = "9999078900001234";
    cheque.shift = 12;
    cheque.number = 345;
    cheque.datetime = "1712261530";
    return cheque;
}
