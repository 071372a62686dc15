/*
 * updater_main.h - start-up, the command line and the choice of run mode.
 */
#ifndef UPDATER_MAIN_H
#define UPDATER_MAIN_H

#include <stdio.h>

#include "updater_settings.h"

inline constexpr char kOptionString[] = "hgxspv:ir:d:a:f:b:k:l:";

/* Progress value written for an option error. */
inline constexpr int kOptionErrorProgress = -21;

/* Results of UPDTParseOptions. */
inline constexpr int kOptionsOk = 0;
inline constexpr int kOptionsUsage = 1;   /* -h seen: print the usage, exit 0 */
inline constexpr int kOptionsVersion = 2; /* --version seen: print the build, exit 0 */
inline constexpr int kOptionsInvalid = -1;

/* Parses the command line into settings (-g takes another volume when the
 * system boots from eMMC).
 * The short options are the program's interface; the one long option,
 * --version, takes no letter from them.
 * Stops at -h (kOptionsUsage), --version (kOptionsVersion) or at the first
 * bad option, which it logs
 * (kOptionsInvalid).  getopt's state is the caller's: set optind before a
 * second parse. */
int UPDTParseOptions(int argc, char **argv, bool emmcBoot, UpdaterSettings *settings);

/* The usage text of -h. */
void UPDTPrintUsage(FILE *out, const char *program);

/* The whole run: start-up, options, the chosen mode.  Returns the exit
 * status (-1 is seen as 255). */
int UPDTMain(int argc, char **argv);

#endif
