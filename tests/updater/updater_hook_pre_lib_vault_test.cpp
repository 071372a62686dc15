// The vault codec on files in a private directory.  The old vaults are made
// and the new ones opened here, straight from the documented format, so the
// format itself is under test too.
#include <dirent.h>
#include <signal.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "updater/vault_test_format.h"
#include "updater_hook_pre_lib.h"

namespace {

using namespace vault_test;

constexpr char kPackage[] = "Docker";

class VaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(sodium_init(), 0);
        char tmpl[] = "/tmp/vault_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        vault_ = dir_ + "/vault";
        key_ = dir_ + "/vault.key";
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::set<std::string> Entries() const {
        std::set<std::string> names;
        DIR *d = opendir(dir_.c_str());
        if (d == nullptr) return names;
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
        return names;
    }
    int Migrate() { return UPDTVaultMigrate(vault_.c_str(), key_.c_str(), kPackage); }

    /* Runs the migration in a child whose files may not grow past limit
     * bytes; with killOnLimit the child dies of SIGXFSZ there, else its write
     * fails.  Returns the child's wait status. */
    int MigrateLimited(rlim_t limit, bool killOnLimit) {
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGXFSZ, killOnLimit ? SIG_DFL : SIG_IGN);
            struct rlimit rl = {limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
            _exit(Migrate() & 0xFF);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }

    std::string dir_, vault_, key_;
};

