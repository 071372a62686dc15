/* vorlcksum.h - checksum lists (checksum.vorl): the line form, the sum of a
 * file, finding and writing lines, and the verification of a directory. */
#ifndef VORLCKSUM_H
#define VORLCKSUM_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Name of the checksum list kept in a checked directory. */
#define VORL_CKSUM_LIST "checksum.vorl"

/*
 * Checks dir against the list dir/checksum.vorl.  Each line of the list is
 * one line of `cksum` output:
 *
 *     <crc> <bytes> <name>
 *
 * <crc> the POSIX cksum CRC and <bytes> the byte count, both decimal; the
 * fields are separated by blanks (space or tab) and <name> is the rest of
 * the line after the blanks that follow <bytes>, up to the line end (a
 * trailing "\r" is dropped), so names may hold blanks.  A name is a file
 * directly in dir: names holding "/" or ".." are refused.  Blank lines are
 * skipped.
 *
 * For every line, /usr/bin/cksum is run on dir/<name> and its CRC and byte
 * count must equal the listed ones.  Each line names its file exactly; no
 * pattern matching is involved.
 *
 * Returns 0 when every listed file exists and matches.  Returns -1, after a
 * log line naming the first file that differs or is missing (or the list
 * line at fault), when a file differs or is missing, a line is malformed or
 * refused, or the list is missing, unreadable or lists nothing.
 */
int cksum_check_dir(const char *dir);

/* What the list says about one file and what the file is. */
typedef struct {
    int listed; /* 1 when a line of the list names the file */
    unsigned long long listedCrc;
    unsigned long long listedBytes;
    int summed; /* 1 when cksum ran on the file */
    unsigned long long crc;
    unsigned long long bytes;
} VORL_CKSUM_FILE;

/*
 * Checks the one file name of dir against the first line of
 * dir/checksum.vorl that names it, as cksum_check_dir checks each line;
 * every line of the list must be well formed.  *state (optional) tells what
 * was found.
 *
 * Returns 0 when the line matches the file, 1 when no line names it (also
 * when dir has no checksum.vorl), and -1, after a log line, when the file
 * differs from its line or is missing, when a line of the list is
 * malformed or refused, or when the list cannot be read.
 */
int cksum_check_file(const char *dir, const char *name, VORL_CKSUM_FILE *state);

/* The sum of a file as /usr/bin/cksum reports it, and what the tool did. */
typedef struct {
    unsigned long long crc;
    unsigned long long bytes;
    int started;       /* 1 when the tool was started */
    int status;        /* then its wait status (-1 when it was lost) */
    char output[4096]; /* and the first line it printed */
} VORL_CKSUM_SUM;

/*
 * Runs /usr/bin/cksum on path (an argument vector, no shell) and reads the
 * CRC and byte count from the line it prints.  0, or -1 with errno: the
 * popen's when the tool could not be started (error state set), EIO when
 * it failed or printed no sum (see status and output).  Nothing is
 * logged: the caller says in its own words what could not be summed.
 */
int cksum_sum_file(const char *path, VORL_CKSUM_SUM *sum);

/*
 * The sums of count files from one run of /usr/bin/cksum, sums[i] for
 * paths[i].  When that run does not give each file its line (one of them
 * cannot be summed, a name the tool escapes), each file is summed on its
 * own, so each sum says what the tool did with its file.  0 when every
 * file was summed, else -1 with errno EIO (or the popen's, error state
 * set).  Nothing is logged.
 */
int cksum_sum_files(const char *const *paths, size_t count, VORL_CKSUM_SUM *sums);

/*
 * The first line of the list at listPath that names exactly name, read for
 * a copy of it: blanks may come before the CRC, a number too big for its
 * type saturates, a line with another form is passed over, the name ends at
 * a NUL or at the trailing CR and LF.  0 with *crc and *bytes, -1 when no
 * line names it (ERR_NOT_FOUND) or the list cannot be read.
 */
int cksum_list_find(const char *listPath, const char *name, unsigned long *crc,
                    unsigned long long *bytes);

/* One line of a list to write: "<crc> <bytes> <name>". */
typedef struct {
    unsigned long long crc;
    unsigned long long bytes;
    const char *name;
} VORL_CKSUM_LINE;

/*
 * The text of line as a list holds it, "<crc> <bytes> <name>" in decimal,
 * without its end of line, into buf[size]: the one writer of the form the
 * lists, the backup marks and mkpatch share.  Its length, or -1 when it
 * does not fit (ERR_BUFFER_TOO_SMALL) or an argument is missing.
 */
int cksum_line_format(const VORL_CKSUM_LINE *line, char *buf, size_t size);

/*
 * Writes the count lines as the list at path, replacing it durably
 * (VLIBCFileReplace: a hidden temporary beside it, mode 0644, fsync,
 * rename, directory sync).  0, or -1 (nothing logged, error state set).
 */
int cksum_list_write(const char *path, const VORL_CKSUM_LINE *lines, int count);

#ifdef __cplusplus
}
#endif

#endif
