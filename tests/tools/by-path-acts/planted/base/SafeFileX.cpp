// Named like the file layer's files, but none of them: checked like any other code.
#include <unistd.h>

int dropLeftover(const char* name)
{
    return ::unlink(name); // planted
}
