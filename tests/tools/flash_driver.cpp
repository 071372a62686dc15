/*
 * flash_driver - TEST TOOL, not part of the product.  Runs the flash copy
 * and verify on their own inside the simulated appliance:
 *
 *   flash_driver copy|verify FILE DEVICE SIZE
 *
 * prints "<copy|verify> SIZE <result>" and exits with 0.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "updater_flash.h"

int main(int argc, char **argv) {
    if (argc != 5 || (strcmp(argv[1], "copy") != 0 && strcmp(argv[1], "verify") != 0)) {
        fprintf(stderr, "usage: flash_driver copy|verify FILE DEVICE SIZE\n");
        return 2;
    }
    uint64_t size = strtoull(argv[4], nullptr, 0);
    UPDT_FLASH_RUN flash("/");
    flash.SetProgressBands(UPDT_PROGRESS_BAND{'P', 30, 30}, UPDT_PROGRESS_BAND{'P', 60, 40});
    int rc = argv[1][0] == 'c' ? flash.UPDTCopyFile(argv[2], argv[3], size, kCopyChunkSize)
                               : flash.UPDTVerifyFile(argv[2], argv[3], size, kVerifyChunkSize);
    printf("%s %s %d\n", argv[1], argv[4], rc);
    return 0;
}
