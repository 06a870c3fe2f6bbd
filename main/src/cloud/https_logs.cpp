// The support logs' upload: the log service names a target, the program
// packs every database and log of /Varno into logs.tar.gz (copies of the
// databases with their secret columns blanked, from a file list it makes
// itself, packed by tar from an argument vector) and PUTs it with its MD5.
#include "https_exchange.h"

#include "config.h"
#include "logstore/logstore.h"
#include "md5sum.h"
#include "platform/root.h"
#include "register_image.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

const char kLogArchive[] = "/Varno/logs.tar.gz";

bool endsWith(const std::string& name, const std::string& tail)
{
    return name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The files of `dir` in the order of the patterns *.db, *.log, *.sqlite3,
// each sorted; names that tar could read as an option are left out.
std::vector<std::string> logFiles(const std::string& dir)
{
    std::vector<std::string> all;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name[0] != '.' && name[0] != '-' && ::lstat((dir + "/" + name).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode))
                all.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(all.begin(), all.end());
    std::vector<std::string> out;
    for (const char* tail : {".db", ".log", ".sqlite3"}) {
        for (const std::string& name : all) {
            if (endsWith(name, tail))
                out.push_back(name);
        }
    }
    return out;
}

bool copyPlain(const std::string& from, const std::string& to)
{
    std::ifstream in(from, std::ios::binary);
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    return static_cast<bool>(out);
}

// The archive `archive` of the logs of `dir`; false when none was made.
bool packLogs(const std::string& dir, const std::string& archive)
{
    const std::string stage = dir + "/.logs_stage";
    RegisterImage::removeDirectory(stage);
    if (::mkdir(stage.c_str(), 0700) != 0) {
        logERR_c(0, "Error make %s!!!", stage.c_str());
        return false;
    }
    std::vector<std::string> argv = {"tar", "czf", archive, "-C", stage};
    for (const std::string& name : logFiles(dir)) {
        const std::string from = dir + "/" + name, to = stage + "/" + name;
        std::string error;
        const bool database = !endsWith(name, ".log");
        const bool copied = database ? RegisterImage::copyDatabase(from, to, error) &&
                                           RegisterImage::blankSecrets(to, error)
                                     : copyPlain(from, to);
        // A database whose secrets cannot be blanked stays out.
        if (copied)
            argv.push_back(name);
        else
            logERR_c(0, "%s left out of the logs: %s", name.c_str(), error.c_str());
    }
    ::unlink(archive.c_str());
    const int status = Convert::systemExecArgv(argv);
    RegisterImage::removeDirectory(stage);
    if (status != 0)
        logERR_c(0, "tar of the logs ended with %d", status);
    return status == 0;
}

}  // namespace

int HttpsExchange::sendLog(const Config& cfg, std::string& logNumber)
{
    logDBG_c(0, "SEND LOG");
    logNumber.clear();
    uuid = cfg.UUID;
    const int asked = sendRequest(LOGS, urlLogs, nullptr);
    if (asked != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return asked;
    }
    const std::string text = getAnswer();
    // No target named: nothing goes up, and the item must not say it did.
    if (text.empty()) {
        logERR_c(0, "SEND LOG: the log service answered nothing");
        return 175;
    }
    JSON::JSON_LOGS record;
    JSON::jsonLogsParser(text, record);
    if (!sendLogToServer(record))
        return 255;
    logNumber = record.id;
    return 0;
}

bool HttpsExchange::sendLogToServer(const JSON::JSON_LOGS& record)
{
    const std::string archive = Platform_Path(kLogArchive);
    const bool packed = packLogs(Platform_Path("/Varno"), archive);
    const std::string digest = packed ? Md5HexOfFile(archive) : std::string();
    struct stat st {};
    if (!packed || digest.empty() || ::stat(archive.c_str(), &st) != 0) {
        ::unlink(archive.c_str());
        logERR_c(0, "Error stat %s!!!", "logs.tar.gz");
        return false;
    }
    FILE* file = std::fopen(archive.c_str(), "rb");
    bool result = false;
    std::string hub;
    {
        std::lock_guard<std::mutex> g(transferMutex);
        hub = hubModeUrl;
    }
    if (!file) {
        result = false;
    } else if (!hub.empty()) {
        result = sendFile(hub + "/upload", archive) == 0;
    } else if (isSiteServerResolved()) {
        long status = 0;
        int code = 0;
        std::string why;
        result = putFile(withUploadKey(record.url, record.ssuk), file, static_cast<uint64_t>(st.st_size),
                         {productTokenHeader, "X-Delete-After:" + std::to_string(record.deleteAfter), "ETag:" + digest},
                         status, code, why);
        if (result)
            logINFO_c(0, "Send log to server OK!");
        else
            logERR_c(0, "ERROR Send log to server: http:%ld  curl:%s (%d)", status, why.c_str(), code);
    }
    if (file)
        std::fclose(file);
    ::unlink(archive.c_str());
    return result;
}
