/*
 * vlibc_build.h - the version of this build, as every program of the
 * package prints it with --version.
 */
#ifndef VLIBC_BUILD_H
#define VLIBC_BUILD_H

/* "nxm-updater <version> commit <commit>": the same text is in the
 * program file as an ELF note (owner "NXM"), so that `strings` or
 * `readelf -n` tell which build a patch carries. */
const char *VLIBCBuildVersion(void);

#endif /* VLIBC_BUILD_H */
