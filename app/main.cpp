/*
 * Entry point that hands the command-line arguments to nembrel::run and returns its result as the
 * exit status.
 */
#include "nembrel_lib/run.h"

int main(int argc, char** argv) { return nembrel::run(argc, argv); }
