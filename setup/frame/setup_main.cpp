/*
 * Prints the program's banner line to standard output and returns 0.
 */
#include "setup_main.h"

#include <cstdio>

int setupMain(int, char *[])
{
    std::printf("MORV 9 Package Manager 324 2025-04-23\n");
    return 0;
}
