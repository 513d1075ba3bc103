# What `cmake --install` puts under the prefix: the executables in sbin (daemons and their checkers
# sit there on Debian), their man pages, the systemd unit and the example configuration.
# /etc/yamldns/dns.yml is not installed here: that path belongs to the Debian package (debian/).
include(GNUInstallDirs)

install(TARGETS yamldns yamldns-checkconf RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR})

file(GLOB yamldns_man_pages ${PROJECT_SOURCE_DIR}/docs/*.8)
install(FILES ${yamldns_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)

# The unit's paths are those of the prefix given at install time.
set(yamldns_unit ${PROJECT_BINARY_DIR}/packaging/yamldns.service)
install(CODE "
  set(YAMLDNS_SBINDIR \${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/yamldns.service.in ${yamldns_unit} @ONLY)")
# A package build names the system's unit directory (pkg-config --variable=systemdsystemunitdir
# systemd); otherwise the unit goes under the prefix.
set(YAMLDNS_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd unit is installed")
install(FILES ${yamldns_unit} DESTINATION ${YAMLDNS_SYSTEMD_UNIT_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/examples/dns.yml DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
