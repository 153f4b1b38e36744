# The install tree and the two packages, made and checked with the real Debian tools:
# desktop-file-validate, appstreamcli, cpack, dpkg-deb, lintian, gio and Xvfb.
if(TARGET tessary)
  add_test(NAME package_desktop_files
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/desktop_files.sh ${CMAKE_BINARY_DIR})
  add_test(NAME package_deb COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/deb.sh ${CMAKE_BINARY_DIR})
  add_test(NAME package_user_archive
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/user_archive.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_desktop_files package_deb package_user_archive PROPERTIES
    TIMEOUT 600 ENVIRONMENT "TESSARY_VERSION=${PROJECT_VERSION};TESSARY_APP_ID=${TESSARY_APP_ID}")
  # The archive's test starts the installed window under Xvfb.
  set_tests_properties(package_user_archive PROPERTIES PROCESSORS 2)
endif()
