/*
 * build_note.h - the build version a program file carries in its "NXM"
 * ELF note (see lib/buildinfo), read without running the program: the
 * patch's updater is usually built for another CPU.
 */
#ifndef MKPATCH_BUILD_NOTE_H
#define MKPATCH_BUILD_NOTE_H

#include <string>
#include <string_view>

namespace mkpatch {

/* The version text of the note in the 64-bit little-endian ELF file image
 * elf, or "" when it is not such a file or has no such note. */
std::string ProgramBuildVersion(std::string_view elf);

}  // namespace mkpatch

#endif
