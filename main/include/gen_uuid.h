// Gen_uuid: the register's unique identifier, made once at the factory set-up
// from a random (version 4) UUID whose last ten characters are replaced by the
// plant number, so the number stays readable in the identifier.
#pragma once
#include <string>

class Gen_uuid {
public:
    Gen_uuid() = default;
    virtual ~Gen_uuid() = default;

    // 36 characters, or an empty text when the plant number is not 10 long.
    std::string genUuid(std::string plantNumber);
};
