# Headers, static and shared libraries, a CMake package and pkg-config
# files, so that a program embeds the utility layer with
# `pkg-config --cflags --libs kvdu` or `find_package(vdx)`. The components
# are the Debian packages' contents (cmake/package.cmake).
install(TARGETS kvdu_shared jrv_shared EXPORT vdxTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
# The static libraries installed are the one-object archives with the API
# alone global (vdx_installed_archive); the platform archive stays in the
# build tree.
install(TARGETS jrv_installed kvdu_installed vdx_headers EXPORT vdxTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vdxmon COMPONENT development
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vdxmon vdxpasswd vdxservice vdxsc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tools)
install(EXPORT vdxTargets NAMESPACE vdx:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vdx
    COMPONENT development)
include(CMakePackageConfigHelpers)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vdxConfig.cmake.in
    ${PROJECT_BINARY_DIR}/vdxConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vdx)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vdxConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vdxConfig.cmake ${PROJECT_BINARY_DIR}/vdxConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vdx COMPONENT development)
# The .pc files find the prefix from their own folder, so that the installed
# tree can be moved (or unpacked into a scratch root); the way up depends on
# the library folder (lib, lib64, lib/x86_64-linux-gnu).
file(RELATIVE_PATH VDX_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" VDX_PC_TO_PREFIX "${VDX_PC_TO_PREFIX}")
set(VDX_PC_PREFIX "\${pcfiledir}/${VDX_PC_TO_PREFIX}")
foreach(pc kvdu jrv)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
endforeach()
# Message files of languages other than English, to be copied into a home's
# ldap/mesg folder.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/data/mesg/ DESTINATION ${CMAKE_INSTALL_DATADIR}/vdxmon/mesg
    COMPONENT tools)
