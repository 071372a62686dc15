/*
 * build_note.cpp - finds the build version note in a program file.
 */
#include "build_note.h"

#include <elf.h>

#include <cstring>

namespace mkpatch {

namespace {

constexpr char kNoteName[] = "NXM";
constexpr uint32_t kNoteTypeVersion = 1;

/* The part [offset, offset + size) of elf, or an empty view when it does
 * not lie inside. */
std::string_view Slice(std::string_view elf, uint64_t offset, uint64_t size) {
    if (offset > elf.size() || size > elf.size() - offset) return {};
    return elf.substr(offset, size);
}

template <typename T>
bool Read(std::string_view bytes, uint64_t offset, T *out) {
    std::string_view s = Slice(bytes, offset, sizeof(T));
    if (s.size() != sizeof(T)) return false;
    memcpy(out, s.data(), sizeof(T));
    return true;
}

uint64_t Align4(uint64_t n) { return (n + 3) & ~uint64_t{3}; }

/* The version in one SHT_NOTE section's notes, or "". */
std::string FromNotes(std::string_view notes) {
    uint64_t at = 0;
    Elf64_Nhdr header;
    while (Read(notes, at, &header)) {
        uint64_t name = at + sizeof(header);
        uint64_t desc = name + Align4(header.n_namesz);
        std::string_view n = Slice(notes, name, header.n_namesz);
        std::string_view d = Slice(notes, desc, header.n_descsz);
        if (n.size() != header.n_namesz || d.size() != header.n_descsz) return "";
        if (header.n_type == kNoteTypeVersion &&
            n == std::string_view(kNoteName, sizeof(kNoteName)))
            return std::string(d.substr(0, d.find('\0')));
        at = desc + Align4(header.n_descsz);
    }
    return "";
}

}  // namespace

std::string ProgramBuildVersion(std::string_view elf) {
    Elf64_Ehdr eh;
    if (!Read(elf, 0, &eh) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
        eh.e_shentsize != sizeof(Elf64_Shdr))
        return "";
    for (uint16_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!Read(elf, eh.e_shoff + uint64_t{i} * sizeof(sh), &sh)) return "";
        if (sh.sh_type != SHT_NOTE) continue;
        if (std::string v = FromNotes(Slice(elf, sh.sh_offset, sh.sh_size)); !v.empty()) return v;
    }
    return "";
}

}  // namespace mkpatch
