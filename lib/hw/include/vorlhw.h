/*
 * vorlhw.h - the disk and enclosure library's public interface: the MTD
 * flash routines (mtd/), the boot-partition routines (boot/), disks and the
 * drive compatibility database (disk/, drive_bundle/).
 */
#ifndef VORLHW_H
#define VORLHW_H

#include "vlibc.h"

#endif
