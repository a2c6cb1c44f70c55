# Headers, static libraries, a CMake package and pkg-config files, so that a
# program embeds the utility layer with `pkg-config --cflags --libs kvdu`.
file(GLOB VDX_PUBLIC_HEADERS
    ${PROJECT_SOURCE_DIR}/util/*.h ${PROJECT_SOURCE_DIR}/verifier/*.h
    ${PROJECT_SOURCE_DIR}/platform/rt/*.h ${PROJECT_SOURCE_DIR}/platform/nls/*.h
    ${PROJECT_SOURCE_DIR}/platform/crypto/*.h ${PROJECT_SOURCE_DIR}/platform/net/*.h
    ${PROJECT_SOURCE_DIR}/platform/client/*.h ${PROJECT_SOURCE_DIR}/platform/win/*.h)
list(FILTER VDX_PUBLIC_HEADERS EXCLUDE REGEX ".*(_internal|rt_core|_fault)\\.h$")
install(FILES ${VDX_PUBLIC_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vdxmon)
install(TARGETS platform jrv kvdu EXPORT vdxTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vdxmon vdxpasswd vdxservice vdxsc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT vdxTargets NAMESPACE vdx:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vdx)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vdxConfig.cmake.in
    ${PROJECT_BINARY_DIR}/vdxConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vdx)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vdxConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vdxConfig.cmake ${PROJECT_BINARY_DIR}/vdxConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vdx)
foreach(pc kvdu jrv)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
# Message files of languages other than English, to be copied into a home's
# ldap/mesg folder.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/mesg/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vdxmon/mesg)
