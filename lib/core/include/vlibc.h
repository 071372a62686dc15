/*
 * vlibc.h - the platform library's public interface: error state and logging,
 * key-value configuration files and lock files, string lists, process
 * execution.  Service configuration and volume enumeration live in
 * vlibc_service.h.
 *
 * Conventions: functions return a non-negative value on success and -1 (or
 * NULL) on failure, after recording {code, source file, line} in the calling
 * thread's error state.  Nothing clears the state on success.
 */
#ifndef VLIBC_H
#define VLIBC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error state and logging --------------------------------------------- */

#define ERR_BUFFER_TOO_SMALL 0x0100
#define ERR_OUT_OF_MEMORY 0x0200
#define ERR_LOCK_FAILED 0x0400
#define ERR_UNLOCK_FAILED 0x0500
#define ERR_GLOB_FAILED 0x0600
#define ERR_NOT_FOUND 0x0700
#define ERR_OPEN_FAILED 0x0900
#define ERR_READ_FAILED 0x0A00
#define ERR_WRITE_FAILED 0x0B00
#define ERR_BAD_PARAMETERS 0x0D00
#define ERR_KEY_NOT_FOUND 0x2000
#define ERR_SECTION_NOT_FOUND 0x2200
#define ERR_STAT_FAILED 0x2700
#define ERR_RENAME_FAILED 0x2800
#define ERR_EXEC_FAILED 0x2A00
#define ERR_NOT_SUPPORTED 0x2D00
#define ERR_JSON_TYPE 0x4000
#define ERR_SYSCALL_FAILED 0x8100
#define ERR_FORK_FAILED 0x9700
#define ERR_DUMP_TOO_LONG 0xBF00
#define ERR_CLOSE_FAILED 0xE300

void VLIBCErrSet(uint32_t code, const char *file, int line);
uint32_t VLIBCErrGet(void);
const char *VLIBCErrGetFile(void);
int VLIBCErrGetLine(void);

/* Appends text and one newline to path, flushes and fsyncs. 0 or -1. */
int VLIBCErrorLogSet(const char *path, const char *text);
#define error_log_set VLIBCErrorLogSet

