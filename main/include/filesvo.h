// FilesVO: the main program's small file and directory helpers (whole-buffer
// saves, existence tests, text and value files, directories, a search by
// name, the PNG signature test, the upload read callback) and the masked copy
// between two configuration records. No data of its own; any thread may use
// its own object. Failures come back as codes, never as exceptions. Syncs go
// through fsync of the file written, never through a shell.
#pragma once
#include "config.h"
#include "dynamic_mask.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <type_traits>
#include <vector>

class FilesVO {
public:
    enum FILE_STATUS {
        FILE_SKIPPED = 0,
        FILE_CREATED = 1,
        FILE_CREATE_ERROR = 2,
        FILE_OPEN_ERROR = 3,
        FILE_READ_OK = 6,
        FILE_WRITE_OK = 7,
        FILE_EXISTS = 8,
        FILE_NOT_EXISTS = 9,
    };

    FilesVO() = default;
    virtual ~FilesVO() = default;

    virtual int save_in_file(std::string path, const uint8_t* data, unsigned length, bool doSync);
    virtual int save_in_file(std::string path, std::string content);
    virtual FILE_STATUS isFileExist(std::string path);
    virtual FILE_STATUS fileCreate(std::string path);
    virtual FILE_STATUS fileCreateIfNotExist(std::string path);
    virtual FILE_STATUS str_to_file(std::string path, std::string text);
    virtual FILE_STATUS strFromFile(std::string path, std::string& text);

    // The last whitespace-separated value of the file.
    template <class T>
    FILE_STATUS read(std::string path, T& value);
    // The value as the stream writes it, in mode (app or trunc) plus out.
    template <class T>
    FILE_STATUS write(std::string path, T value, std::ios_base::openmode mode);

    static int save_in_file(std::string path, char* data, unsigned length, bool doSync);
    static int isDirExist(std::string path);  // 0 exists, 1 not
    static int dirCreate(std::string path);  // 2 made, 3 failed
    static int dirCreateIfNotExist(std::string path);
    static size_t readCurlCallback(void* buffer, size_t size, size_t count, FILE* stream);
    static bool correctImageFormatPNG(const std::string& path);
    static void searchFiles(const std::string& dir, const std::string& part, std::vector<std::string>& names);
    static void print_array_of_char(char* data, unsigned length);

    // Copies the members of the keys the mask selects; 0, or -1 for a null record.
    static int cfg_data_copy(Config* dest, Config* src, DYNAMIC_MASK& mask);

    // Flushes a written file to the disk (fsync); true on success.
    static bool syncFile(const std::string& path);
    // Copies `src` over `dst` through a temporary file beside it (`dst` +
    // `tmpSuffix`, made anew with `mode`, never through a link), synced and
    // renamed, then the directory synced: `dst` is either the old file or
    // the complete new one. 0, or the errno of the step that failed; nothing
    // is left at the temporary name.
    static int replaceFileSynced(const std::string& src, const std::string& dst, mode_t mode,
                                 const char* tmpSuffix = ".tmp");

private:
    FILE_STATUS readText(const std::string& path, std::string& value);
    static void logReadAny(const std::string& path);
    static void logOpenError(const std::string& path);
    static void logLine(const char* text);
    static void logCreate(const std::string& path);
};

template <class T>
FilesVO::FILE_STATUS FilesVO::read(std::string path, T& value)
{
    logReadAny(path);
    if (isFileExist(path) == FILE_NOT_EXISTS)
        return FILE_NOT_EXISTS;
    std::ifstream in(path);
    if (!in.is_open()) {
        logOpenError(path);
        return FILE_OPEN_ERROR;
    }
    logLine("READ FROM FILE");
    T v;
    while (in >> v)
        value = v;
    in.close();
    logLine("READ FROM FILE SUCCESS");
    return FILE_READ_OK;
}

template <>
inline FilesVO::FILE_STATUS FilesVO::read<std::string>(std::string path, std::string& value)
{
    return readText(path, value);
}

template <class T>
FilesVO::FILE_STATUS FilesVO::write(std::string path, T value, std::ios_base::openmode mode)
{
    logLine(("WRITE ANY IN FILE : " + path).c_str());
    if (isFileExist(path) == FILE_NOT_EXISTS && fileCreate(path) != FILE_CREATED)
        return FILE_CREATE_ERROR;
    logCreate(path);
    {
        std::ofstream out(path, mode | std::ios_base::out);
        if (!out.is_open()) {
            logOpenError(path);
            return FILE_OPEN_ERROR;
        }
        logLine("SAVE IN FILE");
        if constexpr (std::is_same<T, const char*>::value || std::is_same<T, char*>::value) {
            if (value)
                out << value;
        } else {
            out << value;
        }
        out.flush();
    }
    syncFile(path);
    logLine("SAVE IN FILE SUCCESS");
    return FILE_WRITE_OK;
}
