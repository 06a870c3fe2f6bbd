// The object-relational layer over SQLite: typed bound parameters, typed
// reads, schema upkeep of the registered tables.
#include "platform/sql_name.h"
#include "activerecord/activerecord.h"

#include <boost/variant/get.hpp>
#include <sqlite3.h>

#include <cctype>

namespace ActiveRecord {

namespace {

std::string quoted(const std::string& name) { return Sql_QuotedName(name); }

// Lets orderClause accept a direction in either case. The cast to unsigned char matters because
// std::tolower is undefined for a negative char, which a non-ASCII byte can be.
std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Value defaultValue(Type type)
{
    if (type == INTEGER)
        return int64_t(0);
    return std::string();
}

// A statement prepared, bound and finalised on every path.
class Statement {
public:
    // An exception thrown here means the destructor never runs, so each failure after a successful
    // prepare finalises the statement by hand first. A failed prepare leaves st_ null and has
    // nothing to finalise.
    Statement(sqlite3* db, const std::string& sql, const Values& parameters) : db_(db)
    {
        if (!db_)
            ACTIVE_RECORD_THROW("no database connection");
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
            ACTIVE_RECORD_THROW(std::string("SQL error: ") + sqlite3_errmsg(db_));
        const int count = sqlite3_bind_parameter_count(st_);
        // SQLite treats an unbound parameter as NULL without complaint, so a count mismatch has to
        // be caught here. Two "?" with one value throws before anything runs.
        if (static_cast<size_t>(count) != parameters.size()) {
            sqlite3_finalize(st_);
            ACTIVE_RECORD_THROW("wrong number of SQL parameters");
        }
        for (int i = 0; i < count; ++i) {
            const Value& v = parameters[static_cast<size_t>(i)];
            int rc;
            if (const int64_t* n = std::get_if<int64_t>(&v)) {
                // SQLite numbers parameters from 1 while the vector counts from 0, hence i + 1 in
                // both binds.
                rc = sqlite3_bind_int64(st_, i + 1, *n);
            } else {
                const std::string& s = std::get<std::string>(v);
                // The length is passed explicitly, so text is not cut at an embedded zero byte.
                // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not
                // depend on the caller's string staying alive.
                rc = sqlite3_bind_text(st_, i + 1, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) {
                sqlite3_finalize(st_);
                ACTIVE_RECORD_THROW(std::string("SQL bind error: ") + sqlite3_errmsg(db_));
            }
        }
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // False when the statement is done; throws on an error.
    bool step()
    {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        ACTIVE_RECORD_THROW(std::string("SQL error: ") + sqlite3_errmsg(db_));
    }
    // Valid only after step() has returned true. It copies the values out, because SQLite's column
    // pointers do not survive the next step or the finalise.
    Row row() const
    {
        Row values;
        const int n = sqlite3_column_count(st_);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st_, i)) {
            case SQLITE_INTEGER:
                values.emplace_back(static_cast<int64_t>(sqlite3_column_int64(st_, i)));
                break;
            case SQLITE_FLOAT:
                // A Value has no floating-point form, so the fraction is dropped toward zero: 2.9
                // reads as 2 and -2.9 as -2.
                values.emplace_back(static_cast<int64_t>(sqlite3_column_double(st_, i)));
                break;
            case SQLITE_NULL:
                values.emplace_back(std::string());
                break;
            // Text and blobs both land here. The text pointer is fetched before the byte count,
            // since sqlite3_column_text may convert the value and so change its length.
            default: {
                const unsigned char* text = sqlite3_column_text(st_, i);
                values.emplace_back(std::string(text ? reinterpret_cast<const char*>(text) : "",
                                                static_cast<size_t>(sqlite3_column_bytes(st_, i))));
            }
            }
        }
        return values;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* st_ = nullptr;
};

}  // namespace

int Table::index(const std::string& column) const
{
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == column)
            return static_cast<int>(i);
    return -1;
}

Connection::~Connection() = default;

void Connection::set_table(const std::string& className, const Table& table)
{
    // Registering the same class name again replaces the earlier table. The map keeps a copy of
    // the description, including its plain pointer to the connection.
    tables_[className] = table;
}

