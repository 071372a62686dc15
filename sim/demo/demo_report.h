/*
 * demo_report.h - the demo's HTML report: one self-contained file (inline
 * CSS and SVG, nothing loaded from elsewhere) with the steps and their exit
 * status, the flash map before and after as a drawing, the eMMC boot
 * partition before and after on eMMC models, the progress of the upgrade
 * over time as a plot, and the logs.  The file is well-formed XML (XHTML
 * syntax), so any XML parser can check it.
 */
#ifndef APPLIANCE_DEMO_REPORT_H
#define APPLIANCE_DEMO_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct FlashPartition {
    std::string name;
    uint64_t offset = 0, size = 0;
    uint64_t dataLength = 0; /* the FIS entry's data_len, when it has one */
    uint32_t crc = 0;        /* cksum of the partition's window */
};

struct BootFile {
    std::string name;
    uint64_t size = 0;
    uint32_t crc = 0;
};

struct ProgressPoint {
    double seconds = 0; /* since the upgrade run started */
    char letter = 'A';
    int value = 0;
};

struct StepResult {
    std::string step, command, status;
    bool ok = false;
};

struct LogLine {
    std::string priority, text;
};

struct Report {
    std::string model;   /* "NOR-flash", "eMMC-boot" */
    std::string patch;   /* "NXM 7.1-42218" */
    std::string system;  /* "NXM 7.0-41890" */
    std::string started; /* local time of the run, as text */
    std::string verdict;
    bool verdictOk = false;
    std::vector<StepResult> steps;
    uint64_t chipSize = 0;
    std::vector<FlashPartition> flashBefore, flashAfter;
    std::vector<std::string> flashOps; /* "erase x17", ... */
    bool emmc = false;
    std::string bootDevice; /* "/dev/sda4" */
    std::vector<BootFile> bootBefore, bootAfter;
    std::vector<ProgressPoint> progress;
    double runSeconds = 0;       /* how long the upgrade run took */
    std::vector<LogLine> syslog; /* the upgrade run's system log */
    std::string upgradeLog;      /* /var/log/vorlupdate.log */
    std::string message;         /* /tmp/update.message, when written */
    std::string finalRecord;     /* the last record of /tmp/update.progress */
    std::string build;           /* the patch's updater.version, or why there is none */
    std::string tool;            /* the build of the demo itself */
    /* A rehearsal: the patch directory rehearsed, the plan updater-plan made
     * before the run (command, output, its exit status = the result it
     * expects) and the full upgrade's exit status (-1: not run). */
    std::string rehearsal;
    std::string planCommand, plan;
    int planResult = -1;
    int runResult = -1;
};

/* The whole document. */
std::string RenderReport(const Report &report);

/* Text made safe for XML character data and attribute values: markup
 * characters escaped, control characters and bytes that are not UTF-8 shown
 * as U+FFFD. */
std::string XmlText(const std::string &text);

/* The name of a progress phase letter (A, P, C, R, S) as the demo shows it. */
const char *PhaseName(char letter);

}  // namespace demo

#endif
