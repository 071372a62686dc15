/*
 * updater_hook_pre_lib.h - the actions of the pre-hook table (updater_hook.cpp)
 * and the pieces behind them.  Every action takes nothing and returns 0 on
 * success (or when it has nothing to do) and a small positive number on
 * failure; it runs in a child process of its own.  Hook messages carry the
 * runner's source name "updater_hook.cpp".
 *
 * ---- Cluster script preparation (rows 2 and 3) ----------------------------
 * Acts only when the cluster package is installed (/var/packages/TwinCluster/
 * INFO) and its control tool answers "healthy" to "--status".  The package's
 * handle_ais.sh is copied to /tmp/ha/handle_ais.sh and three cases are put in
 * front of the first case of its message dispatch (the first line that reads
 * "case ... in"): "P_CHKREQ" (the peer asks this node to check the patch in
 * /volume1/upd@te), "START   " (the peer starts this passive node's upgrade)
 * and "UPDT_PRE" (wait until the package reports the standby state).  The
 * copy and the edit are done by the program: the inserted text is fixed, no
 * value from outside goes into it, and the file is written beside its final
 * name (O_EXCL|O_NOFOLLOW), forced to disk and renamed into place; /tmp/ha
 * must be a real directory owned by root.  A script that already holds the
 * cases is copied as it is.  The peer named by the tool's "--remote-name"
 * (a host name) and "--remote-drbdip" (an IPv4 or IPv6 address) answers gets
 * the script through
 *   /usr/bin/rsync --port=874 --password-file=<package password file>
 *       /tmp/ha/handle_ais.sh root@<address>::ha/handle_ais.sh
 * (an argument vector; answers that are not a valid host name or address are
 * refused).  Results: 0 done or skipped, 1 peer unknown, 2 peer answer
 * refused, 3 script not prepared, 4 hand-over failed.
 *
 * ---- Peer disk information (row 4) -----------------------------------------
 * When the cluster package runs on this node, "/bin/cp" /tmp/ha/info_hd.remote
 * /var/lib/ha/info_hd.remote.  Always 0.
 *
 * ---- Vault key migration (row 5) --------------------------------------------
 * Packages: Docker, MailHub-Server, FastXfer, HyperBox.  For package <pkg>:
 *   vault     /var/packages/<pkg>/target/etc/vorlpki/vault
 *   key file  /var/packages/<pkg>/target/etc/vorlpki/vault.key (root, 0600)
 * A package without a vault has nothing to migrate.
 *
 * Old vault (old key form: the key follows from the package name alone):
 *   0   8   magic "VPKIVLT1"
 *   8   24  nonce
 *   32  n+16  crypto_secretbox_easy(contents, nonce, K1)
 *   K1 = BLAKE2b-256 (crypto_generichash) of the package name, keyed with the
 *        16 bytes "VorlPKI-vault-v1".
 * New vault (new key form: a random secret that only root can read):
 *   0   8   magic "VPKIVLT2"
 *   8   8   key id: the first 8 bytes of BLAKE2b-256 of the vault public key
 *   16  n+48  crypto_box_seal(contents, public key)  (X25519, XSalsa20-Poly1305)
 * Key file: magic "VPKIKEY2" (8 bytes) and a 32-byte master secret from
 * randombytes_buf, 40 bytes, owner root, mode 0600.  The vault key pair is
 * crypto_box_seed_keypair(seed) with seed = crypto_kdf_derive_from_key(32,
 * subkey 1, context "VPKIVALT", master secret) (BLAKE2b).
 * Contents are opaque bytes, at most kUpdtVaultMaxContents.
 *
 * Migration of one vault: a vault that starts with "VPKIVLT2" is left alone
 * ("new vault, skip update").  Otherwise it is decoded with K1 ("(load)" when
 * it cannot be read, is too large, has no known magic, is cut short or fails
 * authentication).  The key file is reused when it is a regular file owned by
 * root, mode 0600, of the right form (so an interrupted run and this one use
 * the same key); else a new master secret replaces it (no vault depends on it
 * yet: the vault is still in the old form).  The new vault is encoded, opened
 * again in memory as a check, written to a temporary file beside the vault,
 * forced to disk and renamed over it, after the key file has been committed
 * the same way; the directory is synced after each rename.  The temporary
 * files are "<vault>.migrating.XXXXXX" and "<key file>.migrating.XXXXXX";
 * what a killed run left under these names is removed first.  A failure or a
 * crash at any step leaves the old vault whole; a second run after a
 * successful one changes nothing.  Secrets and contents live in sodium_malloc
 * buffers (wiped on release) and are never logged.  Failure lines:
 * "UpdateVorlPKIVaultKey fail (load)" read/decode of the old vault,
 * "(open)" creating the key file or the new vault, "(flush)" writing or
 * forcing either to disk, "(close)" closing or renaming either into place.
 * Result 0, or 1 when a vault failed (the other packages are still done).
 *
 * ---- Page-table-isolation setting sync (row 6) ------------------------------
 * Only where support_spectre_meltdown_mitigation="yes" in
 * /etc.defaults/vorlinfo.conf.  The local setting is read with
 * /usr/vorl/bin/vorlwebapi --exec api=VORL.Core.Hardware.SpectreMeltdown
 * method=get version=1, whose reply is the web-API JSON answer
 * {"success":true,"data":{"enable_spectre_meltdown_mitigation":true|false}}.
 * When the cluster package runs on this node, the peer (the control tool's
 * "--remote-name" answer, a valid host name) gets
 * "API_REQ %8d--exec api=VORL.Core.Hardware.SpectreMeltdown method=set
 * version=1 enable_spectre_meltdown_mitigation=%s" (request number = this
 * process id, setting "true" or "false") through /usr/bin/crm_node --node
 * <peer> --mesg <request>; the peer's JSON answer is then read from
 * /tmp/ha/ha.webapi.return.<request number> (not following a link) and
 * removed; it must say "success":true.  Results: 0 done or not applicable,
 * 1 local setting unreadable, 2 peer unknown, 3 request not delivered,
 * 4 peer answer missing or a failure.
 */
