# Run by cpack once it has made the packages (CPACK_POST_BUILD_SCRIPTS).
# CPack gives a package with a shared library under /usr/lib a postinst and a
# postrm that call ldconfig. The library package carries the ldconfig trigger
# instead (debian/triggers), as Debian's packages do, which makes the calls
# redundant: the package is unpacked, the two scripts dropped and the package
# built again.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(NOT name MATCHES "^libpngmill[0-9]+_.*\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${package}"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
