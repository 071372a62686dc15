# Debian packages with CPack: "cpack -G DEB" in a build tree makes
# nxm-updater_<version>-<release>_<arch>.deb from every install() rule of the
# tree (the program, updater-plan, mkpatch, and any tool that adds its own
# install rules), stripped, with the manual pages compressed
# (updater_compress_man_pages, called after every other install rule) and
# the runtime libraries found by dpkg-shlibdeps.  scripts/package.sh makes
# both architectures.

# The Debian architecture of the target.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(UPDATER_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(UPDATER_DEB_ARCH amd64)
else()
  set(UPDATER_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(UPDATER_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/nxm-updater)

find_program(GZIP_PROGRAM gzip REQUIRED)

# The manual pages that the install rules before this call put in place are
# compressed where they lie (gzip -9n: no name or time stamp in the header,
# so the same page gives the same bytes).
function(updater_compress_man_pages)
  install(CODE "
    file(GLOB _pages \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man*/*.[1-9]\")
    foreach(_page IN LISTS _pages)
      execute_process(COMMAND ${GZIP_PROGRAM} -9nf \${_page} RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR \"gzip \${_page} failed\")
      endif()
    endforeach()")
endfunction()

# Debian's changelog and copyright, in the package's documentation folder.
set(_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${_changelog_gz}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${_changelog_gz})
install(FILES ${_changelog_gz} DESTINATION ${UPDATER_DOC_DIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${UPDATER_DOC_DIR})
# The layout of a patch directory, for those who make patches; what to do
# after a failed upgrade is the RECOVERY section of updater(8).
install(FILES ${CMAKE_SOURCE_DIR}/docs/PATCH-FORMAT.md DESTINATION ${UPDATER_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nxm-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "NXM")
set(CPACK_PACKAGE_CONTACT "NXM system team <updater@nxm.example.com>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${UPDATER_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools the program and mkpatch start that are not essential packages:
# xz (payload extraction, archives), mount and umount, sfdisk.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xz-utils, mount, fdisk")
# CPack puts the blank in front of every line after the summary.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "system upgrade program of the NXM appliance
updater installs an unpacked NXM patch on the appliance: it checks the patch
against the running system, rewrites the boot flash (raw NOR partitions
under a RedBoot FIS directory, or the eMMC boot partition) with backup,
verify and rollback, and stages the new system for the next boot.
.
The package also holds updater-plan, which prints what an upgrade would
do without changing anything, and mkpatch, which makes a patch directory
from boot images, a VERSION record, the payload and the string tables.")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://nxm.example.com/updater")
include(CPack)