const Table& Connection::get_table(const std::string& className) const
{
    auto it = tables_.find(className);
    if (it == tables_.end())
        ACTIVE_RECORD_THROW("model not registered: " + className);
    return it->second;
}

void Connection::update_database()
{
    for (const auto& entry : tables_) {
        const Table& table = entry.second;
        // INTEGER PRIMARY KEY makes the key an alias of SQLite's rowid, which is why
        // last_insert_id can return it after an insert. IF NOT EXISTS leaves an existing table as
        // it is, so a field added to a model later does not become a column of it.
        std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(table.table_name()) + " (" +
                          quoted(table.primary_key()) + " INTEGER PRIMARY KEY";
        for (const Field& f : table.fields())
            sql += ", " + quoted(f.name) + (f.type == INTEGER ? " INTEGER" : " TEXT");
        execute(sql + ");");
    }
}

Sqlite3Connection::~Sqlite3Connection()
{
    disconnect();
}

void Sqlite3Connection::connect(const OptionsHash& options)
{
    disconnect();
    auto adapter = options.find("adapter");
    auto database = options.find("database");
    if (adapter == options.end() || adapter->second != "sqlite" || database == options.end())
        ACTIVE_RECORD_THROW("connection options need the adapter \"sqlite\" and a database");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database->second.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed.
        // db_ is set only on success, so callers learn of the failure from connected(), not from
        // an exception.
        sqlite3_close(db);
        return;
    }
    // Waits up to 5000 milliseconds for a lock held by another connection before a statement fails
    // as busy.
    sqlite3_busy_timeout(db, 5000);
    db_ = db;
}

void Sqlite3Connection::disconnect()
{
    // The pointer is cleared only when SQLite really closed the handle. If the close is refused,
    // for example while a statement is still open, connected() stays true.
    if (db_ && sqlite3_close(db_) == SQLITE_OK)
        db_ = nullptr;
}

void Sqlite3Connection::execute(const std::string& sql, const Values& parameters)
{
    Statement st(db_, sql, parameters);
    // Stepping is what runs the statement; any rows it yields are discarded.
    while (st.step()) {
    }
}

std::vector<Row> Sqlite3Connection::select_values(const std::string& sql, const Values& parameters)
{
    Statement st(db_, sql, parameters);
    std::vector<Row> rows;
    while (st.step())
        rows.push_back(st.row());
    return rows;
}

int64_t Sqlite3Connection::last_insert_id()
{
    if (!db_)
        ACTIVE_RECORD_THROW("no database connection");
    return sqlite3_last_insert_rowid(db_);
}

namespace {

// The key comes first, then the fields in table order; columnsOf and the row constructor of Record
// rely on these positions. No semicolon is added, so callers can append a WHERE or ORDER BY.
std::string selectList(const Table& table)
{
    std::string sql = "SELECT " + quoted(table.primary_key());
    for (const Field& f : table.fields())
        sql += ", " + quoted(f.name);
    return sql + " FROM " + quoted(table.table_name());
}

// A row as read: the key, then the columns typed by the table where the
// database holds NULL.
std::vector<Value> columnsOf(const Table& table, const Row& row)
{
    std::vector<Value> values;
    for (size_t i = 0; i < table.fields().size(); ++i) {
        const Value& v = row.at(i + 1);
        const std::string* s = std::get_if<std::string>(&v);
        // NULL arrives from Statement::row as empty text, which would make a later integer read
        // throw. In an INTEGER column it therefore becomes 0, while a TEXT column keeps the empty
        // text.
        values.push_back(s && s->empty() && table.fields()[i].type == INTEGER ? defaultValue(INTEGER) : v);
    }
    return values;
}

}  // namespace

template <class T>
const T& valueAs(const Value& value)
{
    if (const T* v = std::get_if<T>(&value))
        return *v;
    throw boost::bad_get();
}
// The template body is visible only in this file, so these two instantiations are what other files
// link against. Another T would compile there but fail to link.
template const int64_t& valueAs<int64_t>(const Value&);
template const std::string& valueAs<std::string>(const Value&);

