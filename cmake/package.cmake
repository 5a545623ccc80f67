# The Debian package, made by `cpack -G DEB` (scripts/package.sh): the installed files under
# /usr, the man page compressed as Debian keeps it, the binaries stripped. Depends lists what
# dpkg-shlibdeps finds linked (the C++ run time, Qt 6 Widgets) and the TLS library, which the
# program loads by name at run time and so never links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hopcheck)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "hopcheck developers <hopcheck@localhost.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "redirect checker: follows a URL's redirects and shows each answer")
# The long description, wrapped as Debian shows it (CPack indents each line).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "hopcheck fetches a URL over HTTP or HTTPS, follows its redirects (301,\n"
  "302 and 307) and shows the status line and header lines of the last\n"
  "response, the URL finally reached, or the document.\n"
  "\n"
  "The package holds the desktop window (hopcheck, in the menu under\n"
  "Internet) and its command-line twin hopcheck-cli, which runs the same\n"
  "commands in a terminal and prints the same lines, with its manual page\n"
  "and bash completion. HTTPS goes through the system's OpenSSL 3, loaded\n"
  "at run time, with the server's certificate checked against the system's\n"
  "trust store.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libssl3")
# The system's trust store, against which https servers are checked.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_man_gzip.cmake)
include(CPack)
