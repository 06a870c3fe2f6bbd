// The register image, packed and enciphered as the upload of each shift
// makes it:
//   RegisterImage_PackAndEncipher: a 2-MB configuration database (copied
//   through SQLite's backup), the time stamp, the zone link and the core's
//   state files into the archive, then AES-256-CBC with a salt; target
//   median <= 300 ms.
// The case lays out its own scratch root.
#include "register_image.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A root with a configuration database of about 2 MB and the core's files.
std::string scratchRoot()
{
    char dir[] = "/tmp/register-image-bench.XXXXXX";
    if (!::mkdtemp(dir))
        return "";
    const std::string root = dir;
    for (const char* d : {"/Varno", "/etc", "/solum_memory_files", "/work"})
        fs::create_directories(root + d);
    sqlite3* db = nullptr;
    sqlite3_open((root + "/Varno/configDb.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE CONFIG (ID INTEGER, BLOB TEXT);", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    const std::string row = "INSERT INTO CONFIG VALUES (1, '" + std::string(2000, 'c') + "');";
    for (int i = 0; i < 1000; ++i)
        sqlite3_exec(db, row.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::ofstream(root + "/Varno/timestamp") << "1767000000\n";
    fs::create_symlink("/usr/share/zoneinfo/Europe/Moscow", root + "/etc/localtime");
    for (const char* name : {"fn_state.bin", "counters.bin", "docs.bin", "shift.bin"})
        std::ofstream(root + "/solum_memory_files/" + name) << std::string(64 * 1024, 's');
    return root;
}

void RegisterImage_PackAndEncipher(benchmark::State& state)
{
    const std::string root = scratchRoot();
    if (root.empty()) {
        state.SkipWithError("no scratch root");
        return;
    }
    std::vector<double> ms;
    std::string error;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        const bool ok = RegisterImage::pack(root, root + "/work/image.tar", error) &&
                        RegisterImage::encipher(root + "/work/image.tar", root + "/work/image.enc", "plovesbirk", error);
        ::unlink((root + "/work/image.tar").c_str());
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!ok) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    state.counters["image_kb"] = static_cast<double>(fs::file_size(root + "/work/image.enc")) / 1024.0;
    fs::remove_all(root);
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
    state.counters["target_ms"] = 300;
}
BENCHMARK(RegisterImage_PackAndEncipher)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
