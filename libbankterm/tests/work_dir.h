// One working directory for a whole test program, removed when it ends:
// the library sets its logger up once per process, in the working directory
// of the first operation, so every test of the program works there.
#pragma once
#include "testsupport/testroot.h"

#include <cstdlib>
#include <string>

inline const std::string& ProgramWorkDir()
{
    static const struct Dir {
        std::string path;
        Dir()
        {
            char name[] = "/tmp/bankterm-tests.XXXXXX";
            const char* made = ::mkdtemp(name);
            path = made ? made : "";
        }
        ~Dir()
        {
            if (!path.empty())
                RemoveTree(path);
        }
    } dir;
    return dir.path;
}
