/*
 * patch_builder.h - writes a patch directory as the upgrade service leaves
 * it after unpacking a patch archive: boot images, VERSION, the payload
 * archives, string tables, scripts and flag files, the updater binary, and
 * checksum.vorl with one real cksum line per listed file.
 *
 * The mkpatch tool builds its patches with it, and so does the simulated
 * appliance of the tests (from bytes held in memory).  The layout it writes
 * is described in docs/PATCH-FORMAT.md.
 */
#ifndef MKPATCH_PATCH_BUILDER_H
#define MKPATCH_PATCH_BUILDER_H

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "updater_images.h"

namespace mkpatch {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

/* The content of one file: a host file when path is set, else bytes.
 * Bytes that start with "#!" get mode 0755, other bytes 0644; a host file
 * keeps its permission bits. */
struct Source {
    std::string path;
    std::string bytes;

    static Source File(std::string hostPath) { return Source{std::move(hostPath), {}}; }
    static Source Bytes(std::string content) { return Source{{}, std::move(content)}; }
};

/* Files of a tree: relative path -> bytes (mode as for Source bytes). */
using Tree = std::map<std::string, std::string>;

/* One archive of the patch: absent, a ready archive file taken as it is, a
 * host directory to pack, or files to pack. */
struct Archive {
    enum class Kind { kNone, kFile, kDirectory, kFiles };
    Kind kind = Kind::kNone;
    std::string path; /* kFile, kDirectory */
    Tree files;       /* kFiles */

    static Archive None() { return {}; }
    static Archive File(std::string p) { return Archive{Kind::kFile, std::move(p), {}}; }
    static Archive Directory(std::string p) { return Archive{Kind::kDirectory, std::move(p), {}}; }
    static Archive Files(Tree t) { return Archive{Kind::kFiles, {}, std::move(t)}; }
};

/* A boot image the updater installs: the patch file, the MTD/FIS partition
 * it is written to on NOR boards, and its file name in the eMMC boot
 * partition (nullptr when eMMC models do not take it).  The rows are the
 * updater's own catalogue's flash images. */
struct ImageRow {
    const char *file;
    const char *partition;
    const char *bootName;
};
inline constexpr int kImageCount = UPDTImageCount(UPDTFlashImage);
constexpr std::array<ImageRow, kImageCount> ImageRows() {
    std::array<ImageRow, kImageCount> rows{};
    size_t n = 0;
    for (const UPDT_IMAGE &row : kImageCatalogue) {
        if (UPDTFlashImage(row)) rows[n++] = {row.patchFile, row.partition, row.bootName};
    }
    return rows;
}
inline constexpr std::array<ImageRow, kImageCount> kImages = ImageRows();
/* The row whose patch file or partition is called name, or nullptr. */
const ImageRow *FindImage(std::string_view name);

/* The four VERSION keys that carry the extracted sizes (KiB) of the
 * payload, in the order they are written. */
inline constexpr const char *kExtractSizeKeys[] = {
    "extractsize", "packageextractsize", "indexdbextractsize", "vorlhdpackimgextractsize"};

/* The payload's sizes in KiB (rounded up), as the capacity checks read
 * them: the uncompressed tar of hda1.tgz, the files of packages/, the
 * uncompressed tars of indexdb.txz and vorlhdpack_img.txz.  0 for what the
 * patch does not hold. */
struct PayloadSizes {
    int64_t extract = 0;
    int64_t packages = 0;
    int64_t indexdb = 0;
    int64_t vorlhdpackImg = 0;
    int64_t Of(std::string_view key) const;
};

struct Recipe {
    /* VERSION keys in order.  With fillExtractSizes, every key of
     * kExtractSizeKeys that version leaves out is added with the size
     * measured from the payload. */
    bool writeVersion = true;
    KeyValues version;
    bool fillExtractSizes = true;

    /* Boot images: patch file name -> content. */
    std::map<std::string, Source> images;
    /* Files listed in checksum.vorl, in this order; empty lists every
     * image (in the order of kImages, other names after them). */
    bool writeChecksums = true;
    std::vector<std::string> checksumNames;

    /* Payload: hda1.tgz, indexdb.txz and vorlhdpack_img.txz are xz
     * compressed tars; packages/ is a directory (kDirectory or kFiles). */
    Archive hda1;
    Archive packages;
    Archive indexdb;
    Archive vorlhdpackImg;
    int xzLevel = 6;
    /* Archives packed here list every entry as owned by root (0/0); else
     * with the numeric owners the files have. */
    bool rootOwner = false;

    /* texts/<language>/strings: language -> string table. */
    std::map<std::string, Source> strings;

    /* DiskCompatibilityDB.tar (a plain tar). */
    Archive diskCompatibility;

    std::optional<Source> ubootScript; /* uboot_do_upd.sh */
    std::optional<Source> manutil;     /* updater_manutil (made executable) */
    std::optional<Source> sasFwTool;   /* sas_fw_upgrade_tool (made executable) */
    bool noflashupdate = false;
    std::optional<Source> updater; /* the program itself (made executable) */
    /* Any other file: relative path -> content. */
    std::map<std::string, Source> extraFiles;
};

/* Written next to the updater: the build version its ELF note names. */
inline constexpr char kUpdaterVersionFile[] = "updater.version";

/* Writes the patch of recipe into dir (made when missing).  Returns "" on
 * success, else what failed; *sizes (when given) gets the payload's sizes
 * also when VERSION is not written. */
std::string Build(const Recipe &recipe, const std::string &dir, PayloadSizes *sizes = nullptr);

/* The VERSION text of version: one key="value" line per pair. */
std::string VersionText(const KeyValues &version);
/* What the updater would refuse in a VERSION of these keys (a missing
 * required key, a value that is not a number, a build number of 0, a
 * combined version below 100, a value the file format cannot hold), one
 * problem per element; empty when it reads it. */
std::vector<std::string> CheckVersion(const KeyValues &version);

/* The checksum.vorl line of dir/name: "<crc> <bytes> <name>" as
 * /usr/bin/cksum reports the file, without the newline.  "" on success,
 * else what failed. */
std::string ChecksumLine(const std::string &dir, const std::string &name, std::string *line);

/* The symbolic links under root whose target lies outside root (an
 * absolute target, or a relative one that climbs above root), each as
 * "PATH -> TARGET" with PATH under root; links found in order of the walk.
 * A tree that cannot be walked gives one element saying so. */
std::vector<std::string> LinksLeavingTree(const std::string &root);

}  // namespace mkpatch

#endif