#ifndef UPDATER_HOOK_PRE_LIB_H
#define UPDATER_HOOK_PRE_LIB_H

#include <cstddef>

/* ---- The actions ---------------------------------------------------------- */

int UPDTHookPrepareHAScriptVorlHA(void);      /* row 2 */
int UPDTHookPrepareHAScriptTwinCluster(void); /* row 3 */
int UPDTHookCopyHARemoteDiskInfo(void);       /* row 4 */
int UPDTUpdateVorlPKIVaultKey(void);          /* row 5 */
int UPDTHookSyncKPTISetting(void);            /* row 6 */

/* ---- Cluster helpers -------------------------------------------------------- */

inline constexpr char kUpdtHAInfoPath[] = "/var/packages/TwinCluster/INFO";
inline constexpr char kUpdtHATmpDir[] = "/tmp/ha";
inline constexpr char kUpdtHAScriptTmp[] = "/tmp/ha/handle_ais.sh";
inline constexpr size_t kUpdtHAScriptMax = 1024 * 1024;

/* Where one layout of the cluster package keeps its tools. */
struct UpdtHALayout {
    const char *controlTool;  /* answers --status, --remote-name, --remote-drbdip */
    const char *script;       /* handle_ais.sh of the package */
    const char *passwordFile; /* rsync password file */
};

/* 1 for a host name of dot-separated labels of letters, digits and '-' (not
 * at either end of a label), each 1..63 long, 253 in all; else 0. */
int UPDTHAIsValidHostName(const char *name);
/* 1 for a numeric IPv4 or IPv6 address; else 0. */
int UPDTHAIsValidAddress(const char *address);

/* The control tool of the installed layout (the package's own when it is
 * there, else the system's). */
const char *UPDTHAControlTool(void);

/* Runs `tool arg` and puts the first line of its output, blanks trimmed, into
 * out (cut to size).  0 when the tool exited with 0, else -1. */
int UPDTHAQueryTool(const char *tool, const char *arg, char *out, size_t size);

/* Reads the script at src, puts the three cases in (see above; controlTool is
 * the layout's tool the "UPDT_PRE" case polls) and writes it to dst through
 * a temporary file and a rename.  0, or -1 (logged) when src cannot be read,
 * is larger than kUpdtHAScriptMax, has no dispatch line, or dst cannot be
 * written. */
int UPDTHAEditScript(const char *src, const char *dst, const char *controlTool);

/* ---- Vault codec ------------------------------------------------------------ */

inline constexpr size_t kUpdtVaultMaxContents = 1024 * 1024;

enum UpdtVaultResult {
    kUpdtVaultMigrated = 0,
    kUpdtVaultAlreadyNew = 1,
    kUpdtVaultFailLoad = -1,
    kUpdtVaultFailOpen = -2,
    kUpdtVaultFailFlush = -3,
    kUpdtVaultFailClose = -4,
};

/* Migrates the vault at vaultPath from the old key form to the new one with
 * the key file at keyPath; package names the package (it gives the old key).
 * Logs "new vault, skip update" or the failure line of the failing step. */
int UPDTVaultMigrate(const char *vaultPath, const char *keyPath, const char *package);

#endif
