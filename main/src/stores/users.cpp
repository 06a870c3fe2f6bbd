// The user accounts store. Each run opens /Varno/usersDb.db (made 0600: it
// holds password digests), runs its statements with bound values and closes
// it. Log lines name the operation and the SQLite code, never a statement
// that carries a password or digest.
#include "users.h"

#include "EncodeConvertor.h"
#include "ami.h"
#include "config.h"
#include "gost3411.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "sqlite_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Keeps user accounts in one SQLite table. A query is a Statement, SQL plus bound values; run()
// executes it on a connection opened for that call, and rows come back as a flat list of column
// names and values that the parseAnswer() overloads turn into a number or User records. Password
// lookups compare the digest made by storedForm(). The calls that change the store hold one
// recursive mutex, so a check and the write after it are not interleaved with another thread's
// change, and they can call each other. prepareStore() ties it together: it migrates an old
// layout, then creates and seeds an empty store.
const std::string Users::User::DEFAULT_NAME = toCp866("Кабинет Орвика");
const std::string Users::dbName = "usersDb.db";
const std::string Users::tableName = "USERS";
Users* Users::_users = nullptr;
std::recursive_mutex Users::_usersMutex;

namespace {

// The column order matters: parseAnswer() closes a record when it meets USER_RIGHTS, so that
// column has to stay last. A column placed after it would land in the next user's record.
const char* kSelectUsers = "SELECT ID, NAME, PASSWORD, INN, TAB_NUMBER, USER_RIGHTS FROM USERS";

const char* notText(bool ok) { return ok ? " " : "NOT "; }

// Copies byte for byte into a file created with mode 0600, replacing earlier content. After false
// a partly written target can remain on disk.
bool copyFile(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char buf[4096];
    bool ok = true;
    // The last, short block puts the stream into its fail state, but gcount() still reports the
    // bytes, so they are written before the condition ends the loop. A 5000-byte file goes out as
    // 4096 and then 904 bytes.
    while (ok && in) {
        in.read(buf, sizeof buf);
        const std::streamsize n = in.gcount();
        if (n > 0 && ::write(fd, buf, static_cast<size_t>(n)) != n)
            ok = false;
    }
    // The data is flushed before success is reported, because migrationUsers() starts changing the
    // store right after the copy; a power loss could otherwise take both.
    if (::fsync(fd) != 0)
        ok = false;
    ::close(fd);
    // A normal end of file also sets the fail bit, so bad() is tested: it singles out a real read
    // error.
    return ok && !in.bad();
}

} // namespace

// Leaves a zero ID, zero rights and an empty name, each of which is enough for parseAnswer() to
// treat a record as incomplete.
void Users::User::clear()
{
    id = 0;
    rights = static_cast<USER_RIGHTS>(0);
    name.clear();
    password.clear();
    inn.clear();
    tabNumber.clear();
}

std::string Users::dbPath() { return Platform_Path("/Varno/" + dbName); }

// The object is created on first use under the lock, so two threads asking at once get the same
// one. The class keeps ownership; the pointer holds until releaseInstance().
Users* Users::instance()
{
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    if (!_users)
        _users = new Users();
    return _users;
}

// Pointers handed out earlier dangle after this, while the next instance() builds a new object. A
// second call in a row deletes null and so does nothing.
void Users::releaseInstance()
{
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    delete _users;
    _users = nullptr;
}

// One definition serves both writing and lookup: setUser() stores this value, and getUser(),
// isUserExist() and isRights() compare against it. Changing the hash or its parameter set would
// stop stored digests from matching.
std::string Users::storedForm(const std::string& password)
{
    return Hash::GOST3411::hash(Hash::GOST3411::CRYPTOPRO, password);
}

