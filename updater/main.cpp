/*
 * Passes the command line to UPDTMain, whose return value becomes the exit status.
 */
#include "updater_main.h"

int main(int argc, char **argv) { return UPDTMain(argc, argv); }
