# The renderer, "Calvorda 3D Screensaver.exe", in the build folder's root with
# its embedded resources. It links the libraries of the subsystem folders it carries.
add_executable(CalvordaRenderer ${PROJECT_SOURCE_DIR}/town/WinMain.cpp ${PROJECT_SOURCE_DIR}/town/StartupRows.cpp)
set_target_properties(CalvordaRenderer PROPERTIES
  OUTPUT_NAME "Calvorda 3D Screensaver"
  SUFFIX ".exe"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(CalvordaRenderer PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(CalvordaRenderer PRIVATE platform_winmain)
calvorda_link_folders(CalvordaRenderer
  src/Utils services src/Graphics src/Scene src/D3DApplication audio scripting town)
calvorda_resources(CalvordaRenderer ${PROJECT_SOURCE_DIR}/resources/renderer/resources.list)
if(TARGET CalvordaFonts)
  add_dependencies(CalvordaRenderer CalvordaFonts)  # the generated fonts among the resources
endif()
add_dependencies(CalvordaRenderer CalvordaLogo)  # the generated logo among the resources
