/* vorlcksum.h - checksum-list verification of a directory. */
#ifndef VORLCKSUM_H
#define VORLCKSUM_H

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

#ifdef __cplusplus
}
#endif

#endif