/* The one syslog writer; callers use the macros of vlibc_log.h. */
void VLIBCLogPrint(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* While set, every line the writer logs is handed to tap too (the formatted
 * text, cut to 1023 bytes), before syslog gets it: a read-only tool shows
 * the line that explains a refusal.  A tap that returns nonzero keeps the
 * line from syslog (a read made ahead of the step that logs its lines
 * holds them for that step).  nullptr ends it. */
typedef int (*VLIBC_LOG_TAP)(int priority, const char *line, void *ctx);
void VLIBCLogSetTap(VLIBC_LOG_TAP tap, void *ctx);

/* ---- String lists ---------------------------------------------------------- */

#define VLIBC_SZLIST_ORDER_NONE 0
#define VLIBC_SZLIST_ORDER_BYTES 1
#define VLIBC_SZLIST_ORDER_COLLATE 16

/* One heap block: this header, the entry array growing upward, the strings
 * packed downward from the end.  free = capacity - 32 for a new list.
 * A sorted list is made by setting order on the new, empty list; inserts
 * then ignore their index.  Operations that may grow the list take the
 * address of the caller's pointer: growing moves the list. */
typedef struct _tag_VLIBC_SZLIST {
    int capacity;
    int count;
    int free;
    int order;
    char *stringTop;
    char *emptyString;
    char *entries[];
} VLIBC_SZLIST, *PVLIBC_SZLIST;

PVLIBC_SZLIST VLIBCSzListAlloc(int size);
void VLIBCSzListFree(PVLIBC_SZLIST list);
int VLIBCSzListInsert(PVLIBC_SZLIST *list, int index, const char *text);
int VLIBCSzListPush(PVLIBC_SZLIST *list, const char *text);
int VLIBCSzListPushFront(PVLIBC_SZLIST *list, const char *text);
const char *VLIBCSzListGet(const VLIBC_SZLIST *list, int index);
const char *VLIBCSzListRemove(PVLIBC_SZLIST list, int index);
const char *VLIBCSzListRemoveFirst(PVLIBC_SZLIST list);
const char *VLIBCSzListRemoveLast(PVLIBC_SZLIST list);
int VLIBCSzListFind(const VLIBC_SZLIST *list, const char *text);
int VLIBCSzListFindCase(const VLIBC_SZLIST *list, const char *text);
int VLIBCSzListDump(const VLIBC_SZLIST *list, const char *separator, char *buffer, int size);
/* Appends to *dst every entry of src that *dst does not hold yet. */
int VLIBCSzListOr(PVLIBC_SZLIST *dst, const VLIBC_SZLIST *src);
/* Appends the fields of text cut at any character of separators; empty
 * fields are dropped.  Returns the list's count or -1. */
int VLIBCSzListSplit(PVLIBC_SZLIST *list, const char *text, const char *separators);

/* Case-insensitive UTF-8 comparison through an ICU collator; *error set
 * non-zero when ICU reports a failure. */
int VLIBCStrCaseCollate(const char *a, const char *b, int *error);

#define VLIBC_STR_MATCH_EXACT 1
#define VLIBC_STR_MATCH_CASE 2
#define VLIBC_STR_MATCH_PATTERN 3
/* 1 when text matches pattern under mode, 0 when not, -1 on bad input
 * (NULL pattern or text, unknown mode: ERR_BAD_PARAMETERS).
 *   EXACT    byte for byte
 *   CASE     equal ignoring ASCII case
 *   PATTERN  a glob over the whole text, ASCII case ignored throughout:
 *            '*'      any run of characters, also none
 *            '?'      any one character
 *            [...]    one character of the class: single characters and
 *                     ranges a-z; [!...] or [^...] negates; a ']' right
 *                     after '[' (or '[!') and a '-' first or last stand for
 *                     themselves; a '[' without a closing ']' is literal
 *            \c       the character c itself (e.g. \* or \[)
 *            any other character stands for itself
 *   e.g. "WD40EFRX*" matches "wd40efrx-68n32n0", "ST[0-9]*NM00?5" matches
 *   "ST4000NM0035". */
int VLIBCStrMatch(const char *pattern, const char *text, int mode);

/* ---- Key-value files and lock files ------------------------------------- */

#define VLIBC_KV_LAST_MATCH 0x1

/* The value of the first (with VLIBC_KV_LAST_MATCH the last) line whose key
 * is key, trimmed and unquoted, copied to value (size bytes).  Returns its
 * length + 1; 0 when the key is absent (ERR_KEY_NOT_FOUND); -1 on error
 * (ERR_BUFFER_TOO_SMALL when it does not fit).  value NULL with size 0 asks
 * for the size needed. */
int VLIBCFileGetKeyValue(const char *path, const char *key, char *value, size_t size, int flags);
/* Sets key to value: the first matching line is replaced (keeping its key
 * text), later ones dropped, a missing key appended.  format (NULL =
 * "%s=%s\n") is called with the key and the value.  The new content goes to
 * "<path>.XXXXXX" beside path, is fsynced, given path's owner, group and mode
 * and renamed over path, and the directory is fsynced after the rename; a
 * missing file is created the same way.  Readers see the old or the new
 * file, never a mixture, and once 1 is returned a power cut brings back the
 * new one.  1 or -1; on failure path is unchanged and the temporary file
 * removed (a writer killed by a signal can leave it behind), except when
 * only the final directory sync failed (ERR_WRITE_FAILED, the new content in
 * place but not known to be on disk). */
int VLIBCFileSetKeyValue(const char *path, const char *key, const char *value, const char *format);
/* 1 when key's value equals expected, 0 when it differs or on error,
 * defaultValue when the key is absent. */
int VLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected,
                           int defaultValue);
/* Appends the names of the [section] headers of path; returns the list's
 * count, -1 on error (also for a header of 1024 characters or more). */
int VLIBCFileEnumSection(const char *path, PVLIBC_SZLIST *list);
/* 0 when path is our own regular file afterwards (anything else at the name
 * replaced by a new empty file, see VLIBCFileOpenOwn), -1 otherwise. */
int VLIBCFileTouch(const char *path);
/* Forces the directory that holds path (its last "/" cuts it; "." when
 * there is none) to disk, so that a rename or a new name in it survives a
 * power cut.  0, or -1 (ERR_OPEN_FAILED, ERR_WRITE_FAILED; logged). */
int VLIBCFileSyncDir(const char *path);
/* ---- Durable replacement of a file --------------------------------------- */

