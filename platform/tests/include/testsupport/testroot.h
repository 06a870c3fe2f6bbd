// A fresh temporary REGISTER_ROOT for a test, removed afterwards.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;
    const std::string& path() const { return path_; }
    // Absolute board path inside this root.
    std::string at(const std::string& boardPath) const { return path_ + boardPath; }
    // Creates the directories of a board path inside the root.
    void mkdirs(const std::string& boardDir) const;
    void writeFile(const std::string& boardPath, const std::string& content) const;
    std::string readFile(const std::string& boardPath) const;

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

// Recursively removes a directory tree.
void RemoveTree(const std::string& path);
std::string ReadWholeFile(const std::string& path);
// The bytes of a file of hexadecimal digit pairs (a reference container).
std::vector<uint8_t> ReadHexFile(const std::string& path);
// How many of this process's descriptors are open on the file at `path` (as
// /proc/self/fd names it: a file removed since ends in " (deleted)").
int OpenDescriptorsOf(const std::string& path);
// The state letter of a process in /proc/<pid>/stat ('S', 'T' when stopped by
// a signal, 'Z' when ended and not yet reaped, ...); 0 when there is none.
char ProcessState(int pid);
// The calling thread's id, for ThreadAsleep and ThreadBlocked.
int CurrentThreadId();
// The ids of this process's threads, in the order /proc lists them; a test
// compares two lists to learn the id of a thread the code started.
std::vector<int> ThreadIds();
// Whether the thread `tid` of this process is asleep in the kernel now.
bool ThreadAsleep(int tid);
// True once the thread `tid` of this process is asleep in the kernel (state
// 'S': a wait on a lock, a condition, a poll or a read), false after
// `boundMs`. A thread that has to reach a wait before the test goes on is
// waited for this way: the kernel tells of the wait only through /proc.
bool ThreadBlocked(int tid, int boundMs = 5000);
// True once the thread `tid` of this process sleeps on a futex (a lock or a
// condition), false after `boundMs`. Tells a thread's wait for work from its
// sleeps between turns, which ThreadBlocked cannot. Reads the kernel's wait
// channel (the same under an emulator); where the kernel hides it, any sleep
// counts, as for ThreadBlocked.
bool ThreadWaitsOnFutex(int tid, int boundMs = 5000);
