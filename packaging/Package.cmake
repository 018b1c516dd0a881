# The Debian package: the program folder in /usr/lib/korvane, the tools on PATH as links into it,
# korvane.ini as a configuration file in /etc/korvane, the systemd unit, the maintainer scripts and
# the man pages. scripts/package builds it with CPack's DEB generator.
set(KORVANE_PROGRAM_FOLDER lib/korvane)
# CPack installs what scripts/package built, without building the tests and benchmarks first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(KORVANE_PACKAGE_FILES ${CMAKE_CURRENT_LIST_DIR})
set(KORVANE_PACKAGE_BUILD ${CMAKE_BINARY_DIR}/package)

# The program folder as the build lays it out in build/bin. The programs find their folder from
# their own executable, and the private libraries beside them through $ORIGIN.
set(korvane_programs kvinstall kvserver KorvaneEnterprise regsvr32 kvsc kvreg kvcall kvweb kvpagehost kvscan webwire netupdate)
set_target_properties(${korvane_programs} PROPERTIES INSTALL_RPATH "\$ORIGIN")
# Relocations resolved and made read-only at load, before any input is read.
foreach(program ${korvane_programs} pages)
  target_link_options(${program} PRIVATE -Wl,-z,relro -Wl,-z,now)
endforeach()
install(TARGETS ${korvane_programs}
  RUNTIME DESTINATION ${KORVANE_PROGRAM_FOLDER}
  LIBRARY DESTINATION ${KORVANE_PROGRAM_FOLDER})
install(TARGETS pages LIBRARY DESTINATION ${KORVANE_PROGRAM_FOLDER}/web)
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/web/ DESTINATION ${KORVANE_PROGRAM_FOLDER}/web
  PATTERN "*.so" EXCLUDE)
# The scanner's shipped rspamd settings, which kvscan copies into the prefix at each start.
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/scanner/ DESTINATION ${KORVANE_PROGRAM_FOLDER}/scanner)

# korvane.ini is the administrator's to change, so it lives in /etc and survives upgrades.
install(FILES ${CMAKE_BINARY_DIR}/bin/korvane.ini DESTINATION /etc/korvane)

# Links: the tools on PATH, and korvane.ini where the programs look for it.
file(MAKE_DIRECTORY ${KORVANE_PACKAGE_BUILD}/bin ${KORVANE_PACKAGE_BUILD}/folder)
foreach(tool kvinstall kvsc kvreg kvcall regsvr32 kvweb kvscan)
  file(CREATE_LINK ../lib/korvane/${tool} ${KORVANE_PACKAGE_BUILD}/bin/${tool} SYMBOLIC)
  install(FILES ${KORVANE_PACKAGE_BUILD}/bin/${tool} DESTINATION bin)
endforeach()
file(CREATE_LINK /etc/korvane/korvane.ini ${KORVANE_PACKAGE_BUILD}/folder/korvane.ini SYMBOLIC)
install(FILES ${KORVANE_PACKAGE_BUILD}/folder/korvane.ini DESTINATION ${KORVANE_PROGRAM_FOLDER})

install(FILES ${KORVANE_PACKAGE_FILES}/korvane.service DESTINATION /lib/systemd/system)

# Man pages and the changelog compressed as Debian wants them (gzip -9n: the same bytes every build).
set(korvane_compressed)
foreach(page kvinstall kvsc kvreg kvcall regsvr32 kvweb kvscan)
  set(out ${KORVANE_PACKAGE_BUILD}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KORVANE_PACKAGE_BUILD}/man
    COMMAND gzip -9n -c ${KORVANE_PACKAGE_FILES}/man/${page}.1 > ${out}
    DEPENDS ${KORVANE_PACKAGE_FILES}/man/${page}.1 VERBATIM)
  install(FILES ${out} DESTINATION share/man/man1)
  list(APPEND korvane_compressed ${out})
endforeach()
set(changelog ${KORVANE_PACKAGE_BUILD}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9n -c ${KORVANE_PACKAGE_FILES}/changelog > ${changelog}
  DEPENDS ${KORVANE_PACKAGE_FILES}/changelog VERBATIM)
list(APPEND korvane_compressed ${changelog})
add_custom_target(korvane_package_docs ALL DEPENDS ${korvane_compressed})
install(FILES ${changelog} ${KORVANE_PACKAGE_FILES}/copyright ${KORVANE_PACKAGE_FILES}/README.Debian
  DESTINATION share/doc/korvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VERSION 1.0)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Korvane Enterprise maintainers <maintainers@korvane.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "spam-filtering mail gateway with a web quarantine")
# The extended description; CPack puts the summary above it as the synopsis.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Korvane Enterprise filters the incoming mail of an organisation's domains,
passes clean mail on to the mail server and keeps suspected spam in a
quarantine that users read, delete or salvage on a web site. The package
holds the filtering service, the content scanner that runs rspamd and
Redis for it, the web server that runs nginx for the site, the
configuration program kvinstall and the administrators' tools.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://korvane.example/")
# Libraries from the binaries (dpkg-shlibdeps); the programs that are run rather than linked by hand:
# nginx (the web server), rspamd and redis-server (the content scanner), passwd (useradd and its
# kin), the helpers of the maintainer scripts, and Qt's platform plugins (kvinstall's display).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nginx, rspamd, redis-server, passwd, init-system-helpers (>= 1.52), qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xvfb, x11vnc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${KORVANE_PACKAGE_FILES}/debian/postinst ${KORVANE_PACKAGE_FILES}/debian/prerm ${KORVANE_PACKAGE_FILES}/debian/postrm
  ${KORVANE_PACKAGE_FILES}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
