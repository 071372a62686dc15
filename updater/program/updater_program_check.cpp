/*
 * updater_program_check.cpp - whether the patch's own updater is a program
 * the target machine can run: an ELF executable for its CPU, and (given a
 * root to look in) its program interpreter and every library it needs there.
 * updater-plan asks it of a patch directory, mkpatch of the program it is
 * given; it needs the C library only.
 */
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "updater_program_check.h"

namespace {

struct Machine {
    const char *name; /* as uname -m gives it */
    uint16_t elf;
    const char *triplet; /* Debian's multiarch library directory */
};

constexpr Machine kMachines[] = {
    {"aarch64", EM_AARCH64, "aarch64-linux-gnu"},
    {"x86_64", EM_X86_64, "x86_64-linux-gnu"},
};

const Machine *FindMachine(const std::string &name) {
    for (const Machine &m : kMachines) {
        if (name == m.name) return &m;
    }
    return nullptr;
}

const char *MachineName(uint16_t elf) {
    for (const Machine &m : kMachines) {
        if (m.elf == elf) return m.name;
    }
    return nullptr;
}

bool Exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/* The file offset of a virtual address, through the loadable segments. */
bool FileOffset(const std::vector<Elf64_Phdr> &phdrs, uint64_t addr, uint64_t *offset) {
    for (const Elf64_Phdr &p : phdrs) {
        if (p.p_type == PT_LOAD && addr >= p.p_vaddr && addr - p.p_vaddr < p.p_filesz) {
            *offset = p.p_offset + (addr - p.p_vaddr);
            return true;
        }
    }
    return false;
}

std::string CString(const std::string &bytes, uint64_t at) {
    if (at >= bytes.size()) return "";
    return std::string(bytes.c_str() + at, strnlen(bytes.c_str() + at, bytes.size() - at));
}

/* Where the dynamic loader of the target looks for a library. */
bool LibraryResolves(const std::string &root, const Machine &m, const std::string &name,
                     const std::vector<std::string> &runpath) {
    std::vector<std::string> dirs = runpath;
    for (const char *base : {"/lib/", "/usr/lib/"}) dirs.push_back(std::string(base) + m.triplet);
    for (const char *dir : {"/lib", "/usr/lib", "/lib64", "/usr/lib64"}) dirs.emplace_back(dir);
    for (const std::string &dir : dirs) {
        if (Exists(root + dir + "/" + name)) return true;
    }
    return false;
}

/* The regular file at path, not through a link: 0, or -1 with *why. */
int ReadProgram(const std::string &path, bool executable, std::string *bytes, std::string *why) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) (void)close(fd);
        *why = path + " is not a regular file";
        return -1;
    }
    if (executable && (st.st_mode & S_IXUSR) == 0) {
        (void)close(fd);
        *why = path + " is not executable (mode " + std::to_string(st.st_mode & 07777) + ")";
        return -1;
    }
    bytes->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes->size()) {
        ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    (void)close(fd);
    if (got != bytes->size()) {
        *why = path + " cannot be read";
        return -1;
    }
    return 0;
}

}  // namespace

bool UPDTKnownMachine(const std::string &name) { return FindMachine(name) != nullptr; }

int UPDTCheckPatchProgram(const std::string &path, const std::string &machine,
                          const std::string &sysroot, std::string *why) {
    std::string bytes;
    if (ReadProgram(path, true, &bytes, why) != 0) return -1;
    return UPDTCheckProgramImage(bytes, path, machine, sysroot, why);
}

int UPDTCheckProgramFile(const std::string &path, const std::string &machine,
                         const std::string &sysroot, std::string *why) {
    std::string bytes;
    if (ReadProgram(path, false, &bytes, why) != 0) return -1;
    return UPDTCheckProgramImage(bytes, path, machine, sysroot, why);
}

