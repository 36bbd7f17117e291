# The maker's web domain and the settings page's four addresses: build
# settings. The domain is written into the language table and the settings
# dialog's template (their @CALVORDA_WEB_DOMAIN@), which both programs embed
# from ${CMAKE_BINARY_DIR}/resources; the addresses reach the host's code.
set(CALVORDA_WEB_DOMAIN "www.vantorel.example" CACHE STRING "Web domain shown in the settings page's link")
set(CALVORDA_WEBSITE "https://${CALVORDA_WEB_DOMAIN}/" CACHE STRING "Web site opened by the link (English)")
set(CALVORDA_WEBSITE_DE "https://${CALVORDA_WEB_DOMAIN}/de/" CACHE STRING "Web site opened by the link (German)")
set(CALVORDA_WEBSITE_FR "https://${CALVORDA_WEB_DOMAIN}/fr/" CACHE STRING "Web site opened by the link (French)")
set(CALVORDA_WEBSITE_RU "https://${CALVORDA_WEB_DOMAIN}/ru/" CACHE STRING "Web site opened by the link (Russian)")

configure_file(${PROJECT_SOURCE_DIR}/resources/renderer/Languages.xml
               ${CMAKE_BINARY_DIR}/resources/Languages.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/host/SettingsDialog.txt
               ${CMAKE_BINARY_DIR}/resources/SettingsDialog.txt @ONLY)
