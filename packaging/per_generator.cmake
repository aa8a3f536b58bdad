# Read by cpack once per package: a .deb installs under /usr, where Debian
# puts a package's files, with the programs that load the system's
# libraries; the release archive holds bin/, share/ and libexec/ at its top,
# to unpack anywhere, with the programs that carry their runtime.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
  set(own_programs system)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(own_programs bundled)
endif()
set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_HINTORA_BINARY_DIR};hintora;common;/"
    "${CPACK_HINTORA_BINARY_DIR};hintora;${own_programs};/")
