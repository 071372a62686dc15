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

/*
 * A service S is described by up to three JSON objects, merged in this order
 * (a later layer replaces a key of the same name):
 *   0 base      SERVICECFG_BASE_DIR/S.cfg      must exist, be an object and validate
 *   1 override  SERVICECFG_OVERRIDE_DIR/S.cfg  optional
 *   2 run time  SERVICECFG_RUNTIME_DIR/S.cfg   optional
 * A layer-1 or layer-2 file that does not hold an object is deleted and read
 * as empty.  A base object validates when every member has a non-empty name
 * and a non-null value.
 */
#define SERVICECFG_BASE_DIR "/usr/vorl/etc/vorlservice.d"
#define SERVICECFG_OVERRIDE_DIR "/usr/vorl/etc/vorlservice.override"
#define SERVICECFG_RUNTIME_DIR "/run/vorlservice/service"

#define SERVICECFG_KEY_AUTO_START "auto_start"
#define SERVICECFG_KEY_PAUSE "pause"

/* Run states of servicecfg_service_runkey_get. */
#define SERVICE_RUNSTATE_ENABLED 1
#define SERVICE_RUNSTATE_DISABLED 2
#define SERVICE_RUNSTATE_PAUSED 3

/* Results of servicecfg_string_value_get besides -1. */
#define SERVICECFG_VALUE_COPIED 1
#define SERVICECFG_VALUE_ABSENT 0
#define SERVICECFG_VALUE_NOT_STRING 255

/* 1 when the merged configuration gives run state 1 or 3, else 0 (also on
 * any error; a NULL name sets ERR_BAD_PARAMETERS). */
int VORLServiceIsEnabled(const char *szService);
#define service_is_enabled VORLServiceIsEnabled

/* Run state 1, 2 or 3 from "auto_start" and "pause"; -1 with the error set
 * (ERR_JSON_TYPE for an unknown "auto_start" or a non-string value,
 * ERR_KEY_NOT_FOUND for a missing "auto_start"). */
int VORLServiceCfgServiceRunkeyGet(const char *szService);
#define servicecfg_service_runkey_get VORLServiceCfgServiceRunkeyGet

/* Copies the string value of key (cut to cbValue - 1 characters): 1 copied,
 * 0 key absent, 255 value not a string (ERR_JSON_TYPE), -1 on error. */
int VORLServiceCfgStringValueGet(const char *szService, const char *szKey, char *szValue,
                                 size_t cbValue);
#define servicecfg_string_value_get VORLServiceCfgStringValueGet

/* The merged object (caller releases it with json_object_put), or NULL. */
struct json_object *VORLServiceCfgRootObjectGet(const char *szService);
#define servicecfg_root_object_get VORLServiceCfgRootObjectGet

/* ---- Service enumeration, packages and stop reasons ------------------------- */

/*
 * The services of the appliance are the definitions of the base layer: every
 * regular file "<name>.cfg" in SERVICECFG_BASE_DIR names service <name>.
 *
 * A service is a package (an add-on package that registered itself as a
 * service when it was installed) when its merged configuration has the
 * string "type" equal to "package".
 *
 * Stop reasons say why a service is held stopped, e.g. "nxm-upgrade" while
 * the system is being upgraded.  Nothing may start the service while its
 * list is not empty.  They must survive the reboot that ends an upgrade, so
 * they live in the persistent override layer (layer 1,
 * SERVICECFG_OVERRIDE_DIR/<name>.cfg) as the key "stop_reasons", an array of
 * strings in the order they were added; no other layer carries the key.
 * servicecfg_config_info_set rewrites only that key of the override file
 * (through a temporary file beside it and a rename); every other key of the
 * file is kept.
 */
#define SERVICECFG_KEY_TYPE "type"
#define SERVICECFG_TYPE_PACKAGE "package"
#define SERVICECFG_KEY_STOP_REASONS "stop_reasons"
#define SERVICE_STOP_REASON_UPGRADE "nxm-upgrade"

typedef struct _tag_SERVICECFG_CONFIG_INFO {
    PVLIBC_SZLIST pStopReasons; /* owned; NULL until filled */
} SERVICECFG_CONFIG_INFO, *PSERVICECFG_CONFIG_INFO;

/* Appends the name of every service (sorted by name) to *pList.  Returns the
 * list's count, -1 on failure (a missing base directory is ERR_OPEN_FAILED). */
int VORLServiceEnum(PVLIBC_SZLIST *pList);
#define service_enum VORLServiceEnum

/* 1 when the service is a package, 0 when not and on any error (a service
 * without a valid base file is no package; NULL sets ERR_BAD_PARAMETERS). */
int VORLServiceIsPackage(const char *szService);
#define service_is_package VORLServiceIsPackage

/* Fills *pInfo (pStopReasons must be NULL: a new list, empty when the
 * service has no reasons).  0, or -1 with the error set: the service has no
 * valid base file, "stop_reasons" is not an array of strings
 * (ERR_JSON_TYPE), out of memory.  Free with servicecfg_config_info_free. */
int VORLServiceCfgConfigInfoGet(const char *szService, PSERVICECFG_CONFIG_INFO pInfo);
#define servicecfg_config_info_get VORLServiceCfgConfigInfoGet

/* Stores pInfo's stop reasons in the service's override file (an empty
 * list removes the key; the file and its directory are created when
 * missing).  0, or -1 with the error set; on failure the file is unchanged. */
int VORLServiceCfgConfigInfoSet(const char *szService, const SERVICECFG_CONFIG_INFO *pInfo);
#define servicecfg_config_info_set VORLServiceCfgConfigInfoSet

