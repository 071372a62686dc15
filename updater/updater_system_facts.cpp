/*
 * updater_system_facts.cpp - the one read of the system facts of a run.
 */
#include "updater_system_facts.h"

#include <errno.h>

#include "updater_paths.h"
#include "updater_platform.h"
#include "vlibc.h"
#include "vlibc_log.h"
#include "vlibc_util.h"

namespace {

/* For its lifetime the lines logged go to read instead of syslog, and what
 * the error state and errno become is recorded in it. */
class HeldRead {
public:
    explicit HeldRead(UPDT_FACT_READ *read) : read_(read) {
        VLIBCErrSet(0, nullptr, 0);
        errno = 0;
        VLIBCLogSetTap(&HeldRead::Hold, read_);
    }
    HeldRead(const HeldRead &) = delete;
    HeldRead &operator=(const HeldRead &) = delete;
    ~HeldRead() {
        const int e = errno;
        VLIBCLogSetTap(nullptr, nullptr);
        read_->errnoValue = e;
        read_->errSet = VLIBCErrGet() != 0;
        if (read_->errSet) {
            read_->errCode = VLIBCErrGet();
            read_->errFile = VLIBCErrGetFile();
            read_->errLine = VLIBCErrGetLine();
        }
    }

private:
    static int Hold(int priority, const char *line, void *ctx) {
        static_cast<UPDT_FACT_READ *>(ctx)->lines.push_back({priority, line});
        return 1;
    }
    UPDT_FACT_READ *read_;
};

/* The error state and errno of the caller, put back at the end of scope. */
class AmbientState {
public:
    AmbientState()
        : code_(VLIBCErrGet()), file_(VLIBCErrGetFile()), line_(VLIBCErrGetLine()), errno_(errno) {}
    AmbientState(const AmbientState &) = delete;
    AmbientState &operator=(const AmbientState &) = delete;
    ~AmbientState() {
        VLIBCErrSet(code_, file_, line_);
        errno = errno_;
    }

private:
    uint32_t code_;
    const char *file_;
    int line_;
    int errno_;
};

void ReadBuildNumber(const char *path, char *build, size_t size, UPDT_FACT_READ *read) {
    HeldRead held(read);
    read->ok = UPDTBuildNumberIn(path, build, size);
    if (!read->ok) build[0] = '\0';
}

}  // namespace

UPDT_SYSTEM_FACTS_SOURCE UPDTRunningSystemSource() {
    return UPDT_SYSTEM_FACTS_SOURCE{kSystemVersionFile, kPlatformInfoFile, kInitrd};
}

void UPDTSystemFactsRead(const UPDT_SYSTEM_FACTS_SOURCE &source, UPDT_SYSTEM_FACTS *facts) {
    UPDT_SYSTEM_FACTS &f = *facts;
    f = UPDT_SYSTEM_FACTS{};
    f.emmcBoot = UPDTPlatformYesIn(source.systemInfo, "support_emmc_boot");

    AmbientState ambient;
    f.installer = source.initrd != nullptr && !UPDTPathExists(source.initrd);
    f.systemVersion = source.systemVersion;
    ReadBuildNumber(source.systemVersion, f.buildNumber, sizeof(f.buildNumber), &f.buildRead);
    /* Only a number too long for the short buffer reads differently in the
     * hooks' longer one; any other failure is the same failure. */
    if (!f.buildRead.ok && f.buildRead.errSet && f.buildRead.errCode == ERR_BUFFER_TOO_SMALL) {
        ReadBuildNumber(source.systemVersion, f.hookBuildNumber, sizeof(f.hookBuildNumber),
                        &f.hookBuildRead);
    } else {
        vlibc::CopyString(f.hookBuildNumber, sizeof(f.hookBuildNumber), f.buildNumber);
        f.hookBuildRead = f.buildRead;
    }
    {
        HeldRead held(&f.layoutRead);
        const bool ali = UPDTPlatformYesIn(source.systemInfo, "ali_nxm");
        f.layout = UPDT_PARTITION_LAYOUT{UPDTPlatformYesIn(source.systemInfo, "supportraid"),
                                         ali ? 5 : 1, ali ? 7 : 3};
        f.layoutRead.ok = true;
    }
}

bool UPDTFactReadTell(const UPDT_FACT_READ &read) {
    for (const UPDT_FACT_READ::Line &line : read.lines)
        VLIBCLogPrint(line.priority, "%s", line.text.c_str());
    if (read.errSet) VLIBCErrSet(read.errCode, read.errFile, read.errLine);
    if (read.errnoValue != 0) errno = read.errnoValue;
    return read.ok;
}

const UPDT_PARTITION_LAYOUT &UPDTSystemLayout(const UPDT_SYSTEM_FACTS &facts) {
    if (!facts.layoutTold) {
        facts.layoutTold = true;
        (void)UPDTFactReadTell(facts.layoutRead);
    }
    return facts.layout;
}
