/*
 * Hands the command line to RunKavio and returns its exit status.
 */
#include "shell/app.h"

int main(int argc, char** argv) { return kavio::shell::RunKavio(argc, argv); }