// SQLite can't bind a column name, so the queries splice in text from this fixed list and bind
// just the value. A value outside the enum gives an empty string, which getUser() and
// isUserExist() answer with false before building SQL.
std::string Users::getdbFieldName(FIELDS field)
{
    switch (field) {
    case FIELD_ID: return "ID";
    case FIELD_NAME: return "NAME";
    case FIELD_PASSWORD: return "PASSWORD";
    case FIELD_INN: return "INN";
    case FIELD_TAB_NUMBER: return "TAB_NUMBER";
    case FIELD_USER_RIGHTS: return "USER_RIGHTS";
    }
    return std::string();
}

// Opens the file, runs each statement with its values; rows go to `answer`
// when given. Any failing statement ends the run with false.
bool Users::run(const char* op, const std::vector<Statement>& statements, Answer* answer)
{
    sqlite3* db = nullptr;
    if (SqliteStore::open(dbPath(), &db) != SQLITE_OK) {
        logERR_c(0, "%s:: Error: %s not open!", op, dbName.c_str());
        return false;
    }
    // Cleared after a successful open: when the file can't be opened the caller's list keeps its
    // earlier content, so the return value has to be looked at first.
    if (answer)
        answer->clear();
    bool ok = true;
    // The statements share one connection, which lets migrationUsers() pass BEGIN, its changes and
    // COMMIT as one list. The first failure ends the loop, so a COMMIT further down is not
    // reached.
    for (const Statement& s : statements) {
        // Appends two strings per column, the name and then the value. SELECT COUNT(*) on a table
        // of 3 users gives the two entries "COUNT(*)" and "3".
        const int rc = SqliteStore::run(db, s.sql, s.binds, [answer](sqlite3_stmt* st) {
            if (!answer)
                return;
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                answer->push_back(sqlite3_column_name(st, c));
                switch (sqlite3_column_type(st, c)) {
                case SQLITE_INTEGER:
                    answer->push_back(std::to_string(sqlite3_column_int64(st, c)));
                    break;
                case SQLITE_FLOAT: {
                    char num[64];
                    std::snprintf(num, sizeof num, "%f", sqlite3_column_double(st, c));
                    answer->push_back(num);
                    break;
                }
                case SQLITE_TEXT:
                    answer->push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, c)));
                    break;
                // SQL NULL and blobs both end up here as the word NULL, which the parseAnswer()
                // overloads turn into zero or an empty string.
                default:
                    answer->push_back("NULL");
                }
            }
        });
        if (rc != SQLITE_OK) {
            // The error text belongs to the connection, so it is read before sqlite3_close().
            logERR_c(0, "%s:: SQL error %d: %s", op, rc, sqlite3_errmsg(db));
            ok = false;
            break;
        }
    }
    // Closing with a transaction still open makes SQLite roll it back, so a transaction that
    // stopped halfway leaves no partial change.
    sqlite3_close(db);
    return ok;
}

// For statements whose rows don't matter. True says they ran without an SQL error, not that a row
// was changed.
bool Users::queryNotSaveResult(const char* op, const std::vector<Statement>& statements)
{
    return run(op, statements, nullptr);
}

bool Users::querySaveResult(const char* op, const Statement& statement, Answer& answer)
{
    return run(op, {statement}, &answer);
}

// Reads a single-value result such as COUNT(*). A missing or NULL value leaves 0, so a caller that
// must tell zero from failure relies on the result of the query itself.
void Users::parseAnswer(const Answer& answer, unsigned& n)
{
    n = 0;
    if (answer.size() != 2)
        logWARN_c(0, "%s:: WRONG RESULT!", "parseAnswer");
    if (answer.size() < 2 || answer[1] == "NULL")
        return;
    n = static_cast<unsigned>(std::strtoul(answer[1].c_str(), nullptr, 10));
}

