# Debian packages, one per install component: the shared libraries
# (libvdxmon9, named after the SONAME major), everything a program needs to
# build against them (libvdxmon-dev) and the programs with their message
# files (vdxmon). `cpack -G DEB` in a build folder makes all three; a build
# configured with CMAKE_INSTALL_PREFIX=/usr puts the libraries in the
# multiarch folder, as Debian does.
set(CPACK_PACKAGE_NAME vdxmon)
set(CPACK_PACKAGE_VENDOR "vdxmon developers")
set(CPACK_PACKAGE_CONTACT "vdxmon developers <vdxmon@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Directory utility layer, password verifiers and the Guardian controller")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvdxmon${VDX_SOVERSION})
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "vdxmon utility layer and password verifiers (shared libraries)")
# dpkg-shlibdeps finds what the libraries and programs need (ICU, Nettle,
# the C++ run-time); libkvdu's need of libjrv is met inside the package.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvdxmon-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "vdxmon utility layer and password verifiers (headers, static libraries, pkg-config and CMake files)")
# The headers and the linker names point at the shared libraries of the same
# version; linking the static libraries, pkg-config and the CMake package
# need ICU's and Nettle's own development files.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libicu-dev, nettle-dev, pkgconf | pkg-config")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME vdxmon)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "vdxmon Guardian controller, vdxpasswd, vdxservice, vdxsc and message files")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SHLIBDEPS ON)

include(CPack)