std::string orderClause(const Table& table, const std::string& order)
{
    if (order.empty())
        return std::string();
    // The clause is split at the first blank: "name DESC" gives the column "name" and the
    // direction "desc". Without a blank, substr takes the whole text and the direction is "asc". A
    // second blank, as in "name  desc", stays in the direction and is rejected. Column names must
    // match exactly, case included.
    const size_t blank = order.find(' ');
    const std::string column = order.substr(0, blank);
    const std::string direction = blank == std::string::npos ? "asc" : lower(order.substr(blank + 1));
    if ((column != table.primary_key() && table.index(column) < 0) || (direction != "asc" && direction != "desc"))
        ACTIVE_RECORD_THROW("bad order clause: " + order);
    return " ORDER BY " + quoted(column) + (direction == "asc" ? " ASC" : " DESC");
}

std::vector<Row> selectRows(const Table& table, const std::string& order)
{
    if (!table.connection())
        ACTIVE_RECORD_THROW("model not registered");
    return table.connection()->select_values(selectList(table) + orderClause(table, order) + ";");
}

// Expects a row laid out by selectList. With loaded_ already true, load() never queries again, so
// a listing costs one statement rather than one for each object.
Record::Record(const Table* table, const Row& row) : table_(table), loaded_(true)
{
    id_ = {valueAs<int64_t>(row.at(0)), true};
    values_ = columnsOf(*table_, row);
}

// table_ points at the model's shared description, so after Base::release even objects created
// earlier throw here instead of using the old connection.
const Table& Record::table() const
{
    if (!table_->connection())
        ACTIVE_RECORD_THROW("model not registered");
    return *table_;
}

// Gives 0 for a new row until save has inserted it; is_new tells the two states apart.
int64_t Record::id() const
{
    return id_.first;
}

// Fills values_ with one entry per field in table order: defaults for a new row, the stored
// columns for a keyed one.
void Record::load()
{
    if (loaded_)
        return;
    const Table& t = table();
    if (!id_.second) {
        for (const Field& f : t.fields())
            values_.push_back(defaultValue(f.type));
    } else {
        std::vector<Row> rows = t.connection()->select_values(
            selectList(t) + " WHERE " + quoted(t.primary_key()) + " = ?;", Values{id_.first});
        if (rows.empty())
            ACTIVE_RECORD_THROW("no row " + std::to_string(id_.first) + " in " + t.table_name());
        values_ = columnsOf(t, rows.front());
    }
    // Set last, so that when the row is not found or the query throws, the next access tries
    // again.
    loaded_ = true;
}

Value& Record::operator[](const std::string& column)
{
    load();
    const int i = table_->index(column);
    if (i < 0)
        ACTIVE_RECORD_THROW("no column " + column + " in " + table_->table_name());
    // The caller gets a reference into the object, so an assignment changes only memory until save
    // is called.
    return values_[static_cast<size_t>(i)];
}

bool Record::save()
{
    // Both statements write every column, so values never touched must be loaded first; otherwise
    // there would be fewer parameters than marks.
    load();
    const Table& t = table();
    Values parameters(values_.begin(), values_.end());
    std::string sql;
    if (is_new()) {
        sql = "INSERT INTO " + quoted(t.table_name()) + " (";
        std::string marks;
        for (size_t i = 0; i < t.fields().size(); ++i) {
            sql += (i ? ", " : "") + quoted(t.fields()[i].name);
            marks += i ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ");";
        // SQLite does not accept an empty column list, so a table with only a key needs this form.
        if (t.fields().empty())
            sql = "INSERT INTO " + quoted(t.table_name()) + " DEFAULT VALUES;";
        t.connection()->execute(sql, parameters);
        // Must directly follow the insert, since another insert on the same connection would
        // change the key reported. From here on the object is no longer new, and the next save
        // updates.
        id_ = {t.connection()->last_insert_id(), true};
        return true;
    }
    if (t.fields().empty())
        return true;
    sql = "UPDATE " + quoted(t.table_name()) + " SET ";
    for (size_t i = 0; i < t.fields().size(); ++i)
        sql += (i ? ", " : "") + quoted(t.fields()[i].name) + " = ?";
    sql += " WHERE " + quoted(t.primary_key()) + " = ?;";
    // The key goes last because its mark, in the WHERE, follows those of the columns: with two
    // fields the parameters are first, second, key.
    parameters.push_back(id_.first);
    t.connection()->execute(sql, parameters);
    return true;
}

}  // namespace ActiveRecord
