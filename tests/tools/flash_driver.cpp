/*
 * flash_driver - TEST TOOL, not part of the product.  Runs the flash phase
 * of an upgrade (map, partition list, plan, backup, write, rollback) inside
 * the simulated appliance, the way the main sequence calls it, so the flash
 * code can be tested end to end on its own.
 *
 *   flash_driver PATCHDIR [-g]
 *   flash_driver copy|verify FILE DEVICE SIZE    (UPDTCopyFile / UPDTVerifyFile)
 *
 * Exit status: 0, 40 (device map), or the upgrade's result code
 * (18/21 list, 19 plan, 15 backup, 20 write).  Prints "map NAME DEVICE"
 * lines and "rollback OK|FAIL".
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "updater_flash.h"

int main(int argc, char **argv) {
    if (argc == 5 && (strcmp(argv[1], "copy") == 0 || strcmp(argv[1], "verify") == 0)) {
        uint64_t size = strtoull(argv[4], nullptr, 0);
        int rc = argv[1][0] == 'c' ? UPDTCopyFile(argv[2], argv[3], size, kCopyChunkSize)
                                   : UPDTVerifyFile(argv[2], argv[3], size, kVerifyChunkSize);
        printf("%s %s %d\n", argv[1], argv[4], rc);
        return 0;
    }
    if (argc < 2 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: flash_driver PATCHDIR [-g]\n");
        return 2;
    }
    bool group = argc > 2 && strcmp(argv[2], "-g") == 0;
    if (UPDTUpdateMtdMap() < 0) return 40;
    for (int i = 0; i < kMtdMapMax && gMtdMap[i].name != nullptr; ++i) {
        printf("map %s %s\n", gMtdMap[i].name, gMtdMap[i].device);
    }
    printf("fis %s\n", gszDevMtdPartition);

    PVORL_FIS_ENTRY list = nullptr;
    int count = 0;
    int rc = UPDTReadPartitionList(&list, &count);
    if (rc != 0) {
        UPDTFreeMtdMap();
        return rc == UPDT_FLASH_LIST_NO_MEMORY ? 21 : 18;
    }
    int result = 0;
    if (UPDTInitPatchInfo(list, count) < 0) {
        result = 19;
    } else if (!group && UPDTBackupOldPartition(list, count) < 0) {
        result = 15;
    } else if (UPDTDoPatch(list, count) < 0) {
        result = 20;
        if (!group) printf("rollback %s\n", UPDTRollBack(list, count) == 0 ? "OK" : "FAIL");
    }
    for (int i = 0; i < gPatchInfoCount; ++i) {
        printf("plan %s start=0x%X size=0x%X datalen=0x%llX update=%d\n", gPatchInfo[i].partName,
               gPatchInfo[i].start, gPatchInfo[i].size,
               static_cast<unsigned long long>(gPatchInfo[i].datalen), gPatchInfo[i].fNeedUpdate);
    }
    UPDTFreePartitionList(list);
    UPDTFreeMtdMap();
    return result;
}
