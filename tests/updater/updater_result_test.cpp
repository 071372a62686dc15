/*
 * Holds the table kResultCodes against the manual page and against its own lookup. The page is
 * parsed into rows, its escapes are undone, and row i is compared with entry i, so order, code,
 * phase and cause text all have to agree. A second test walks the table alone for duplicates and
 * for codes that must not be found.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "updater_result.h"

namespace {

struct ManRow {
    int code;
    std::string phase;
    std::string cause;
};

std::string Unescape(std::string text) {
    // Erasing the backslash leaves the "-" at the same index, so the search can go on from there:
    // "a\-b" becomes "a-b".
    for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) {
        text.erase(at, 1);
    }
    return text;
}

/* The rows of the full upgrade's table in updater(8): a row is
 * "code<TAB>phase<TAB>cause", continued on lines that begin with two tabs. */
std::vector<ManRow> ManPageRows() {
    std::istringstream page(test_util::ReadAll(UPDATER_MANUAL_PAGE));
    std::vector<ManRow> rows;
    std::string line;
    bool inTable = false;
    while (std::getline(page, line)) {
        if (line == "code\tphase\tcause") {
            inTable = true;
            continue;
        }
        if (!inTable) continue;
        if (line == ".TE") break;
        if (line.rfind("\t\t", 0) == 0) {
            // A wrapped cause is joined with one space, which must give the table's meaning text
            // exactly.
            if (!rows.empty()) rows.back().cause += " " + Unescape(line.substr(2));
            continue;
        }
        size_t tab1 = line.find('\t');
        size_t tab2 = line.find('\t', tab1 + 1);
        // With no tab at all, tab1 + 1 wraps to 0 and the second search fails too.
        if (tab1 == std::string::npos || tab2 == std::string::npos) {
            ADD_FAILURE() << "not a row of the result table: " << line;
            continue;
        }
        rows.push_back({std::stoi(line.substr(0, tab1)),
                        Unescape(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                        Unescape(line.substr(tab2 + 1))});
    }
    return rows;
}

TEST(ResultCodes, TheManualPageListsEveryCodeAsTheTableDoes) {
    std::vector<ManRow> man = ManPageRows();
    // Fatal, because the loop indexes kResultCodes by the page's row count.
    ASSERT_EQ(man.size(), std::size(kResultCodes));
    for (size_t i = 0; i < man.size(); ++i) {
        const UPDT_RESULT_CODE &row = kResultCodes[i];
        SCOPED_TRACE(row.code);
        EXPECT_EQ(man[i].code, row.code);
        EXPECT_EQ(man[i].phase, row.phase);
        EXPECT_EQ(man[i].cause, row.meaning);
    }
}

TEST(ResultCodes, EachCodeHasOneRowAndOneName) {
    std::set<int> codes;
    std::set<std::string> names;
    for (const UPDT_RESULT_CODE &row : kResultCodes) {
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        // Compares addresses: the lookup has to return the table's own entry.
        EXPECT_EQ(UPDTResultCode(row.code), &row);
    }
    EXPECT_EQ(UPDTResultCode(kEligibilityRefused), nullptr);
    EXPECT_EQ(UPDTResultCode(-1), nullptr);
}

}  // namespace
