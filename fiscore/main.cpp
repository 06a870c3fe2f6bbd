#include <cstdio>

int main()
{
    std::printf("version:%d.%d.%d\n", 570, 12, 4);
    return 0;
}