/* Frees what servicecfg_config_info_get filled (safe on an empty record). */
void VORLServiceCfgConfigInfoFree(PSERVICECFG_CONFIG_INFO pInfo);
#define servicecfg_config_info_free VORLServiceCfgConfigInfoFree

/* ---- The appliance's status dump ------------------------------------------ */

#define VORL_SYS_STATUS_DUMP_PATH "/usr/vorl/sbin/vorl_system_dump"

/* Runs VORL_SYS_STATUS_DUMP_PATH with the argument "DState".  0, or -1
 * (ERR_EXEC_FAILED when it ran and failed). */
int VORLSysStatusDump(void);

/* ---- Volumes, mounted file systems, path kinds, free space ------------------ */

#define VOLUME_TAB_PATH "/run/vorlstorage/volumetab"
#define PROC_MOUNTS_PATH "/proc/mounts"

/* Volume table columns. */
#define VOLTAB_STATUS_NORMAL 1
#define VOLTAB_STATUS_CRASHED 2
#define VOLTAB_STATUS_NOT_SUPPORT 3
#define VOLTAB_TASK_NONE 1
#define VOLTAB_TASK_BUILDING 2
/* Location codes, also the bits of a location mask. */
#define VOLUME_LOC_INTERNAL 0x1
#define VOLUME_LOC_EUNIT 0x2
#define VOLUME_LOC_USB 0x4
#define VOLUME_LOC_ESATA 0x8
#define VOLTAB_CNR_CROSS 1
#define VOLTAB_CNR_INTERNAL 2
#define VOLTAB_CNR_EUNIT 4
#define VOLTAB_CNR_OTHER 8

#define VOLTAB_PATH_SIZE 128

typedef struct _tag_VOLTAB_ROW {
    char szDevPath[VOLTAB_PATH_SIZE];
    char szMountPoint[VOLTAB_PATH_SIZE];
    int status;
    int task;
    int location;
    int containerType;
    struct _tag_VOLTAB_ROW *pNext;
} VOLTAB_ROW, *PVOLTAB_ROW;

/* Row filter answers. */
#define VOLTAB_FILTER_TAKE 0
#define VOLTAB_FILTER_DROP 1
#define VOLTAB_FILTER_TAKE_STOP 2
#define VOLTAB_FILTER_ABORT 3
typedef int (*VOLTAB_FILTER)(const VOLTAB_ROW *pRow);

/* Reads the volume table into *ppRows (reverse file order; NULL filter takes
 * every row).  Returns the number of rows taken (0 and *ppRows NULL when the
 * table is missing), -1 on failure. */
int VORLVolumeTableEnum(PVOLTAB_ROW *ppRows, VOLTAB_FILTER filter);
#define volume_table_enum VORLVolumeTableEnum
void VORLVolumeTableFree(PVOLTAB_ROW pRows);

#define VOLUME_INFO_PATH_SIZE 60

typedef struct _tag_VOLUME_INFO {
    int volNumber;
    char szPath[VOLUME_INFO_PATH_SIZE];
    struct _tag_VOLUME_INFO *pNext;
} VOLUME_INFO, *PVOLUME_INFO;

/* The volumes of the volume table whose location is in locationMask (0 means
 * internal and expansion unit) and whose mount point is mounted, sorted by
 * volume number.  selector 0 takes every volume, a positive selector only the
 * volume of that number.  flags is reserved (0).  NULL when there is none or
 * on failure (then the error is set).  Free with VORLVolumeInfoListFree. */
PVOLUME_INFO VORLVolumeMountVolAllEnum(int selector, unsigned locationMask, unsigned flags);
#define volume_mount_vol_all_enum VORLVolumeMountVolAllEnum
void VORLVolumeInfoListFree(PVOLUME_INFO pList);
#define volume_info_list_free VORLVolumeInfoListFree

/* Filter of VLIBCFsPathEnum: a mount-point prefix (NULL: any) and flags. */
#define FS_PATH_FILTER_RW 0x1
#define FS_PATH_FILTER_RO 0x2
typedef struct _tag_FS_PATH_FILTER {
    const char *szPrefix;
    unsigned flags;
} FS_PATH_FILTER;

/* Appends to *pList the mount point of every /proc/mounts entry that is not
 * "aufs" and passes the filter (NULL: no condition).  Returns the list's
 * count, -1 on failure. */
int VLIBCFsPathEnum(PVLIBC_SZLIST *pList, const FS_PATH_FILTER *pFilter);
#define fs_path_enum VLIBCFsPathEnum

/* 1 when dir is the mount point of an entry of /proc/mounts whose source
 * is device, by name or as the same block device under another name; 0
 * otherwise, also when /proc/mounts cannot be read. */
int VLIBCFsIsMounted(const char *device, const char *dir);

/* Volume path kinds. */
#define VOLUME_PATH_INTERNAL 0x01
#define VOLUME_PATH_EUNIT 0x02
#define VOLUME_PATH_USB 0x04
#define VOLUME_PATH_SATA 0x08
#define VOLUME_PATH_GLUSTER 0x40

typedef struct _tag_VOLUME_PATH_INFO {
    int number;
    int kind;
} VOLUME_PATH_INFO;

/* 1 with *pInfo filled, 0 for an unsupported path, -1 for a NULL argument. */
int VORLVolumePathParse(const char *szPath, VOLUME_PATH_INFO *pInfo);
#define volume_path_parse VORLVolumePathParse

/* Bytes available to unprivileged users on the file system of path; 0 when
 * it cannot be told. */
unsigned long long VLIBCFsGetFsAvailSize(const char *szPath);
#define fs_get_fs_avail_size VLIBCFsGetFsAvailSize

#ifdef __cplusplus
}
#endif

#endif