void Users::parseAnswer(const Answer& answer, std::vector<User>& users)
{
    users.clear();
    User u;
    // Written as i + 1 < size because size - 1 would wrap around for an empty list. Fields gather
    // in `u` until USER_RIGHTS completes the record.
    for (size_t i = 0; i + 1 < answer.size(); i += 2) {
        const std::string& col = answer[i];
        const std::string value = answer[i + 1] == "NULL" ? std::string() : answer[i + 1];
        if (col == "ID") {
            u.id = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (col == "NAME") {
            u.name = value;
        } else if (col == "PASSWORD") {
            u.password = value;
        } else if (col == "INN") {
            u.inn = value;
        } else if (col == "TAB_NUMBER") {
            u.tabNumber = value;
        } else if (col == "USER_RIGHTS") {
            if (!value.empty()) {
                u.rights = static_cast<USER_RIGHTS>(static_cast<uint8_t>(std::strtoul(value.c_str(), nullptr, 10)));
                // A record counts when its ID, name and rights are all set. Others are skipped
                // without a log line, so the result can be shorter than the table.
                if (u.rights != 0 && u.id != 0 && !u.name.empty())
                    users.push_back(u);
            }
            // Reset for a skipped record too, so none of its fields carry over into the next user.
            u.clear();
        }
    }
}

// Can run against a store that already has the table and leaves its rows alone. The UNIQUE columns
// back up the checks in setUser(): two accounts can't share a stored password or a personnel
// number. migrationUsers() repeats this layout, so a column change has to be made in both places.
bool Users::createDB()
{
    logDBG_c(0, "%s:: START", "createDB");
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    return queryNotSaveResult(
        "createDB", {{"CREATE TABLE IF NOT EXISTS USERS(ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT NOT NULL, "
                      "PASSWORD TEXT NOT NULL UNIQUE, INN TEXT, TAB_NUMBER TEXT NOT NULL UNIQUE, USER_RIGHTS INT "
                      "DEFAULT 2);",
                      {}}});
}

// Succeeds for exactly one matching account; none and several are both false, since NAME and INN
// may repeat. `out` is cleared first, so after false it is an empty record. With FIELD_PASSWORD
// the value is the typed password and is hashed here; a stored digest passed in would be hashed
// again and not match.
bool Users::getUser(const std::string& value, FIELDS field, User& out)
{
    logDBG_c(0, "%s:: START", "getUser");
    out.clear();
    const std::string column = getdbFieldName(field);
    if (column.empty())
        return false;
    const bool byPassword = field == FIELD_PASSWORD;
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    Answer answer;
    if (!querySaveResult("getUser", {std::string(kSelectUsers) + " WHERE " + column + "=?;",
                                     {byPassword ? storedForm(value) : value}},
                         answer)) {
        logERR_c(0, "%s:: %s", "getUser", CP866_TEXT("Ошибка выполнения запроса"));
        return false;
    }
    std::vector<User> found;
    parseAnswer(answer, found);
    if (found.size() != 1) {
        // A default account's personnel number is its password: left out too.
        const bool secret = byPassword || (field == FIELD_TAB_NUMBER && isDefaultAccountTab(value));
        logWARN_c(0, "%s:: user with %s = '%s' %s", "getUser", column.c_str(), secret ? "" : value.c_str(),
                  CP866_TEXT("не задан"));
        return false;
    }
    out = found[0];
    return true;
}

// Looks for rows in the raw result, so several matches count, and so does a record that
// parseAnswer() would skip. False also covers a failed query.
bool Users::isUserExist(const std::string& value, FIELDS field)
{
    logDBG_c(0, "%s:: START", "isUserExist");
    const std::string column = getdbFieldName(field);
    if (column.empty())
        return false;
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    Answer answer;
    if (!querySaveResult("isUserExist",
                         {"SELECT * FROM USERS WHERE " + column + "=?;",
                          {field == FIELD_PASSWORD ? storedForm(value) : value}},
                         answer)) {
        logERR_c(0, "%s:: %s", "isUserExist", CP866_TEXT("Ошибка выполнения запроса"));
        return false;
    }
    logWARN_c(0, "%s:: USER IS %sEXIST!", "isUserExist", notText(!answer.empty()));
    return !answer.empty();
}

// Rights are compared for equality, not by rank: an administrator's password gives false when
// asked about the cashier. A failed query gives false as well.
bool Users::isRights(const std::string& password, USER_RIGHTS rights)
{
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    Answer answer;
    if (!querySaveResult("isRights",
                         {"SELECT * FROM USERS WHERE PASSWORD=? AND USER_RIGHTS = ?;",
                          {storedForm(password), std::to_string(static_cast<unsigned>(rights))}},
                         answer)) {
        logERR_c(0, "%s:: %s", "isRights", CP866_TEXT("Ошибка выполнения запроса"));
        return false;
    }
    return !answer.empty();
}

bool Users::isAdmin(const std::string& password)
{
    logDBG_c(0, "%s:: START", "isAdmin");
    const bool yes = isRights(password, RIGHTS_ADMIN);
    logDBG_c(0, "%s:: USER IS %sADMIN!", "isAdmin", notText(yes));
    return yes;
}

bool Users::isCashier(const std::string& password)
{
    logDBG_c(0, "%s:: START", "isCashier");
    const bool yes = isRights(password, RIGHTS_CASHIER);
    logDBG_c(0, "%s:: USER IS %sCASHIER!", "isCashier", notText(yes));
    return yes;
}

// Reports success apart from the number, because n is 0 after a failure too. prepareStore() needs
// the difference: it wipes and reseeds a store that it finds empty.
bool Users::countUsers(unsigned& n)
{
    logDBG_c(0, "%s:: START", "count");
    n = 0;
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    Answer answer;
    if (!querySaveResult("count", {"SELECT COUNT(*) FROM USERS;", {}}, answer)) {
        logERR_c(0, "%s:: %s", "count", CP866_TEXT("Ошибка выполнения запроса"));
        return false;
    }
    parseAnswer(answer, n);
    return true;
}

// Gives 0 for an empty table and for a failed query alike; countUsers() tells them apart.
unsigned Users::count()
{
    unsigned n = 0;
    countUsers(n);
    return n;
}

// When the query fails, the caller's vector keeps its old content, as it is cleared in
// parseAnswer(), which is then not reached.
bool Users::getAllUsers(std::vector<User>& users)
{
    logDBG_c(0, "%s:: START", "getAllUsers");
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    Answer answer;
    if (!querySaveResult("getAllUsers", {std::string(kSelectUsers) + ";", {}}, answer)) {
        logERR_c(0, "%s:: %s", "getAllUsers", CP866_TEXT("Ошибка выполнения запроса"));
        return false;
    }
    parseAnswer(answer, users);
    for (const User& u : users)
        logWARN_c(0, "User name:'%s'", u.name.c_str());
    return true;
}

// Whether `user` is an administrator and no other administrator exists.
bool Users::lastAdministrator(const User& user)
{
    // Takes no lock of its own: setUser() and deleteUser() hold the mutex across this check and
    // the write that depends on it.
    if (user.rights != RIGHTS_ADMIN)
        return false;
    Answer answer;
    if (!querySaveResult("lastAdministrator", {"SELECT COUNT(*) FROM USERS WHERE USER_RIGHTS = 1;", {}}, answer))
        return true;  // unknown: keep the administrator
    unsigned admins = 0;
    parseAnswer(answer, admins);
    // `user` is one of those counted, so 1 means nobody else is left, while 2 lets the caller go
    // ahead.
    return admins <= 1;
}

// Inserts or updates, depending on whether the personnel number is already in the table; that
// number is the key, and the update does not change it. With `hash` set, record.password is the
// typed text and its digest is stored; otherwise it is stored as given.
bool Users::setUser(User& record, bool hash)
{
    logDBG_c(0, "%s:: START", "setUser");
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    const std::string toStore = hash ? storedForm(record.password) : record.password;
    User existing;
    const bool tabExists = getUser(record.tabNumber, FIELD_TAB_NUMBER, existing);
    // The password must be free or belong to this very record, matched by ID. If account 5 holds
    // it, a record with ID 5 passes and one with ID 0 is refused, so an update that keeps its
    // password has to bring the stored ID along.
    if (isUserExist(record.password, FIELD_PASSWORD)) {
        User holder;
        if (!getUser(record.password, FIELD_PASSWORD, holder) || holder.id != record.id) {
            logERR_c(0, "%s:: Error! This password already has another user!", "setUser");
            return false;
        }
    }
    const std::string rights = std::to_string(static_cast<unsigned>(record.rights));
    Statement st;
    if (!tabExists) {
        st = {"INSERT INTO USERS(NAME, PASSWORD, INN, TAB_NUMBER, USER_RIGHTS) VALUES(?, ?, ?, ?, ?);",
              {record.name, toStore, record.inn, record.tabNumber, rights}};
    } else {
        // Tested on the stored record, not the incoming one: it is the current administrator who
        // would lose the rights, leaving the store with none.
        if (record.rights != RIGHTS_ADMIN && lastAdministrator(existing)) {
            logERR_c(0, "%s:: Error! The last administrator keeps the rights!", "setUser");
            return false;
        }
        // Bound values follow the order of the question marks, so the personnel number is last
        // here but fourth in the insert.
        st = {"UPDATE USERS SET NAME=?, PASSWORD=?, INN=?, USER_RIGHTS=? WHERE TAB_NUMBER=?;",
              {record.name, toStore, record.inn, rights, record.tabNumber}};
    }
    logDBG_c(0, "%s:: %s", "setUser", tabExists ? "UPDATE" : "INSERT");
    return queryNotSaveResult("setUser", {st});
}

// Takes the value exactly as it stands in PASSWORD and compares it without hashing, unlike
// getUser(). When nothing matches, the DELETE removes no row and the result is still true.
bool Users::deleteUser(const std::string& storedPassword)
{
    logDBG_c(0, "%s:: START", "deleteUser");
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    Answer answer;
    if (!querySaveResult("deleteUser", {std::string(kSelectUsers) + " WHERE PASSWORD=?;", {storedPassword}},
                         answer))
        return false;
    std::vector<User> found;
    parseAnswer(answer, found);
    if (found.size() == 1 && lastAdministrator(found[0])) {
        logERR_c(0, "%s:: Error! The last administrator can't be deleted!", "deleteUser");
        return false;
    }
    return queryNotSaveResult("deleteUser", {{"DELETE FROM USERS WHERE PASSWORD=?;", {storedPassword}}});
}

// Sets the rights in the caller's record before anything can fail, so `record` is changed even
// when the result is false. A personnel number held by an account of another kind is refused,
// because setUser() would otherwise overwrite that account, rights included.
bool Users::setCashier(User& record)
{
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    record.rights = RIGHTS_CASHIER;
    User existing;
    if (getUser(record.tabNumber, FIELD_TAB_NUMBER, existing)) {
        if (existing.rights != RIGHTS_CASHIER) {
            logERR_c(0, "%s:: Error! Tab number %s is not a cashier!", "setCashier", record.tabNumber.c_str());
            return false;
        }
        record.id = existing.id;  // the same account keeps its own password
    }
    // The cabinet sends the password as typed: stored as its digest, as a
    // login looks it up (kept as text it could never log in).
    return setUser(record, true);
}

// user.password was read from the table, so it is already in the stored form that deleteUser()
// compares with.
bool Users::deleteCashier(const std::string& tabNumber)
{
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    User user;
    if (!getUser(tabNumber, FIELD_TAB_NUMBER, user))
        return false;
    if (user.rights != RIGHTS_CASHIER) {
        logERR_c(0, "%s:: Error! Tab number %s is not a cashier!", "deleteCashier", tabNumber.c_str());
        return false;
    }
    return deleteUser(user.password);
}

// Empties the table directly, past the last-administrator check in deleteUser(), then stores the
// default administrator and the default cashier. These are separate runs, not one transaction: if
// the administrator can't be stored the table stays empty, and the next prepareStore() seeds it
// again.
bool Users::clearAllUsers()
{
    logDBG_c(0, "%s:: START", "clearAllUsers");
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    if (!queryNotSaveResult("clearAllUsers", {{"DELETE FROM USERS;", {}}}))
        return false;
    // A copy, because setUser() takes a non-const reference and the default account is a shared
    // static.
    User admin = getDefaultAdministrator();
    if (!setUser(admin, true))
        return false;
    User cashier = getDefaultCashier();
    return setUser(cashier, true);
}

// Recognises the old layout by its RIGHTS table. Without that table it returns true and changes
// nothing, so repeated calls do no harm. On false prepareStore() stops before its own steps, which
// could wipe the accounts.
bool Users::migrationUsers()
{
    logDBG_c(0, "%s:: START", "migrationUsers");
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    Answer answer;
    if (!querySaveResult("migrationUsers",
                         {"select count(name) FROM sqlite_master WHERE type='table' AND  name='RIGHTS';", {}},
                         answer)) {
        logERR_c(0, "%s:: Error while detecting old tables!", "migrationUsers");
        return false;
    }
    unsigned old = 0;
    parseAnswer(answer, old);
    if (old == 0) {
        logWARN_c(0, "%s:: Exit, already new database!", "migrationUsers");
        return true;
    }
    // The old file stays beside the store until the migration is complete.
    const std::string keep = dbPath() + ".old";
    if (!copyFile(dbPath(), keep)) {
        logERR_c(0, "%s:: Error while keeping the old users file!", "migrationUsers");
        return false;
    }
    // Moving the accounts is one transaction: a failure leaves the old tables.
    // Each moved account gets its old ID as personnel number (prefixed when it
    // would clash with a default account's).
    const User& admin = getDefaultAdministrator();
    const User& cashier = getDefaultCashier();
    // The rename must come first to free the name USERS for the new table. Dropping RIGHTS removes
    // the mark of the old layout, and that holds only once COMMIT succeeds. Moved accounts get the
    // column's default rights, 2. Old ID 7 becomes personnel number '7', or 'M7' if a default
    // account uses 7; without the prefix, the setUser() below would update the moved account
    // instead of adding the administrator.
    if (!queryNotSaveResult(
            "migrationUsers",
            {{"BEGIN;", {}},
             {"ALTER TABLE USERS RENAME TO OLD_USERS;", {}},
             {"DROP TABLE RIGHTS;", {}},
             {"CREATE TABLE IF NOT EXISTS USERS(ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT NOT NULL, PASSWORD "
              "TEXT NOT NULL UNIQUE, INN TEXT, TAB_NUMBER TEXT NOT NULL UNIQUE, USER_RIGHTS INT DEFAULT 2);",
              {}},
             {"INSERT INTO USERS(ID, NAME, PASSWORD, INN, TAB_NUMBER) SELECT ID, NAME, PASS, INN, CASE WHEN CAST(ID "
              "AS TEXT) IN (?, ?) THEN 'M' || ID ELSE CAST(ID AS TEXT) END FROM OLD_USERS;",
              {admin.tabNumber, cashier.tabNumber}},
             {"COMMIT;", {}}})) {
        logERR_c(0, "%s:: Error while migration USERS!", "migrationUsers");
        return false;
    }
    outUser(admin);
    User toStore = admin;
    // Runs after the commit on a connection of its own, so a failure here does not bring the old
    // tables back; the .old copy is then still on disk.
    if (!setUser(toStore, true)) {
        logERR_c(0, "%s:: Error While creating default administrator!", "migrationUsers");
        return false;
    }
    ::unlink(keep.c_str());
    logERR_c(0, "%s:: Migration users complete!", "migrationUsers");
    return true;
}

// Replaces passwords kept as text with their digests. A value of 64 characters, the length of a
// 256-bit digest in hex, is skipped, so after a failure the call can be repeated and passes over
// the accounts already done.
bool Users::upgradePass()
{
    logWARN_c(0, "%s", "upgradePass");
    Users* users = instance();
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    std::vector<User> all;
    if (!users->getAllUsers(all)) {
        logERR_c(0, "%s getting all users FAILED!", "upgradePass");
        return false;
    }
    for (User& u : all) {
        if (u.password.size() == 64) {
            logWARN_c(0, "%s of user #%lu ALREADY HASH!", "upgradePass", static_cast<unsigned long>(u.id));
            continue;
        }
        // The record came from the table, so its personnel number leads setUser() to an update,
        // not an insert.
        if (!users->setUser(u, true)) {
            logERR_c(0, "%s update user FAILED!", "upgradePass");
            return false;
        }
        logWARN_c(0, "%s of user #%lu SUCCESS!", "upgradePass", static_cast<unsigned long>(u.id));
    }
    logWARN_c(0, "%s SUCCESS!", "upgradePass");
    return true;
}

// Migrates, checks that USERS exists, counts its rows and seeds the store when there are none. A
// step that fails returns false at once, because the final step deletes every row: an unreadable
// store must not pass for an empty one.
bool Users::prepareStore()
{
    std::lock_guard<std::recursive_mutex> lock(_usersMutex);
    if (!migrationUsers()) {
        logERR_c(0, "MENU: users store left as it is: migration failed");
        return false;
    }
    Answer answer;
    if (!querySaveResult("prepareStore",
                         {"SELECT count(name) FROM sqlite_master WHERE type='table' AND name='USERS';", {}}, answer)) {
        logERR_c(0, "MENU: users store left as it is: not readable");
        return false;
    }
    unsigned tables = 0;
    parseAnswer(answer, tables);
    unsigned n = 0;
    // Counting a table that doesn't exist would be an SQL error, so the count is skipped and n
    // stays 0, which leads on to creation.
    if (tables == 1 && !countUsers(n)) {
        logERR_c(0, "MENU: users store left as it is: count failed");
        return false;
    }
    if (n > 0)
        return true;
    if (!createDB() || !clearAllUsers()) {
        logERR_c(0, "MENU: failed to create clear usersDb");
        return false;
    }
    return true;
}

// Built on the first call from the device kind AmI reports at that moment; later calls return the
// same object, so a change made through the reference is seen by other callers. The password
// doubles as the personnel number, which is why the log treats that number as a secret.
Users::User& Users::getDefaultAdministrator()
{
    static User admin = [] {
        const Config settings;
        const AmI* ami = AmI::instance("");
        const std::string pass = ami->aBus()       ? ami->busAdminPassword
                                 : ami->aCourier() ? ami->courierAdminPassword
                                                   : settings.DEFAULT_ADMIN_PASSWORD;
        return User(toCp866("Администратор"), pass, "", pass, RIGHTS_ADMIN);
    }();
    return admin;
}

// Here the device kind changes just the name; the password, again also the personnel number, comes
// from Config in all three cases.
Users::User& Users::getDefaultCashier()
{
    static User cashier = [] {
        const Config settings;
        const AmI* ami = AmI::instance("");
        const char* name = ami->aBus() ? "Водитель" : ami->aCourier() ? "Курьер" : "Кассир";
        return User(toCp866(name), settings.DEFAULT_CASHIER_PASSWORD, "", settings.DEFAULT_CASHIER_PASSWORD,
                    RIGHTS_CASHIER);
    }();
    return cashier;
}

// Asked by getUser() before it logs a failed search, as these personnel numbers are passwords too.
bool Users::isDefaultAccountTab(const std::string& tab)
{
    return tab == getDefaultAdministrator().tabNumber || tab == getDefaultCashier().tabNumber;
}

void Users::outUser(const User& user)
{
    logWARN_c(0, "ID     \t\t%u", user.id);
    logWARN_c(0, "NAME   \t\t%s", user.name.c_str());
    logWARN_c(0, "INN    \t\t%s", user.inn.c_str());
    // The default accounts' personnel number is their password: never log it
    // then (the record holds the typed password or its stored digest).
    const bool isPassword = !user.tabNumber.empty() &&
                            (user.tabNumber == user.password || storedForm(user.tabNumber) == user.password);
    logWARN_c(0, "TAB_NUMBER \t%s", isPassword ? "****" : user.tabNumber.c_str());
    logWARN_c(0, "USER_RIGHTS\t%u", static_cast<unsigned>(user.rights));
}
