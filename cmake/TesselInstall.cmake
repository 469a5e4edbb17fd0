# Installs libtessel, its headers and a package config, so that a game project can
#   find_package(Tessel REQUIRED)
#   target_link_libraries(game PRIVATE Tessel::tessel)
include(CMakePackageConfigHelpers)

install(TARGETS tessel EXPORT TesselTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessel)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tessel
        FILES_MATCHING PATTERN "*.h")
install(TARGETS tessel-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT TesselTargets NAMESPACE Tessel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessel)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TesselConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/TesselConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TesselConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TesselConfig.cmake ${PROJECT_BINARY_DIR}/TesselConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessel)
