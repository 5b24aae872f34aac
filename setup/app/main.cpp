/*
 * Runs setupMain with the arguments and exits with its result.
 */
#include "app/setup_main.h"

int main(int argc, char* argv[])
{
    return setupMain(argc, argv);
}
