// A small file system (tmpfs) over a directory of a test root, to fill it up:
// the flows run as root, as the board's programs do. Unmounted when the
// fixture goes, after its programs were stopped in TearDown.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

class SmallFs {
public:
    SmallFs() = default;
    SmallFs(const SmallFs&) = delete;
    SmallFs& operator=(const SmallFs&) = delete;
    ~SmallFs()
    {
        if (!dir_.empty())
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    // `size` as tmpfs takes it ("256k", "4m"); false when it cannot be mounted.
    bool mount(const std::string& dir, const std::string& size)
    {
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) != 0)
            return false;
        dir_ = dir;
        return true;
    }
    // Writes `file` in blocks of `block` bytes until the file system is full.
    static void fill(const std::string& file, size_t block)
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0) << file;
        const std::string bytes(block, 'x');
        while (::write(fd, bytes.data(), bytes.size()) > 0) {
        }
        ::close(fd);
    }

private:
    std::string dir_;
};
