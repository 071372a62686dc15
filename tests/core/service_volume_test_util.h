// Temp-directory helpers shared by the service and volume tests.
#ifndef SERVICE_VOLUME_TEST_UTIL_H
#define SERVICE_VOLUME_TEST_UTIL_H

#include "test_util.h"

namespace svtest {

using test_util::TempDir;

}  // namespace svtest

#endif
