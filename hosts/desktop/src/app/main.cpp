/*
 * Passes the command line to hostMain and returns its result.
 */
#include "app/host_main.h"

int main(int argc, char** argv) { return hostMain(argc, argv); }
