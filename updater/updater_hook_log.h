/*
 * updater_hook_log.h - the hook actions log under the runner's source name,
 * so every hook message reads "updater_hook.cpp:<line> ...".  Include it after
 * every other header of an action source.
 */
#ifndef UPDATER_HOOK_LOG_H
#define UPDATER_HOOK_LOG_H

#include "vlibc_log.h"

#undef VLIBC_SOURCE_NAME
#define VLIBC_SOURCE_NAME "updater_hook.cpp"

#endif
