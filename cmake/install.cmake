# What `cmake --install` puts under the prefix: the executables in sbin (daemons and their checkers
# sit there on Debian), their man pages, the systemd unit and the example configuration.
# /etc/yamldns/dns.yml is not installed here: that path belongs to the Debian package (debian/).
include(GNUInstallDirs)

foreach(program yamldns yamldns-checkconf)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})
  endif()
endforeach()

file(GLOB yamldns_man_pages ${PROJECT_SOURCE_DIR}/docs/*.8)
install(FILES ${yamldns_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The unit asks the checker before each start and waits for the daemon's readiness message; a
# tree without the checker gets a unit that starts the daemon alone. Its paths are those of the
# prefix given at install time.
if(TARGET yamldns-checkconf)
  set(YAMLDNS_UNIT_TYPE notify)
  set(YAMLDNS_UNIT_CHECK "ExecStartPre=@YAMLDNS_SBINDIR@/yamldns-checkconf -q")
else()
  set(YAMLDNS_UNIT_TYPE exec)
  set(YAMLDNS_UNIT_CHECK "# No checker in this build: the daemon starts on any file.")
endif()
set(yamldns_unit_in ${PROJECT_BINARY_DIR}/packaging/yamldns.service.in)
set(yamldns_unit ${PROJECT_BINARY_DIR}/packaging/yamldns.service)
set(YAMLDNS_SBINDIR @YAMLDNS_SBINDIR@)
configure_file(${PROJECT_SOURCE_DIR}/packaging/yamldns.service.in ${yamldns_unit_in} @ONLY)
install(CODE "
  set(YAMLDNS_SBINDIR \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR})
  configure_file(${yamldns_unit_in} ${yamldns_unit} @ONLY)")
# A package build names the system's unit directory (pkg-config --variable=systemdsystemunitdir
# systemd); otherwise the unit goes under the prefix.
set(YAMLDNS_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd unit is installed")
install(FILES ${yamldns_unit} DESTINATION ${YAMLDNS_SYSTEMD_UNIT_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/examples/dns.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
