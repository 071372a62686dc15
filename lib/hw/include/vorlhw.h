/*
 * vorlhw.h - the disk and enclosure library's public interface: the MTD
 * flash routines (mtd/), the boot-partition routines (boot/), disks and the
 * drive compatibility database (disk/, drive_bundle/).
 */
#ifndef VORLHW_H
#define VORLHW_H

#include <stddef.h>
#include <stdint.h>

#include "vlibc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- MTD flash (mtd/) ------------------------------------------------------ */

/* ---- Boot partition (boot/) ------------------------------------------------ */

/* ---- Disks, branded drives and drive compatibility (disk/, drive_bundle/) --- */

#ifdef __cplusplus
}
#endif

#endif
