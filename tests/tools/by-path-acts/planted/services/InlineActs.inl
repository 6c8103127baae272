#include <cstdio>

inline int renameByName(const char* from, const char* to)
{
    return std::rename(from, to); // planted
}
