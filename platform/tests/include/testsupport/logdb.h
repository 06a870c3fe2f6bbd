// The main program's log database, started afresh and read back in tests
// that log through the log store.
#pragma once
#include "logstore/logstore.h"
#include "testsupport/log_db.h"

#include <string>
#include <unistd.h>

using testsupport::LogDbText;

// Starts the database at `path` afresh: debug level, CP866 input.
inline void FreshLogDb(const std::string& path)
{
    setLogLevel_c(LOGSTORE_DEBUG);
    flushLogDb_c();
    ::unlink(path.c_str());
    setCode_CP866_c();
}

// What has been logged so far.
inline std::string FlushedLogDbText(const std::string& path)
{
    flushLogDb_c();
    return LogDbText(path);
}