TEST_F(VaultTest, OldVaultMovesToTheNewKeyAndASecondRunChangesNothing) {
    const struct {
        const char *name;
        Bytes contents;
    } cases[] = {
        {"empty", {}},
        {"small", Text("-----BEGIN PRIVATE KEY-----\nsecret\n")},
        {"large", Pattern(200 * 1024)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        (void)unlink(key_.c_str());
        WriteBytes(vault_, EncodeOld(kPackage, c.contents), 0640);
        ASSERT_EQ(chown(vault_.c_str(), 0, 12), 0);

        ASSERT_EQ(Migrate(), kUpdtVaultMigrated);
        const Bytes vault = ReadBytes(vault_);
        const Bytes key = ReadBytes(key_);
        std::optional<Bytes> opened = DecodeNew(vault, key);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, c.contents);

        struct stat st;
        ASSERT_EQ(stat(key_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, 0u);
        ASSERT_EQ(stat(vault_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_gid, 12u);
        EXPECT_EQ(Entries(), (std::set<std::string>{"vault", "vault.key"}));

        EXPECT_EQ(Migrate(), kUpdtVaultAlreadyNew);
        EXPECT_EQ(ReadBytes(vault_), vault);
        EXPECT_EQ(ReadBytes(key_), key);
    }
}

TEST_F(VaultTest, KeyFileIsReusedOnlyWhenOnlyRootCanReadIt) {
    Bytes goodKey = Text("VPKIKEY2");
    Bytes master = Pattern(32);
    goodKey.insert(goodKey.end(), master.begin(), master.end());
    Bytes badMagic = goodKey;
    badMagic[0] = 'X';
    const struct {
        const char *name;
        Bytes key;
        mode_t mode;
        bool link;
        bool reused;
    } cases[] = {
        {"sound key file", goodKey, 0600, false, true},
        {"readable by others", goodKey, 0644, false, false},
        {"group-readable", goodKey, 0640, false, false},
        {"short", Bytes(goodKey.begin(), goodKey.end() - 1), 0600, false, false},
        {"wrong magic", badMagic, 0600, false, false},
        {"symbolic link to a sound key", goodKey, 0600, true, false},
    };
    const Bytes contents = Text("contents");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        (void)unlink(key_.c_str());
        const std::string target = dir_ + "/elsewhere";
        if (c.link) {
            WriteBytes(target, c.key, c.mode);
            ASSERT_EQ(symlink(target.c_str(), key_.c_str()), 0);
        } else {
            WriteBytes(key_, c.key, c.mode);
        }
        WriteBytes(vault_, EncodeOld(kPackage, contents));

        ASSERT_EQ(Migrate(), kUpdtVaultMigrated);
        const Bytes key = ReadBytes(key_);
        EXPECT_EQ(key == c.key, c.reused);
        std::optional<Bytes> opened = DecodeNew(ReadBytes(vault_), key);
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(*opened, contents);
        struct stat st;
        ASSERT_EQ(lstat(key_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (c.link) {
            EXPECT_EQ(ReadBytes(target), c.key);
            (void)unlink(target.c_str());
        }
    }
}

TEST_F(VaultTest, UnreadableVaultFailsToLoadAndStaysAsItWas) {
    const Bytes good = EncodeOld(kPackage, Text("some secret contents"));
    auto flip = [](Bytes b, size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    const struct {
        const char *name;
        std::optional<Bytes> file;  // nothing: no vault file at all
    } cases[] = {
        {"missing", std::nullopt},
        {"empty", Bytes{}},
        {"magic only", Text("VPKIVLT1")},
        {"header without box", Bytes(good.begin(), good.begin() + 32 + 15)},
        {"cut by one byte", Bytes(good.begin(), good.end() - 1)},
        {"bit flipped in the box", flip(good, good.size() - 3)},
        {"bit flipped in the nonce", flip(good, 10)},
        {"unknown magic", flip(good, 7)},
        {"another package's vault", EncodeOld("HyperBox", Text("some secret contents"))},
        {"too large",
         [] {
             Bytes b = Text("VPKIVLT1");
             b.resize(32 + 16 + kUpdtVaultMaxContents + 1);
             return b;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        (void)unlink(vault_.c_str());
        if (c.file) WriteBytes(vault_, *c.file);
        EXPECT_EQ(Migrate(), kUpdtVaultFailLoad);
        if (c.file) {
            EXPECT_EQ(ReadBytes(vault_), *c.file);
            EXPECT_EQ(Entries(), (std::set<std::string>{"vault"}));
        } else {
            EXPECT_TRUE(Entries().empty());
        }
    }
}

TEST_F(VaultTest, FailedStepsLeaveTheOldVaultWhole) {
    const Bytes contents = Pattern(4096);
    const Bytes old = EncodeOld(kPackage, contents);

    // (open): the key file cannot be made.
    WriteBytes(vault_, old);
    EXPECT_EQ(UPDTVaultMigrate(vault_.c_str(), (dir_ + "/missing/vault.key").c_str(), kPackage),
              kUpdtVaultFailOpen);
    EXPECT_EQ(ReadBytes(vault_), old);
    EXPECT_EQ(Entries(), (std::set<std::string>{"vault"}));

    // (close): the key file cannot be renamed into place.
    ASSERT_EQ(mkdir(key_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((key_ + "/busy").c_str(), 0700), 0);
    EXPECT_EQ(Migrate(), kUpdtVaultFailClose);
    EXPECT_EQ(ReadBytes(vault_), old);
    EXPECT_EQ(Entries(), (std::set<std::string>{"vault", "vault.key"}));
    ASSERT_EQ(rmdir((key_ + "/busy").c_str()), 0);
    ASSERT_EQ(rmdir(key_.c_str()), 0);

    // (flush): the new vault cannot be written in full (the key file can).
    int status = MigrateLimited(1024, false);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kUpdtVaultFailFlush & 0xFF);
    EXPECT_EQ(ReadBytes(vault_), old);
    EXPECT_EQ(Entries(), (std::set<std::string>{"vault", "vault.key"}));
}

TEST_F(VaultTest, MigrationKilledPartWayLeavesAUsableVaultAndTheNextRunFinishes) {
    const Bytes contents = Pattern(4096);
    const Bytes old = EncodeOld(kPackage, contents);
    WriteBytes(vault_, old);

    int status = MigrateLimited(1024, true);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    EXPECT_EQ(ReadBytes(vault_), old);
    const Bytes keyOfKilledRun = ReadBytes(key_);
    ASSERT_EQ(keyOfKilledRun.size(), 40u);
    EXPECT_EQ(Entries().size(), 3u); /* the new vault's temporary file */

    ASSERT_EQ(Migrate(), kUpdtVaultMigrated);
    EXPECT_EQ(ReadBytes(key_), keyOfKilledRun);
    std::optional<Bytes> opened = DecodeNew(ReadBytes(vault_), keyOfKilledRun);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, contents);
    EXPECT_EQ(Entries(), (std::set<std::string>{"vault", "vault.key"}));
}

TEST_F(VaultTest, NextRunRemovesWhatAKilledRunLeftAndNothingElse) {
    /* A run killed after its renames leaves a new vault; one killed before
     * them the old one.  Either way the temporary files go. */
    const Bytes contents = Pattern(512);
    for (bool vaultIsNew : {false, true}) {
        SCOPED_TRACE(vaultIsNew ? "new vault" : "old vault");
        (void)unlink(key_.c_str());
        WriteBytes(vault_, EncodeOld(kPackage, contents));
        if (vaultIsNew) {
            ASSERT_EQ(Migrate(), kUpdtVaultMigrated);
        }
        for (const char *stale : {"vault.migrating.a1B2c3", "vault.key.migrating.Zz9Yy8"}) {
            WriteBytes(dir_ + "/" + stale, Pattern(64));
        }
        for (const char *kept : {"vault.backup", "vault.migrating", "vault.key.bak"}) {
            WriteBytes(dir_ + "/" + kept, Pattern(8));
        }
        ASSERT_EQ(mkdir((dir_ + "/vault.migrating.dir").c_str(), 0700), 0);
        EXPECT_EQ(Migrate(), vaultIsNew ? kUpdtVaultAlreadyNew : kUpdtVaultMigrated);
        EXPECT_EQ(Entries(),
                  (std::set<std::string>{"vault", "vault.key", "vault.backup", "vault.migrating",
                                         "vault.key.bak", "vault.migrating.dir"}));
        ASSERT_EQ(rmdir((dir_ + "/vault.migrating.dir").c_str()), 0);
    }
}

TEST_F(VaultTest, NewVaultIsLeftAlone) {
    Bytes newVault = Text("VPKIVLT2");
    newVault.resize(100, 0xAB);
    WriteBytes(vault_, newVault);
    EXPECT_EQ(Migrate(), kUpdtVaultAlreadyNew);
    EXPECT_EQ(ReadBytes(vault_), newVault);
    EXPECT_EQ(Entries(), (std::set<std::string>{"vault"}));
}

}  // namespace
