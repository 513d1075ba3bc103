# Install rules and the Debian package of yamldns.
#
#   cmake --install build/release --prefix /usr/local      # binary, unit, man page, example
#   cpack --config build/release/CPackConfig.cmake -G DEB  # yamldns_<version>_<arch>.deb
#
# The package also carries /etc/yamldns/dns.yml as a conffile. That absolute path belongs to the
# package alone: it sits in the component "conffile", which a plain install leaves out.

set(yamldns_packaging_dir ${CMAKE_CURRENT_LIST_DIR})
set(yamldns_example ${PROJECT_SOURCE_DIR}/examples/dns.yml)

if(TARGET yamldns)
  install(TARGETS yamldns RUNTIME DESTINATION bin)
endif()

# Debian wants man pages compressed; -n keeps the archive free of a time stamp.
find_program(YAMLDNS_GZIP gzip REQUIRED)
set(yamldns_manpage ${PROJECT_BINARY_DIR}/packaging/yamldns.8.gz)
add_custom_command(
  OUTPUT ${yamldns_manpage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND ${YAMLDNS_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/yamldns.8 > ${yamldns_manpage}
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/yamldns.8
  COMMENT "Compressing the yamldns(8) man page"
  VERBATIM)
add_custom_target(yamldns_manpage ALL DEPENDS ${yamldns_manpage})
install(FILES ${yamldns_manpage} DESTINATION share/man/man8)

install(FILES ${yamldns_packaging_dir}/yamldns.service DESTINATION lib/systemd/system)

if(EXISTS ${yamldns_example})
  install(FILES ${yamldns_example} DESTINATION share/doc/yamldns)
  install(FILES ${yamldns_example} DESTINATION /etc/yamldns
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          COMPONENT conffile EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME yamldns)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "yamldns developers")
set(CPACK_PACKAGE_CONTACT "yamldns developers <dev@yamldns.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small DNS daemon that answers from a YAML file")
set(CPACK_PACKAGE_DESCRIPTION
    "yamldns reads dns.yml from its working directory and answers every DNS query with one\n"
    "authoritative record: an A record from the file's table of names, or looked up through an\n"
    "upstream resolver, or an NS record. It prints one console line per answer and serves a\n"
    "fixed greeting page on TCP port 80.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_STRIP_FILES ON)

# DESTDIR staging lets the absolute /etc path land inside the package; the second project entry
# adds the conffile component to everything a plain install holds.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};yamldns;ALL;/"
    "${PROJECT_BINARY_DIR};yamldns;conffile;/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "yamldns developers <dev@yamldns.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${yamldns_packaging_dir}/debian/postinst
    ${yamldns_packaging_dir}/debian/prerm
    ${yamldns_packaging_dir}/debian/postrm)
if(EXISTS ${yamldns_example})
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${yamldns_packaging_dir}/debian/conffiles)
endif()

include(CPack)
