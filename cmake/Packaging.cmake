# The Debian package: `cpack -G DEB` in a build directory packs what
# `cmake --install` installs, under /usr. scripts/package builds it and
# checks it from a scratch root.
#
# The dependencies are the shared libraries that dpkg-shlibdeps finds the
# binary linked against (dpkg-dev), so they follow the build machine's
# libcurl and OpenSSL instead of a hand-kept list that drifts.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "vantrix")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "vantrix developers")
set(CPACK_PACKAGE_CONTACT "vantrix developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "register a host with Calderwyn and issue X.509 material for users")
set(CPACK_PACKAGE_DESCRIPTION
    "vantrix registers a Linux machine with a Calderwyn server and issues X.509
certificate material for local users: it makes an RSA key pair and a signing
request, has the server's certificate authority sign it, keeps a per-user
version in a state file, revokes the user's previous certificate, writes the
key, certificates and bundles into the user's crypto directory and hands them
to a site-provided keystore script.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "vantrix developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "admin")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# vantrix loads libcurl at run time, so dpkg-shlibdeps does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88)")
# The system's trusted roots verify the server unless SSL_CERT_FILE or
# SSL_CERT_DIR name a private CA, so they are recommended, not required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")

# `cpack --config CPackSourceConfig.cmake` must not pack build trees or git.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/[.]cache/")

include(CPack)
