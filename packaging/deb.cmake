# The Debian package build/package/tevra-gui_VERSION_ARCH.deb, made with every
# plain build like the application directory: the program on Debian's own Qt
# (dependencies found by dpkg-shlibdeps), its menu entry, icons, Swedish
# manual page and the documents Debian asks for. Included from
# packaging/CMakeLists.txt.

include(GNUInstallDirs)

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE TEVRA_DEB_ARCH
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(TEVRA_DEB_NAME ${TEVRA_EXECUTABLE_NAME}_${TEVRA_PACKAGE_VERSION}_${TEVRA_DEB_ARCH}.deb)
set(TEVRA_DEB ${TEVRA_PACKAGE_DIR}/${TEVRA_DEB_NAME})
set(deb_files ${CMAKE_CURRENT_BINARY_DIR}/deb)
set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${TEVRA_EXECUTABLE_NAME})

# Debian keeps the newest entry's version as the package's; a release without
# its entry would ship a changelog that names another version.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/changelog)
file(STRINGS changelog newest_entry LIMIT_COUNT 1)
if(NOT newest_entry MATCHES "^${TEVRA_EXECUTABLE_NAME} \\(${TEVRA_PACKAGE_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog: the newest entry must be ${TEVRA_PACKAGE_VERSION}: ${newest_entry}")
endif()

# A package of an earlier version would otherwise stay beside the new one.
file(GLOB stale_debs ${TEVRA_PACKAGE_DIR}/${TEVRA_EXECUTABLE_NAME}_*.deb)
list(REMOVE_ITEM stale_debs ${TEVRA_DEB})
if(stale_debs)
    file(REMOVE ${stale_debs})
endif()

# Debian's directories are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

# Debian wants its documents compressed with gzip -9 and without a time stamp.
function(tevra_deb_gzip source output)
    get_filename_component(plain ${output} NAME_WLE)
    add_custom_command(OUTPUT ${deb_files}/${output}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${deb_files}/${plain}
        COMMAND gzip -9nf ${deb_files}/${plain}
        DEPENDS ${source}
        VERBATIM)
endfunction()

configure_file(tevra-gui.1.in ${CMAKE_CURRENT_BINARY_DIR}/tevra-gui.1 @ONLY)
tevra_deb_gzip(${CMAKE_CURRENT_BINARY_DIR}/tevra-gui.1 tevra-gui.1.gz)
tevra_deb_gzip(${CMAKE_CURRENT_SOURCE_DIR}/changelog changelog.Debian.gz)
set(generated ${deb_files}/tevra-gui.1.gz ${deb_files}/changelog.Debian.gz)

foreach(size 16 22 24 32 48 64 128 256)
    set(icon ${deb_files}/icons/${size}x${size}/${TEVRA_EXECUTABLE_NAME}.png)
    add_custom_command(OUTPUT ${icon}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${deb_files}/icons/${size}x${size}
        COMMAND tevra-icon-export ${size} ${icon}
        DEPENDS tevra-icon-export
        VERBATIM)
    list(APPEND generated ${icon})
    install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

install(TARGETS ${TEVRA_EXECUTABLE_NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tevra-gui.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
install(FILES ${deb_files}/tevra-gui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/sv/man1)
install(FILES ${deb_files}/changelog.Debian.gz copyright DESTINATION ${doc_dir})
install(FILES lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
    RENAME ${TEVRA_EXECUTABLE_NAME})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${TEVRA_EXECUTABLE_NAME})
set(CPACK_PACKAGE_VERSION ${TEVRA_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TEVRA_PACKAGE_RELEASE})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TEVRA_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME ${TEVRA_DEB_NAME})
set(CPACK_PACKAGE_CONTACT ${TEVRA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Swedish desktop client for a network-monitoring server")
set(CPACK_PACKAGE_DESCRIPTION [[
Tevra GUI signs in to a Tevra server's HTTP/JSON API, keeps its session
between runs and shows everything the server monitors: a tree of groups,
hosts, checks and switch ports, refreshed in the background and filtered by a
search text, the alarm log, and a tray icon coloured after the worst open
alarm, which blinks and notifies. Its user interface is in Swedish.]])
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so no library names them: the toolkit's Swedish texts,
# and the font for the symbols that the flags' own glyphs do not cover.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/cpack)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackConfig.cmake)
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/CPackSourceConfig.cmake)
include(CPack)

add_custom_command(OUTPUT ${TEVRA_DEB}
    COMMAND ${CMAKE_CPACK_COMMAND} --config ${CPACK_OUTPUT_CONFIG_FILE}
    COMMAND ${CMAKE_COMMAND} -E copy ${CPACK_PACKAGE_DIRECTORY}/${TEVRA_DEB_NAME} ${TEVRA_DEB}
    DEPENDS ${TEVRA_EXECUTABLE_NAME} ${generated} ${CMAKE_CURRENT_BINARY_DIR}/tevra-gui.desktop
            ${CPACK_OUTPUT_CONFIG_FILE} copyright lintian-overrides
    COMMENT "Making the Debian package ${TEVRA_DEB}"
    VERBATIM)
add_custom_target(tevra-deb ALL DEPENDS ${TEVRA_DEB})

if(TARGET tst_debpackage)
    add_dependencies(tst_debpackage tevra-deb)
    target_compile_definitions(tst_debpackage PRIVATE TEVRA_DEB="${TEVRA_DEB}")
endif()
