# Libraries come from Debian 12 packages (scripts/packages.txt).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED COMPONENTS json url filesystem)
find_package(fmt REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(TOMLPP REQUIRED IMPORTED_TARGET tomlplusplus)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(LIBSSH IMPORTED_TARGET libssh)
pkg_check_modules(CURL IMPORTED_TARGET libcurl)
pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(OPENSSL IMPORTED_TARGET libcrypto)
pkg_check_modules(ARGON2 IMPORTED_TARGET libargon2)
pkg_check_modules(PNG IMPORTED_TARGET libpng)
if(CORVELLA_DESKTOP)
  pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  pkg_check_modules(APPINDICATOR IMPORTED_TARGET ayatana-appindicator3-0.1)
  pkg_check_modules(KEYBINDER IMPORTED_TARGET keybinder-3.0)
  pkg_check_modules(LIBNOTIFY IMPORTED_TARGET libnotify)
endif()

# Boost.Asio is compiled once, in src/common/asio_impl.cpp, instead of in
# every translation unit that includes it.
add_compile_definitions(
  BOOST_ASIO_SEPARATE_COMPILATION
  BOOST_ASIO_NO_DEPRECATED)

find_package(GTest)
find_package(benchmark)
find_program(NODE_EXECUTABLE node REQUIRED)
