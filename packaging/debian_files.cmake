# Run by cpack after the files are staged. A .deb also carries what every
# Debian package has in its doc directory (copyright, changelog), the units
# in the system's unit directory, the run directory's tmpfiles.d entry, the
# files under /etc the sysop edits, and
# programs without the sections Debian strips (.comment, .note).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
  set(doc "${root}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_HINTORA_DOCDIR}")
  set(source "${CPACK_HINTORA_SOURCE_DIR}")
  file(COPY "${CPACK_HINTORA_PACKAGING_DIR}/copyright" DESTINATION "${doc}")
  set(HINTORA_VERSION "${CPACK_HINTORA_VERSION}")
  set(HINTORA_MAINTAINER "${CPACK_HINTORA_MAINTAINER}")
  configure_file("${CPACK_HINTORA_PACKAGING_DIR}/changelog.in" "${doc}/changelog.Debian" @ONLY)
  execute_process(COMMAND gzip -9nf "${doc}/changelog.Debian")

  # file(COPY), not file(INSTALL): cpack has set DESTDIR, which only the
  # latter would put in front again.
  file(COPY "${source}/examples/systemd/hintora.socket" "${source}/examples/systemd/hintora@.service"
            "${source}/examples/systemd/hintora-rlogin.socket" "${source}/examples/systemd/hintora-rlogin@.service"
       DESTINATION "${root}/usr/lib/systemd/system")
  file(COPY "${CPACK_HINTORA_PACKAGING_DIR}/door32.cfg" DESTINATION "${root}/etc/hintora")
  # The members' secrets: never readable by others, even before postinst
  # gives the file to the door's group.
  file(COPY "${CPACK_HINTORA_PACKAGING_DIR}/members" DESTINATION "${root}/etc/hintora"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
  configure_file("${source}/examples/systemd/hintora.logrotate" "${root}/etc/logrotate.d/hintora" COPYONLY)
  configure_file("${source}/examples/systemd/hintora.tmpfiles" "${root}/usr/lib/tmpfiles.d/hintora.conf" COPYONLY)

  configure_file("${CPACK_HINTORA_PACKAGING_DIR}/lintian-overrides" "${root}/usr/share/lintian/overrides/hintora"
                 COPYONLY)

  foreach(program hintora hintora-catalog)
    execute_process(COMMAND objcopy --remove-section=.comment --remove-section=.note
                            "${root}/usr/bin/${program}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "objcopy failed on ${program}")
    endif()
  endforeach()
endif()
