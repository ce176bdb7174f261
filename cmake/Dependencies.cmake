# Outside libraries. Each C library is wrapped by exactly one folder, which links it PRIVATE.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(fmt REQUIRED)
# Asio and Beast are header-only: no Boost component is needed.
find_package(Boost REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# The web-view window (GTK 3 + WebKitGTK 4.1), wrapped by src/platform/window.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
find_package(CURL REQUIRED)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET vips)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
find_package(ZLIB REQUIRED)
# XML (device descriptions, SOAP, web service answers) and ZIP archives (backups).
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Console music rendered in-process where zxtune123 is missing (src/platform/game_music).
pkg_check_modules(GME REQUIRED IMPORTED_TARGET libgme)
