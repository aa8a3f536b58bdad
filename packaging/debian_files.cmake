# Run by cpack after the files are staged: a .deb also carries the
# copyright and changelog files every Debian package has in its doc
# directory.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(doc "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_HINTORA_DOCDIR}")
  file(COPY "${CPACK_HINTORA_PACKAGING_DIR}/copyright" DESTINATION "${doc}")
  set(HINTORA_VERSION "${CPACK_HINTORA_VERSION}")
  configure_file("${CPACK_HINTORA_PACKAGING_DIR}/changelog.in" "${doc}/changelog.Debian" @ONLY)
  execute_process(COMMAND gzip -9nf "${doc}/changelog.Debian")
endif()
