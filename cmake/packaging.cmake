# The Debian package: the programs stripped, in the private folder with links on PATH, the
# desktop entry, icon, AppStream record and manual pages; the libraries it needs found by
# dpkg-shlibdeps. Made by `cpack -G DEB` in a Release build (scripts/package.sh).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvelin)
set(CPACK_PACKAGE_VENDOR "The Tarvelin developers")
set(CPACK_PACKAGE_CONTACT "The Tarvelin developers <maintainers@tarvelin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Tarvelin rewrites every .c and .h file of a folder without its empty lines, then formats\n\
each with its formatter code.exe, keeping what the compiler reads. It runs as a window\n\
(tarvelin), on the command line (tarvelin --tidy, --check, --undo) and as an editor's\n\
formatter (code.exe --stdin-name=PATH -).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's platform plugin is loaded, not linked, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
