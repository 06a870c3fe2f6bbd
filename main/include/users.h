// Users: the accounts of the people who work the register (administrators and
// cashiers) in /Varno/usersDb.db, table USERS. Passwords are kept only as the
// 64-digit upper-case hex GOST R 34.11-94 digest (CryptoPro set); lookups by
// password compare digests. Every value goes into SQL as a bound parameter and
// every call keeps its statement and answer to itself; the class mutex
// (recursive, so compound operations stay whole) serialises the operations of
// the menu, cloud task and statistics threads. Passwords and digests are never
// logged. The last administrator is never deleted or demoted, and the cloud
// cashier tasks (setCashier, deleteCashier) never touch an administrator.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class Users {
public:
    enum USER_RIGHTS : uint8_t { RIGHTS_ADMIN = 1, RIGHTS_CASHIER = 2 };
    enum FIELDS { FIELD_ID = 0, FIELD_NAME, FIELD_PASSWORD, FIELD_INN, FIELD_TAB_NUMBER, FIELD_USER_RIGHTS };

    struct User {
        User() = default;
        User(const std::string& userName, const std::string& userPassword, const std::string& userInn,
             const std::string& userTabNumber, USER_RIGHTS userRights)
            : name(userName), password(userPassword), inn(userInn), tabNumber(userTabNumber), rights(userRights)
        {
        }
        User(const User&) = default;
        User& operator=(const User&) = default;
        void clear();

        uint32_t id = 0;
        std::string name;
        std::string password;  // typed text, or the stored digest for records read from the table
        std::string inn;
        std::string tabNumber;
        USER_RIGHTS rights = static_cast<USER_RIGHTS>(0);

        static const std::string DEFAULT_NAME;  // the cloud cabinet's operator name (CP866)
    };

    static const std::string dbName;     // "usersDb.db"
    static const std::string tableName;  // "USERS"
    static std::string dbPath();

    static Users* instance();
    static void releaseInstance();
    virtual ~Users() = default;

    bool createDB();
    bool getUser(const std::string& value, FIELDS field, User& out);
    bool isUserExist(const std::string& value, FIELDS field);
    bool isAdmin(const std::string& password);
    bool isCashier(const std::string& password);
    bool isRights(const std::string& password, USER_RIGHTS rights);
    unsigned count();  // 0 also on failure
    bool countUsers(unsigned& n);  // false when the count could not be read
    bool getAllUsers(std::vector<User>& users);
    // Adds (unknown personnel number) or updates (known one) an account;
    // `hash` stores the digest of record.password instead of the text.
    bool setUser(User& record, bool hash);
    // Deletes the account holding this stored password (not the last admin).
    bool deleteUser(const std::string& storedPassword);
    bool clearAllUsers();
    bool migrationUsers();
    static bool upgradePass();

    // The cloud cabinet's cashier tasks: act on cashier accounts only.
    bool setCashier(User& record);
    bool deleteCashier(const std::string& tabNumber);

    // Start-up: migration, then the default accounts on a new or empty
    // store. A store that cannot be read is left alone. True when usable.
    bool prepareStore();

    static User& getDefaultAdministrator();
    static User& getDefaultCashier();
    static std::string storedForm(const std::string& password);
    // Whether `tab` is the personnel number of a default account, which is
    // that account's password.
    static bool isDefaultAccountTab(const std::string& tab);
    void outUser(const User& user);
    std::string getdbFieldName(FIELDS field);

private:
    Users() = default;

    struct Statement {
        std::string sql;
        std::vector<std::string> binds;
    };
    using Answer = std::vector<std::string>;  // column name, value, ... per row

    bool queryNotSaveResult(const char* op, const std::vector<Statement>& statements);
    bool querySaveResult(const char* op, const Statement& statement, Answer& answer);
    bool run(const char* op, const std::vector<Statement>& statements, Answer* answer);
    void parseAnswer(const Answer& answer, unsigned& n);
    void parseAnswer(const Answer& answer, std::vector<User>& users);
    bool lastAdministrator(const User& user);

    static Users* _users;
    static std::recursive_mutex _usersMutex;
};
