#include "updater_settings.h"

UpdaterSettings gUpdt;
