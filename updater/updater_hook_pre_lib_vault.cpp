// Pre-hook: moves the vaults of the PKI library (libvorlpki.so) from the old
// key form to the new one (row 5).  Format in updater_hook_pre_lib.h.
#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "updater_hook_pre_lib.h"
#include "vlibc.h"
#include "vlibc_util.h"
#include "updater_hook_log.h"

namespace {

constexpr unsigned char kMagicOld[8] = {'V', 'P', 'K', 'I', 'V', 'L', 'T', '1'};
constexpr unsigned char kMagicNew[8] = {'V', 'P', 'K', 'I', 'V', 'L', 'T', '2'};
constexpr unsigned char kMagicKey[8] = {'V', 'P', 'K', 'I', 'K', 'E', 'Y', '2'};
constexpr unsigned char kOldKeyLabel[16] = {'V', 'o', 'r', 'l', 'P', 'K', 'I', '-',
                                            'v', 'a', 'u', 'l', 't', '-', 'v', '1'};
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "VPKIVALT";
constexpr uint64_t kVaultSubkey = 1;

constexpr size_t kMagicSize = 8;
constexpr size_t kOldHeader = kMagicSize + crypto_secretbox_NONCEBYTES;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kNewHeader = kMagicSize + kKeyIdSize;
constexpr size_t kMasterSize = 32;
constexpr size_t kKeyFileSize = kMagicSize + kMasterSize;
constexpr size_t kMaxVaultFile = kOldHeader + crypto_secretbox_MACBYTES + kUpdtVaultMaxContents;
constexpr size_t kPathSize = 1024;

static_assert(crypto_kdf_KEYBYTES == kMasterSize);
static_assert(crypto_box_SEEDBYTES == 32);
static_assert(crypto_secretbox_KEYBYTES == crypto_generichash_BYTES);

constexpr char kPackages[][16] = {"Docker", "MailHub-Server", "FastXfer", "HyperBox"};

/* A guarded sodium_malloc block; wiped and freed on release. */
class SecretBuffer {
public:
    explicit SecretBuffer(size_t size)
        : size_(size), data_(static_cast<unsigned char *>(sodium_malloc(size ? size : 1))) {}
    SecretBuffer(const SecretBuffer &) = delete;
    SecretBuffer &operator=(const SecretBuffer &) = delete;
    ~SecretBuffer() { sodium_free(data_); }
    explicit operator bool() const { return data_ != nullptr; }
    unsigned char *data() { return data_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    unsigned char *data_;
};

void LogFail(const char *step) { VLOG_ERR("UpdateVorlPKIVaultKey fail (%s)", step); }

bool ReadAll(int fd, unsigned char *buf, size_t len) {
    return vlibc::ReadFull(fd, buf, len) == static_cast<ssize_t>(len);
}

/* The new vault and key file are written under "<name>.migrating.XXXXXX"
 * beside their place. */
constexpr char kTempInfix[] = ".migrating.";

/* Removes what a migration killed before its rename left beside path. */
void RemoveStaleTemporaries(const char *path) {
    VLIBC_FILE_REPLACE how = {};
    how.infix = kTempInfix;
    (void)VLIBCFileRemoveReplaceLeftovers(path, &how);
}

/* Writes data to a new file beside path with the given owner and mode (set
 * before the first byte is written), forces it to disk and renames it over
 * path.  kUpdtVaultMigrated or the failing step. */
int CommitFile(const char *path, const unsigned char *data, size_t len, uid_t uid, gid_t gid,
               mode_t mode) {
    VLIBC_FILE_REPLACE how = {};
    how.infix = kTempInfix;
    how.mode = mode;
    how.setOwner = 1;
    how.uid = uid;
    how.gid = gid;
    how.data = data;
    how.len = len;
    if (VLIBCFileReplace(path, &how) == 0) return kUpdtVaultMigrated;
    switch (how.failedStep) {
        case VLIBC_REPLACE_NAME:
        case VLIBC_REPLACE_CREATE:
        case VLIBC_REPLACE_OWNER:
        case VLIBC_REPLACE_MODE:
            return kUpdtVaultFailOpen;
        case VLIBC_REPLACE_WRITE:
        case VLIBC_REPLACE_FLUSH:
            return kUpdtVaultFailFlush;
        default:
            return kUpdtVaultFailClose;
    }
}

/* Reads the master secret from a key file that only root can read; false
 * when there is none of the right form. */
bool LoadMasterKey(const char *keyPath, unsigned char *master) {
    vlibc::UniqueFd fd(open(keyPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777) != 0600 ||
        st.st_size != static_cast<off_t>(kKeyFileSize)) {
        return false;
    }
    SecretBuffer file(kKeyFileSize);
    if (!file || !ReadAll(fd.get(), file.data(), kKeyFileSize) ||
        memcmp(file.data(), kMagicKey, kMagicSize) != 0) {
        return false;
    }
    memcpy(master, file.data() + kMagicSize, kMasterSize);
    return true;
}

/* Gives the master secret: the key file's, or a new one committed to it. */
int PrepareMasterKey(const char *keyPath, unsigned char *master) {
    if (LoadMasterKey(keyPath, master)) return kUpdtVaultMigrated;
    SecretBuffer file(kKeyFileSize);
    if (!file) return kUpdtVaultFailOpen;
    memcpy(file.data(), kMagicKey, kMagicSize);
    randombytes_buf(file.data() + kMagicSize, kMasterSize);
    int rc = CommitFile(keyPath, file.data(), kKeyFileSize, 0, 0, 0600);
    if (rc == kUpdtVaultMigrated) memcpy(master, file.data() + kMagicSize, kMasterSize);
    return rc;
}

}  // namespace

int UPDTVaultMigrate(const char *vaultPath, const char *keyPath, const char *package) {
    VLIBC_CHECK_ARG(vaultPath != nullptr && keyPath != nullptr && package != nullptr,
                    kUpdtVaultFailLoad);
    if (sodium_init() < 0) {
        LogFail("load");
        return kUpdtVaultFailLoad;
    }
    RemoveStaleTemporaries(vaultPath);
    RemoveStaleTemporaries(keyPath);

    /* Load the vault. */
    vlibc::UniqueFd in(VLIBCFileOpenRegular(vaultPath, UINT64_MAX));
    struct stat st;
    if (!in || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > kMaxVaultFile) {
        LogFail("load");
        return kUpdtVaultFailLoad;
    }
    const size_t fileSize = static_cast<size_t>(st.st_size);
    /* A plain heap block: not secret. */
    std::unique_ptr<unsigned char, vlibc::FreeDeleter> vault(
        static_cast<unsigned char *>(malloc(fileSize ? fileSize : 1)));
    if (!vault || !ReadAll(in.get(), vault.get(), fileSize)) {
        LogFail("load");
        return kUpdtVaultFailLoad;
    }
    in.reset();
    if (fileSize >= kMagicSize && memcmp(vault.get(), kMagicNew, kMagicSize) == 0) {
        VLOG_ERR("new vault, skip update");
        return kUpdtVaultAlreadyNew;
    }
    if (fileSize < kOldHeader + crypto_secretbox_MACBYTES ||
        memcmp(vault.get(), kMagicOld, kMagicSize) != 0) {
        LogFail("load");
        return kUpdtVaultFailLoad;
    }

    /* Open it with the old key. */
    const size_t contentSize = fileSize - kOldHeader - crypto_secretbox_MACBYTES;
    SecretBuffer oldKey(crypto_secretbox_KEYBYTES);
    SecretBuffer contents(contentSize);
    if (!oldKey || !contents ||
        crypto_generichash(oldKey.data(), oldKey.size(),
                           reinterpret_cast<const unsigned char *>(package), strlen(package),
                           kOldKeyLabel, sizeof(kOldKeyLabel)) != 0 ||
        crypto_secretbox_open_easy(contents.data(), vault.get() + kOldHeader, fileSize - kOldHeader,
                                   vault.get() + kMagicSize, oldKey.data()) != 0) {
        LogFail("load");
        return kUpdtVaultFailLoad;
    }

    /* The new key: reuse a sound key file, else commit a new one. */
    SecretBuffer master(kMasterSize);
    SecretBuffer seed(crypto_box_SEEDBYTES);
    SecretBuffer secretKey(crypto_box_SECRETKEYBYTES);
    if (!master || !seed || !secretKey) {
        LogFail("open");
        return kUpdtVaultFailOpen;
    }
    int rc = PrepareMasterKey(keyPath, master.data());
    if (rc != kUpdtVaultMigrated) {
        LogFail(rc == kUpdtVaultFailFlush ? "flush" : rc == kUpdtVaultFailClose ? "close" : "open");
        return rc;
    }
    unsigned char publicKey[crypto_box_PUBLICKEYBYTES];
    unsigned char keyHash[crypto_generichash_BYTES];
    if (crypto_kdf_derive_from_key(seed.data(), seed.size(), kVaultSubkey, kKdfContext,
                                   master.data()) != 0 ||
        crypto_box_seed_keypair(publicKey, secretKey.data(), seed.data()) != 0 ||
        crypto_generichash(keyHash, sizeof(keyHash), publicKey, sizeof(publicKey), nullptr, 0) !=
            0) {
        LogFail("open");
        return kUpdtVaultFailOpen;
    }

    /* Encode the new vault and open it again before it replaces the old. */
    const size_t newSize = kNewHeader + crypto_box_SEALBYTES + contentSize;
    std::unique_ptr<unsigned char, vlibc::FreeDeleter> sealed(
        static_cast<unsigned char *>(malloc(newSize)));
    SecretBuffer check(contentSize);
    if (!sealed || !check) {
        LogFail("open");
        return kUpdtVaultFailOpen;
    }
    memcpy(sealed.get(), kMagicNew, kMagicSize);
    memcpy(sealed.get() + kMagicSize, keyHash, kKeyIdSize);
    if (crypto_box_seal(sealed.get() + kNewHeader, contents.data(), contentSize, publicKey) != 0 ||
        crypto_box_seal_open(check.data(), sealed.get() + kNewHeader, newSize - kNewHeader,
                             publicKey, secretKey.data()) != 0 ||
        sodium_memcmp(check.data(), contents.data(), contentSize) != 0) {
        LogFail("open");
        return kUpdtVaultFailOpen;
    }

    rc = CommitFile(vaultPath, sealed.get(), newSize, st.st_uid, st.st_gid, st.st_mode & 07777);
    if (rc != kUpdtVaultMigrated) {
        LogFail(rc == kUpdtVaultFailFlush ? "flush" : rc == kUpdtVaultFailClose ? "close" : "open");
        return rc;
    }
    return kUpdtVaultMigrated;
}

int UPDTUpdateVorlPKIVaultKey(void) {
    int result = 0;
    for (const char *package : kPackages) {
        char vault[kPathSize];
        char key[kPathSize];
        int n1 =
            snprintf(vault, sizeof(vault), "/var/packages/%s/target/etc/vorlpki/vault", package);
        int n2 =
            snprintf(key, sizeof(key), "/var/packages/%s/target/etc/vorlpki/vault.key", package);
        if (n1 < 0 || static_cast<size_t>(n1) >= sizeof(vault) || n2 < 0 ||
            static_cast<size_t>(n2) >= sizeof(key)) {
            result = 1;
            continue;
        }
        struct stat st;
        if (lstat(vault, &st) != 0 && errno == ENOENT) continue;
        int rc = UPDTVaultMigrate(vault, key, package);
        if (rc < 0) {
            VLOG_ERR("vault of %s left in its old form", package);
            result = 1;
        } else if (rc == kUpdtVaultMigrated) {
            VLOG_INFO("vault of %s moved to the new key form", package);
        }
    }
    return result;
}
