/* core_test_util.h - small helpers for the platform library's tests. */
#ifndef CORE_TEST_UTIL_H
#define CORE_TEST_UTIL_H

#include "test_util.h"

namespace coretest {

using test_util::Names;
using test_util::ReadAll;
using test_util::TempDir;
using test_util::WriteAll;

}  // namespace coretest

#endif