/* The steps of VLIBCFileReplace, in the order it takes them; failedStep
 * names the one that failed. */
#define VLIBC_REPLACE_NAME 1     /* the temporary name does not fit */
#define VLIBC_REPLACE_CREATE 2   /* the temporary file cannot be made */
#define VLIBC_REPLACE_OWNER 3    /* fchown */
#define VLIBC_REPLACE_MODE 4     /* fchmod */
#define VLIBC_REPLACE_WRITE 5    /* the content */
#define VLIBC_REPLACE_FLUSH 6    /* fsync of the file */
#define VLIBC_REPLACE_CLOSE 7    /* close */
#define VLIBC_REPLACE_RENAME 8   /* rename over the target */
#define VLIBC_REPLACE_SYNC_DIR 9 /* VLIBCFileSyncDir after the rename */

#define VLIBC_REPLACE_TEMP_SIZE 4096

/* How VLIBCFileReplace writes a file, and where it failed. */
typedef struct {
    /* The temporary name, in the target's directory: the target's name,
     * infix (NULL: ".") and "XXXXXX", with a leading "." when hidden is
     * set (so that a reader listing the directory passes over it). */
    const char *infix;
    int hidden;
    mode_t mode;  /* permission bits of the new file */
    int setOwner; /* non-zero: the new file gets uid and gid */
    uid_t uid;
    gid_t gid;
    /* The content: write(fd, ctx) when write is set (0, or -1 with errno),
     * else the len bytes at data. */
    int (*write)(int fd, void *ctx);
    void *ctx;
    const void *data;
    size_t len;
    /* Filled in: the temporary name, and on failure the failed step and
     * the errno it left. */
    char temp[VLIBC_REPLACE_TEMP_SIZE];
    int failedStep;
    int failedErrno;
} VLIBC_FILE_REPLACE;

/* The one way to rewrite a file that a power cut must not tear: the content
 * goes to a new temporary file beside path (created O_EXCL, never through a
 * name somebody placed there), which gets its owner and permission bits
 * before the first byte, is fsynced, closed and renamed over path; then the
 * directory is fsynced.  Readers see the old or the new file, never a
 * mixture.  0, or -1 with how->failedStep and the error state set
 * (ERR_BUFFER_TOO_SMALL, ERR_OPEN_FAILED, ERR_WRITE_FAILED,
 * ERR_RENAME_FAILED, or VLIBCFileSyncDir's); the temporary file is removed
 * on every failure (when only the directory sync failed, the new content is
 * in place but not known to be on disk).  Only VLIBCFileSyncDir logs: the
 * caller says in its own words what failed. */
int VLIBCFileReplace(const char *path, VLIBC_FILE_REPLACE *how);
/* Removes what a VLIBCFileReplace(path, how) killed before its rename left
 * in path's directory: the regular files named as its temporary files (the
 * name how's infix and hidden make, with any six characters for XXXXXX);
 * nothing else, and no link is followed.  The directory is fsynced when a
 * file went.  The number removed, or -1 (ERR_BUFFER_TOO_SMALL,
 * ERR_OPEN_FAILED: the directory cannot be read). */
int VLIBCFileRemoveReplaceLeftovers(const char *path, const VLIBC_FILE_REPLACE *how);

/* ---- Files others can reach ---------------------------------------------- */

/* Bounds of the line-oriented text files read from outside the program
 * (key-value files, VERSION records, string tables, checksum lists, /proc
 * and /sys values): a longer line, or more bytes, makes the file unreadable. */
#define VLIBC_TEXT_LINE_MAX (1024u * 1024u)
#define VLIBC_TEXT_FILE_MAX (16u * 1024u * 1024u)

/* Opens path read-only when it is a regular file (links followed) of at
 * most maxSize bytes.  A FIFO, device, socket or directory is never waited
 * for (the open does not block) and is refused, as is a bigger file: -1
 * with ERR_OPEN_FAILED and errno (ENOENT for a missing file, EINVAL for one
 * that is not regular, EFBIG).  The descriptor is O_CLOEXEC and blocking. */
int VLIBCFileOpenRegular(const char *path, uint64_t maxSize);
/* The start of a file opened as by VLIBCFileOpenRegular: at most size - 1
 * bytes into buf, NUL-terminated, with one read (a one-line value from
 * /sys, /proc or a cache needs no more, and no stream).  The bytes read, or
 * -1 as VLIBCFileOpenRegular, or -1 with ERR_READ_FAILED when the read
 * fails (buf then holds ""). */
