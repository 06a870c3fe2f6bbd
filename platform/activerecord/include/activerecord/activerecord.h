// ActiveRecord: the small object-relational layer of the transport stores.
// A model class derives from Base of itself and describes its one table
// (key "id" and typed columns); it is registered with a connection, whose
// update_database creates the tables that are missing. A model object is a
// new row (inserted by save, the database giving the key) or the row of a
// key, read on first access and rewritten by save. Every value reaches
// SQLite as a bound parameter; table and column names come from the model
// definitions only, never from outside input.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;

namespace ActiveRecord {

enum Type { INTEGER, TEXT };

// A column value: signed 64-bit integer or text.
using Value = std::variant<int64_t, std::string>;
using Values = std::vector<Value>;
// The integer or text of a value (T is int64_t or std::string); a read of
// the other type throws boost::bad_get, as the layer always has. The throw
// lives in the .cpp, so that Boost stays out of every file including this.
template <class T>
const T& valueAs(const Value& value);
using OptionsHash = std::map<std::string, std::string>;
using Row = std::vector<Value>;

class ActiveRecordException : public std::runtime_error {
public:
    ActiveRecordException(const std::string& message, const std::string& file, long line)
        : std::runtime_error(message), message_(message), file_(file), line_(line)
    {
    }
    const std::string& message() const { return message_; }
    const std::string& file() const { return file_; }
    long line() const { return line_; }

private:
    std::string message_;
    std::string file_;
    long line_;
};

#define ACTIVE_RECORD_THROW(message) throw ::ActiveRecord::ActiveRecordException((message), __FILE__, __LINE__)

class Connection;

struct Field {
    std::string name;
    Type type;
};

// One table: its connection, name, key column and columns in order.
class Table {
public:
    Table() = default;
    Table(Connection* connection, const std::string& name, std::vector<Field> fields,
          const std::string& primaryKey = "id")
        : connection_(connection), name_(name), primaryKey_(primaryKey), fields_(std::move(fields))
    {
    }
    Connection* connection() const { return connection_; }
    const std::string& table_name() const { return name_; }
    const std::string& primary_key() const { return primaryKey_; }
    const std::vector<Field>& fields() const { return fields_; }
    // The position of a column, or -1.
    int index(const std::string& column) const;

private:
    Connection* connection_ = nullptr;
    std::string name_;
    std::string primaryKey_ = "id";
    std::vector<Field> fields_;
};

class Connection {
public:
    Connection() = default;
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    virtual void connect(const OptionsHash& options) = 0;
    virtual bool connected() const = 0;
    virtual void disconnect() = 0;
    // Runs one statement with its parameters; throws on an SQL error.
    virtual void execute(const std::string& sql, const Values& parameters = Values()) = 0;
    // Runs one statement and gives its rows, each value typed by what the
    // database holds (NULL as the empty text).
    virtual std::vector<Row> select_values(const std::string& sql, const Values& parameters = Values()) = 0;
    // The key the last insert gave.
    virtual int64_t last_insert_id() = 0;

    void set_table(const std::string& className, const Table& table);
    const Table& get_table(const std::string& className) const;
    // Creates every registered table that is missing.
    void update_database();

private:
    std::map<std::string, Table> tables_;
};

class Sqlite3Connection : public Connection {
public:
    Sqlite3Connection() = default;
    ~Sqlite3Connection() override;
    // Options: "adapter" "sqlite" and "database" the file path. The file is
    // created, its directory is not: a missing directory leaves the
    // connection closed.
    void connect(const OptionsHash& options) override;
    bool connected() const override { return db_ != nullptr; }
    void disconnect() override;
    void execute(const std::string& sql, const Values& parameters = Values()) override;
    std::vector<Row> select_values(const std::string& sql, const Values& parameters = Values()) override;
    int64_t last_insert_id() override;

private:
    sqlite3* db_ = nullptr;
};

// One row of a table: the common part of every model object.
class Record {
public:
    int64_t id() const;
    bool is_new() const { return !id_.second; }
    // The column's value; an unknown column throws the layer's exception.
    Value& operator[](const std::string& column);
    int64_t integer(const std::string& column) { return valueAs<int64_t>((*this)[column]); }
    std::string text(const std::string& column) { return valueAs<std::string>((*this)[column]); }
    void set(const std::string& column, int value) { (*this)[column] = static_cast<int64_t>(value); }
    void set(const std::string& column, int64_t value) { (*this)[column] = value; }
    void set(const std::string& column, const std::string& value) { (*this)[column] = value; }
    void set(const std::string& column, const char* value) { (*this)[column] = std::string(value); }
    // Inserts a new row or rewrites the row of the key.
    bool save();

protected:
    Record(const Table* table) : table_(table) {}
    Record(const Table* table, int64_t id) : table_(table), id_(id, true) {}
    // A row already read (queries).
    Record(const Table* table, const Row& row);

private:
    void load();
    const Table& table() const;
    const Table* table_;
    std::pair<int64_t, bool> id_{0, false};
    bool loaded_ = false;
    std::vector<Value> values_;
};

template <class Model>
class Base : public Record {
public:
    static std::string class_name;
    // Registers the model's table with the connection.
    static void setup(Connection* connection)
    {
        table_ = Model::table(connection);
        connection->set_table(class_name, table_);
    }
    // Forgets the registration with `connection` (closed or going away), so
    // that the model reports it instead of reaching a stale connection.
    static void release(Connection* connection)
    {
        if (table_.connection() == connection)
            table_ = Table();
    }
    static const Table& model_table() { return table_; }

    Base() : Record(&table_) {}
    explicit Base(int64_t id) : Record(&table_, id) {}
    Base(const Row& row, bool) : Record(&table_, row) {}

private:
    static Table table_;
};

template <class Model>
std::string Base<Model>::class_name;
template <class Model>
Table Base<Model>::table_;

// Checks an order clause ("<column> asc|desc") against the table; the
// clause goes into the SQL text, so nothing else may pass.
std::string orderClause(const Table& table, const std::string& order);
// Every row of the table ("id" first, then the columns in order).
std::vector<Row> selectRows(const Table& table, const std::string& order);

template <class Model>
class Query {
public:
    Query& order(const std::string& clause)
    {
        order_ = clause;
        return *this;
    }
    std::vector<Model> all()
    {
        std::vector<Model> models;
        for (const Row& row : selectRows(Base<Model>::model_table(), order_))
            models.emplace_back(Model(row, true));
        return models;
    }

private:
    std::string order_;
};

}  // namespace ActiveRecord
