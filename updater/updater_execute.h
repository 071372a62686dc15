/*
 * updater_execute.h - running a whole command line through the system shell,
 * for the few steps that need one.  The line must be built from values the
 * program owns; anything from outside goes through VLIBCExecl.
 */
#ifndef UPDATER_EXECUTE_H
#define UPDATER_EXECUTE_H

/* Runs "/bin/sh -c command" and waits.  0 when the shell exited with 0,
 * otherwise -1 (logged with the exit code, or -1 when the shell could not be
 * run or was killed). */
int UPDTExecute(const char *command);

#endif
