# Outside libraries. Each C library is wrapped by exactly one folder, which links it PRIVATE.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
find_package(ZLIB REQUIRED)