int UPDTCheckProgramImage(const std::string &bytes, const std::string &path,
                          const std::string &machine, const std::string &sysroot,
                          std::string *why) {
    const Machine *m = FindMachine(machine);
    if (m == nullptr) {
        *why = "no such machine: " + machine;
        return -1;
    }
    Elf64_Ehdr eh;
    if (bytes.size() < sizeof(eh) || memcmp(bytes.data(), ELFMAG, SELFMAG) != 0) {
        *why = path + " is not an ELF program (a script or data cannot be the updater)";
        return -1;
    }
    memcpy(&eh, bytes.data(), sizeof(eh));
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
        *why = path + " is not a 64-bit little-endian ELF program";
        return -1;
    }
    if (eh.e_type != ET_EXEC && eh.e_type != ET_DYN) {
        *why = path + " is an ELF file but no executable";
        return -1;
    }
    if (eh.e_machine != m->elf) {
        const char *built = MachineName(eh.e_machine);
        *why = path + " is built for " +
               (built != nullptr ? built : "machine " + std::to_string(eh.e_machine)) +
               ", the target is " + m->name;
        return -1;
    }
    if (sysroot.empty()) return 0;

    /* The program headers, its interpreter and its dynamic section. */
    std::vector<Elf64_Phdr> phdrs;
    for (uint16_t i = 0; i < eh.e_phnum; ++i) {
        uint64_t at = eh.e_phoff + static_cast<uint64_t>(i) * sizeof(Elf64_Phdr);
        if (at + sizeof(Elf64_Phdr) > bytes.size()) break;
        Elf64_Phdr p;
        memcpy(&p, bytes.data() + at, sizeof(p));
        phdrs.push_back(p);
    }
    std::vector<std::string> missing;
    std::vector<Elf64_Dyn> dyn;
    for (const Elf64_Phdr &p : phdrs) {
        if (p.p_type == PT_INTERP) {
            std::string interp = CString(bytes, p.p_offset);
            if (!Exists(sysroot + interp)) missing.push_back(interp);
        }
        if (p.p_type == PT_DYNAMIC) {
            for (uint64_t at = p.p_offset; at + sizeof(Elf64_Dyn) <= p.p_offset + p.p_filesz &&
                                           at + sizeof(Elf64_Dyn) <= bytes.size();
                 at += sizeof(Elf64_Dyn)) {
                Elf64_Dyn d;
                memcpy(&d, bytes.data() + at, sizeof(d));
                if (d.d_tag == DT_NULL) break;
                dyn.push_back(d);
            }
        }
    }
    uint64_t strtab = 0;
    bool haveStrtab = false;
    for (const Elf64_Dyn &d : dyn) {
        if (d.d_tag == DT_STRTAB) haveStrtab = FileOffset(phdrs, d.d_un.d_ptr, &strtab);
    }
    std::vector<std::string> runpath;
    std::vector<std::string> needed;
    for (const Elf64_Dyn &d : dyn) {
        if (!haveStrtab) break;
        std::string text = CString(bytes, strtab + d.d_un.d_val);
        if (d.d_tag == DT_NEEDED) needed.push_back(text);
        if (d.d_tag == DT_RUNPATH || d.d_tag == DT_RPATH) {
            /* $ORIGIN entries name the build's own tree, not the target's. */
            for (size_t from = 0; from <= text.size();) {
                size_t colon = text.find(':', from);
                std::string dir =
                    text.substr(from, colon == std::string::npos ? colon : colon - from);
                if (!dir.empty() && dir[0] == '/') runpath.push_back(dir);
                if (colon == std::string::npos) break;
                from = colon + 1;
            }
        }
    }
    for (const std::string &lib : needed) {
        if (!LibraryResolves(sysroot, *m, lib, runpath)) missing.push_back(lib);
    }
    if (missing.empty()) return 0;
    *why = path + " needs what " + sysroot + " does not have:";
    for (const std::string &name : missing) *why += " " + name;
    return -1;
}
