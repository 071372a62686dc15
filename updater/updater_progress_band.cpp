/*
 * updater_progress_band.cpp - progress values within the band a step was
 * given.
 */
#include "updater_progress.h"

int UPDTProgressValue(const UPDT_PROGRESS_BAND &band, uint64_t done, uint64_t total) {
    if (total == 0 || band.span <= 0) return band.base;
    uint64_t span = static_cast<uint64_t>(band.span);
    uint64_t part = done * span / total;
    return band.base + static_cast<int>(part > span ? span : part);
}

int UPDTReportProgress(const UPDT_PROGRESS_BAND &band, uint64_t done, uint64_t total) {
    return UPDTSetProgress(band.phase, UPDTProgressValue(band, done, total));
}
