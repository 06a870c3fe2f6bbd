// Connection, schema and file upkeep of the transport and tare stores.
#include "ar_store.h"

#include "logstore/logstore.h"
#include "platform/root.h"
#include "sqlite_store.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace AR {

bool openStore(ActiveRecord::Connection& connection, const std::string& dbPath,
               void (*setup)(ActiveRecord::Connection*))
{
    if (connection.connected())
        return true;
    const std::string path = Platform_Path(dbPath);
    // The first connection of the run: a damaged file is kept aside and a
    // fresh one (private from its first byte) takes its place.
    if (SqliteStore::isDamaged(path))
        SqliteStore::moveAside(path);
    SqliteStore::createPrivate(path);
    connection.connect({{"adapter", "sqlite"}, {"database", path}});
    if (!connection.connected())
        return false;
    setup(&connection);
    connection.update_database();
    return connection.connected();
}

bool closeStore(ActiveRecord::Connection& connection)
{
    if (!connection.connected())
        return true;
    connection.disconnect();
    return !connection.connected();
}

void deleteRow(ActiveRecord::Connection& connection, const std::string& table, uint64_t id)
{
    if (!connection.connected())
        return;
    connection.execute("delete from " + table + " where id = ?;", {static_cast<int64_t>(id)});
}

void logException(const char* name, const ActiveRecord::ActiveRecordException& e)
{
    logERR_c(0, "ATPbase::%s exception:\t%s %ld %s", name, e.file().c_str(), e.line(), e.message().c_str());
}

int removeStoreFile(const std::string& dbPath)
{
    const std::string path = Platform_Path(dbPath);
    const int rc = ::unlink(path.c_str());
    const int saved = errno;
    // The removal reaches the disk only with its directory.
    const std::string dir = path.substr(0, path.find_last_of('/'));
    const int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    errno = saved;
    return rc == 0 ? 0 : -1;
}

}  // namespace AR
