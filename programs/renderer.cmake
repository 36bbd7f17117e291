# The renderer, "Calvorda 3D Screensaver.exe", in the build folder's root with
# its embedded resources. It links every subsystem library that exists.
add_executable(CalvordaRenderer ${PROJECT_SOURCE_DIR}/town/WinMain.cpp)
set_target_properties(CalvordaRenderer PROPERTIES
  OUTPUT_NAME "Calvorda 3D Screensaver"
  SUFFIX ".exe"
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_include_directories(CalvordaRenderer PRIVATE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(CalvordaRenderer PRIVATE platform_winmain)
foreach(library
    Utils Services Graphics Scene D3DApplication Town Cameras Traffic Particles Water Scripting Audio)
  if(TARGET ${library})
    target_link_libraries(CalvordaRenderer PRIVATE ${library})
  endif()
endforeach()
calvorda_resources(CalvordaRenderer ${PROJECT_SOURCE_DIR}/resources/renderer/resources.list)
