/*
 * updater_program_check.h - whether a program is one the target machine
 * can run: an ELF executable for its CPU ("aarch64", "x86_64") and, with a
 * root to look in, its program interpreter and every library it needs
 * there.  Each returns 0, or -1 with *why naming path and what is wrong.
 */
#ifndef UPDATER_PROGRAM_CHECK_H
#define UPDATER_PROGRAM_CHECK_H

#include <string>

bool UPDTKnownMachine(const std::string &name);

/* The patch's own updater at path: a regular file with its execute bit. */
int UPDTCheckPatchProgram(const std::string &path, const std::string &machine,
                          const std::string &sysroot, std::string *why);

/* A program that is still to be put in a patch (mkpatch sets the bit). */
int UPDTCheckProgramFile(const std::string &path, const std::string &machine,
                         const std::string &sysroot, std::string *why);

/* The program's bytes, path only for the message. */
int UPDTCheckProgramImage(const std::string &bytes, const std::string &path,
                          const std::string &machine, const std::string &sysroot, std::string *why);

#endif