ssize_t VLIBCFileReadRegular(const char *path, uint64_t maxSize, char *buf, size_t size);
/* VLIBCFileOpenRegular as a read stream that also stops the file growing
 * past its bound while it is read: a read beyond maxSize bytes fails
 * (ferror, errno EFBIG).  NULL on failure, as VLIBCFileOpenRegular. */
FILE *VLIBCFileOpenText(const char *path, uint64_t maxSize);
/* Reads one line (with its '\n', if any) into *line (grown with realloc,
 * *capacity bytes, always terminated).  Its length; -1 at the end of the
 * stream; -2 on a read error or a line longer than maxLine (errno EFBIG,
 * ERR_READ_FAILED). */
ssize_t VLIBCFileReadLine(FILE *stream, char **line, size_t *capacity, size_t maxLine);

#define VLIBC_OWN_FRESH 0x1
/* Opens path, a fixed name in a directory that others may write to (/tmp),
 * read-write as this process's own file: never through a link, never
 * waiting on a FIFO.  A regular file owned by this user with a single link
 * is used as it is (not truncated; with VLIBC_OWN_FRESH it is replaced as
 * well); anything else at the name (a link, FIFO, socket, device, a file of
 * another user or with more links, an empty directory) is removed and the
 * file created anew with O_EXCL and mode (less the umask).  The descriptor
 * (O_CLOEXEC, blocking) or -1 with ERR_OPEN_FAILED, also when what is at
 * the name cannot be removed. */
int VLIBCFileOpenOwn(const char *path, mode_t mode, int flags);

/* 1 when path (not followed when it is a link) is this user's own regular
 * file with a single link: a flag in a directory that others may write to
 * (/tmp) counts only then.  0 when nothing is there, and for anything else
 * at the name (logged: another user's file, a link, a directory). */
int VLIBCFileIsOwnFlag(const char *path);
/* Makes path, a fixed name in a directory others may write to, this user's
 * own directory that nobody else may write to: such a directory is used as
 * it is; anything else at the name (a link, a file, another user's
 * directory with all it holds) is removed and the directory made with mode
 * (less the umask).  0, or -1 (ERR_OPEN_FAILED, logged). */
int VLIBCDirMakeOwn(const char *path, mode_t mode);
/* The processes holding a lock (flock, POSIX or OFD) on the file open as
 * fd, found through their descriptors (/proc/<pid>/fd and fdinfo); waiters
 * are not counted. */
typedef struct {
    pid_t pid; /* a process holding it (through a descriptor of its own) */
    uid_t uid; /* its effective user; (uid_t)-1 when it has just ended */
} VLIBC_LOCK_HOLDER;
/* Fills at most max holders; returns how many it filled, -1 when /proc
 * cannot be read (ERR_READ_FAILED, logged). */
int VLIBCFileLockHolders(int fd, VLIBC_LOCK_HOLDER *holders, int max);

/* Appends the names of the entries of dir (without "." and "..") to *list;
 * with VLIBC_DIR_ONLY_DIRS only subdirectories.  Returns the list's count. */
#define VLIBC_DIR_ONLY_DIRS 0x1
int VLIBCDirEnum(const char *dir, PVLIBC_SZLIST *list, int flags);

#define VLIBC_LOCK_DIR "/run/vorlsdk/lock"
#define VLIBC_LOCK_VORLINFO (1u << 0)
#define VLIBC_LOCK_PW (1u << 1)
#define VLIBC_LOCK_GR (1u << 2)
#define VLIBC_LOCK_RC (1u << 3)
#define VLIBC_LOCK_HOST (1u << 4)
#define VLIBC_LOCK_SMB (1u << 5)
#define VLIBC_LOCK_EXPORTS (1u << 6)
#define VLIBC_LOCK_NW (1u << 7)
#define VLIBC_LOCK_APPLE (1u << 8)
#define VLIBC_LOCK_SNMP (1u << 9)
#define VLIBC_LOCK_WIN (1u << 10)
#define VLIBC_LOCK_TAPEBKP (1u << 11)
#define VLIBC_LOCK_CONNECT (1u << 12)
#define VLIBC_LOCK_USBIDMAP (1u << 13)
#define VLIBC_LOCK_DUSERUID (1u << 14)
#define VLIBC_LOCK_DUSERGID (1u << 15)
#define VLIBC_LOCK_FSTAB (1u << 16)
#define VLIBC_LOCK_HOTSWAP (1u << 17)
#define VLIBC_LOCK_SPACE (1u << 18)
#define VLIBC_LOCK_TTYS1 (1u << 19)
#define VLIBC_LOCK_SRVMGR (1u << 20)
#define VLIBC_LOCK_VORLMOUNT (1u << 21)
#define VLIBC_LOCK_LUNBKPTASK (1u << 22)
#define VLIBC_LOCK_LUNBKP_ENV (1u << 23)
#define VLIBC_LOCK_PKG (1u << 24)
#define VLIBC_LOCK_FTP_CURRLOG (1u << 25)
#define VLIBC_LOCK_SSHD_REFERNCE (1u << 26)
#define VLIBC_LOCK_SFTP_CURRLOG (1u << 27)

