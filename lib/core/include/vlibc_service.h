/*
 * vlibc_service.h - service configuration (JSON layers read with json-c) and
 * volume enumeration (the storage daemon's volume table, /proc/mounts,
 * volume path kinds, free space).
 */
#ifndef VLIBC_SERVICE_H
#define VLIBC_SERVICE_H

#include <stddef.h>
#include <stdint.h>

#include "vlibc.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

/* ---- Service configuration layers and run state ----------------------------- */

/* ---- Service enumeration, packages and stop reasons ------------------------- */

/* ---- Volumes, mounted file systems, path kinds, free space ------------------ */

#ifdef __cplusplus
}
#endif

#endif
