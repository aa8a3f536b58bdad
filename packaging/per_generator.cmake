# Read by cpack once per package: a .deb installs under /usr, where Debian
# puts a package's files; the release archive holds bin/, share/ and
# libexec/ at its top, to unpack anywhere.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
endif()
