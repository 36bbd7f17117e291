# The host, "Calvorda 3D Screensaver.scr", in the build folder's root with
# its embedded resources. It links the libraries of the folders it carries.
add_executable(CalvordaHost ${PROJECT_SOURCE_DIR}/host/WinMain.cpp)
set_target_properties(CalvordaHost PROPERTIES
  OUTPUT_NAME "Calvorda 3D Screensaver"
  SUFFIX ".scr"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(CalvordaHost PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(CalvordaHost PRIVATE platform_winmain)
calvorda_link_folders(CalvordaHost src/Utils services src/Graphics src/Scene host)
calvorda_resources(CalvordaHost ${PROJECT_SOURCE_DIR}/resources/host/resources.list)
