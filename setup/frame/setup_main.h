#pragma once

// The program's entry: reads the command line, runs the chosen mode, returns the exit code.
int setupMain(int argc, char *argv[]);
