# Third-party libraries, all from Debian 12 packages (see scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(ZLIB REQUIRED)
find_package(GTest REQUIRED)
pkg_check_modules(GSL REQUIRED IMPORTED_TARGET gsl)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
# The PDF report's outline, which Qt's PDF writer cannot write.
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
# Its headers without the deprecated PointerHolder (they warn otherwise).
set_property(TARGET PkgConfig::QPDF APPEND PROPERTY
  INTERFACE_COMPILE_DEFINITIONS POINTERHOLDER_TRANSITION=4)
find_path(JSMN_INCLUDE_DIR jsmn.h REQUIRED)
# Boost.Beast parses the plot program's HTTP requests (header-only).
find_package(Boost 1.74 REQUIRED)

# Qt before QCustomPlot: its config file expects the Qt targets to exist.
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Network Xml PrintSupport Test)
find_package(QCustomPlot REQUIRED CONFIG)

if(VELK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