#define VLIBC_LOCK_SHARED 0x1
#define VLIBC_LOCK_EXCLUSIVE 0x2
#define VLIBC_LOCK_NONBLOCK 0x4

/* Locks every file selected by mask (bit i = the i-th VLIBC_LOCK_* file under
 * VLIBC_LOCK_DIR, created mode 0444 when missing); flags: exactly one of
 * SHARED and EXCLUSIVE, optionally NONBLOCK (one attempt only).  A busy file
 * is retried every 50 ms until timeout seconds have passed (0: one attempt,
 * -1: for ever).  Locks nest per thread: a file already held is counted
 * again, and released by the matching number of unlocks; a file held shared
 * cannot be taken exclusively by a nested call (ERR_LOCK_FAILED at once).
 * 0 or -1 (ERR_LOCK_FAILED; locks taken by this call are released).
 * Unlocking a selected file this thread does not hold, or a failed release,
 * gives ERR_UNLOCK_FAILED; the other selected files are still released. */
int VLIBCFileLockMask(uint32_t mask, int flags, int timeoutSeconds);
int VLIBCFileUnlockMask(uint32_t mask);

/* ---- Process execution ------------------------------------------------------ */

#define PROC_FORK_STDIO_NULL 0x001u
#define PROC_FORK_CLOSE_LOCKS 0x002u
#define PROC_FORK_CLOSE_FDS 0x004u
#define PROC_FORK_CLEAN_ENV 0x008u
#define PROC_FORK_CHDIR_ROOT 0x010u
#define PROC_FORK_SETSID 0x020u
#define PROC_FORK_DAEMON 0x040u
#define PROC_FORK_RESET_NICE 0x080u
#define PROC_EXEC_AS_OWNER 0x100u
#define PROC_FLAGS_DEFAULT 0xBBu
#define PROC_FLAGS_KEEP_CWD 0xABu
#define PROC_FLAGS_KEEP_ENV 0xB3u

int VLIBCExecl(const char *path, unsigned flags, ...) __attribute__((sentinel));
int VLIBCExec(const char *path, const char *first, const char *second, const char *third,
              const char *fourth);
int VLIBCExecv(const char *path, char *const argv[], int wait);
int VLIBCProcFork(unsigned flags);
int VLIBCProcForkCloseIO(void);
FILE *VLIBCProcPopen(const char *path, const char *mode, ...) __attribute__((sentinel));
FILE *VLIBCProcPopenV(const char *path, const char *mode, char *const argv[]);
int VLIBCProcPclose(FILE *stream);
char *VLIBCProcFgets(char *buffer, int size, FILE *stream);
ssize_t VLIBCProcRead(int fd, void *buffer, size_t length);
ssize_t VLIBCProcWrite(int fd, const void *buffer, size_t length);
int VLIBCProcPs(const char *name, pid_t *pids, int max);
int VLIBCProcIsAlive(const char *name);
int VLIBCProcReadPidFile(const char *path);
int VLIBCProcSignalByPidFile(const char *path, int signal);
int VLIBCProcIsAliveByPidFile(const char *path);

/* Registers the fork handler that empties the calling thread's lock table in
 * every child made by fork().  The program calls it at start; the library's
 * forking functions make sure of it before their first fork as well.
 * 0, or -1 when the registration failed (logged). */
int VLIBCProcForkHandlerInit(void);

#ifdef __cplusplus
}
#endif

#endif
