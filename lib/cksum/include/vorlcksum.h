/* vorlcksum.h - checksum-list verification of a directory. */
#ifndef VORLCKSUM_H
#define VORLCKSUM_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif
