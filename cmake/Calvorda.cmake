# One-line helpers for libraries, test suites, benchmarks and resource sets.

# Libraries from the bottom of the stack to the top. A library links and
# includes only libraries of its own layer or below (test LibraryLayers);
# libraries of one layer are separated by commas. Every library made by
# calvorda_library or calvorda_face has a place here; the libraries of the
# data tools come last.
set(CALVORDA_LAYERS
  platform Utils services ScenePackSchema Graphics Scene audio D3DApplication
  scripting "Cameras,Water,Particles" Traffic Town HostExtras Host "PackWriter")

# The platform's API headers and the standard headers nearly every file
# parses: each library compiles them once (the test suites share their own).
set(CALVORDA_PRECOMPILED_HEADERS
  <windows.h> <d3d9.h> <d3dx9.h> <string> <vector> <map> <memory> <functional>)

# OFF compiles every library file alone (to find which file of a unit fails).
option(CALVORDA_UNITY_LIBRARIES "Compile each library's files in units of eight" ON)

# calvorda_unity(<target>)
# Compiles the target's files a few at a time as one unit (CALVORDA_UNITY_LIBRARIES);
# a file that cannot share a unit says so with SKIP_UNITY_BUILD_INCLUSION.
function(calvorda_unity name)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${CALVORDA_UNITY_LIBRARIES} UNITY_BUILD_BATCH_SIZE 8)
  # A type in a file's unnamed namespace is that file's own in a unit too.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()

# calvorda_library(<name> [DIR <folder>] [DEPS <targets>...] [FACE <headers>...]
#                  [ENGINE <headers>...])
# A static library of every .cpp in <folder> (default: the current folder;
# subfolders are libraries of their own). A program's WinMain.cpp is left
# to the program.
# FACE names the headers of <folder> that other libraries use: only they are
# public, through forwarding headers in the build folder's faces/<name>; the
# rest of the folder is the library's own (and its tests'). ENGINE names the
# headers of include/Engine the library owns; a library with such headers
# makes include/ public.
function(calvorda_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;FACE;ENGINE" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp ${ARG_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/WinMain\\.cpp$")
  if(NOT sources)
    return()  # a library appears with its first code
  endif()
  add_library(${name} STATIC ${sources})
  calvorda_face(${name} DIR ${ARG_DIR} FACE ${ARG_FACE} ENGINE ${ARG_ENGINE})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# calvorda_face(<target> DIR <folder> [FACE <headers>...] [ENGINE <headers>...]
#               [SHARED_FOLDER])
# The public face of a library target made without calvorda_library (see
# there), and its entry in the layer test. SHARED_FOLDER: the folder's other
# files belong to another library (only the face is this one's).
function(calvorda_face name)
  cmake_parse_arguments(ARG "SHARED_FOLDER" "DIR" "FACE;ENGINE" ${ARGN})
  set(face_dir ${CMAKE_BINARY_DIR}/faces/${name})
  set(face "")
  foreach(header IN LISTS ARG_FACE)
    if(NOT EXISTS ${ARG_DIR}/${header})
      message(FATAL_ERROR "${name}: face header ${header} is not in ${ARG_DIR}")
    endif()
    file(CONFIGURE OUTPUT ${face_dir}/${header}
      CONTENT "// Public header of ${name}.\n#include \"${ARG_DIR}/${header}\"\n" @ONLY)
    list(APPEND face ${ARG_DIR}/${header})
  endforeach()
  foreach(header IN LISTS ARG_ENGINE)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/include/Engine/${header})
      message(FATAL_ERROR "${name}: ${header} is not in include/Engine")
    endif()
    list(APPEND face ${PROJECT_SOURCE_DIR}/include/Engine/${header})
  endforeach()
  if(NOT ARG_SHARED_FOLDER)
    target_include_directories(${name} PRIVATE ${ARG_DIR})
    target_precompile_headers(${name} PRIVATE ${CALVORDA_PRECOMPILED_HEADERS})
    calvorda_unity(${name})
  endif()
  # A class with virtual functions has a virtual or protected destructor (the
  # platform's COM interfaces are system headers here).
  target_compile_options(${name} PRIVATE -Wnon-virtual-dtor)
  if(ARG_FACE)
    target_include_directories(${name} PUBLIC ${face_dir})
  endif()
  if(ARG_ENGINE)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include)
  endif()
  if(ARG_SHARED_FOLDER)
    set_target_properties(${name} PROPERTIES CALVORDA_FACE "${face}")
  else()
    set_target_properties(${name} PROPERTIES CALVORDA_FOLDER ${ARG_DIR} CALVORDA_FACE "${face}")
  endif()
  set_property(GLOBAL APPEND PROPERTY CALVORDA_LIBRARIES ${name})
endfunction()

# The folders of the libraries <target> links, directly or through others:
# a test sees the whole of the libraries under test.
function(_calvorda_private_folders target out)
  set(folders "")
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(folder ${current} CALVORDA_FOLDER)
    if(folder)
      list(APPEND folders ${folder})
    endif()
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    if(links)
      list(APPEND pending ${links})
    endif()
  endwhile()
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

# calvorda_check_layers()
# Writes the libraries' layers, folders, links and faces for the layer test,
# and adds the test. Called once, after every library is defined.
function(calvorda_check_layers)
  get_property(libraries GLOBAL PROPERTY CALVORDA_LIBRARIES)
  set(content "")
  foreach(name IN LISTS libraries)
    set(layer "")
    set(index 0)
    foreach(entry IN LISTS CALVORDA_LAYERS)
      string(REPLACE "," ";" members "${entry}")
      if(name IN_LIST members)
        set(layer ${index})
      endif()
      math(EXPR index "${index} + 1")
    endforeach()
    get_target_property(folder ${name} CALVORDA_FOLDER)
    get_target_property(face ${name} CALVORDA_FACE)
    if(NOT folder)
      set(folder "")
    endif()
    if(NOT face)
      set(face "")
    endif()
    string(REPLACE ";" "," face "${face}")
    string(APPEND content
      "${name}|${layer}|${folder}|$<JOIN:$<TARGET_PROPERTY:${name},LINK_LIBRARIES>,$<COMMA>>|${face}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/library-layers.txt CONTENT "${content}")
  add_test(NAME LibraryLayers
    COMMAND ${CMAKE_COMMAND} -DLAYERS_FILE=${CMAKE_BINARY_DIR}/library-layers.txt
            -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake)
endfunction()

# The fastest linker the toolchain offers, for the test programs (each links
# the engine statically; the default linker takes about four times as long).
include(CheckLinkerFlag)
foreach(linker lld gold)
  check_linker_flag(CXX -fuse-ld=${linker} CALVORDA_HAS_LINKER_${linker})
  if(CALVORDA_HAS_LINKER_${linker})
    set(CALVORDA_TEST_LINKER ${linker})
    break()
  endif()
endforeach()

# OFF compiles every test file alone (to find which file of a unit fails).
option(CALVORDA_UNITY_TESTS "Compile each test suite's files in units of eight" ON)

# calvorda_test(<name> SOURCES <files>... DEPS <targets>... [RESOURCES <list>])
# A GoogleTest executable with the shared test main (fresh machine root per
# process); its tests are discovered by ctest.
# SERIAL runs the suite's tests alone (real processes with timing rules);
# TIMEOUT gives each test of a long suite its own limit in seconds, in place
# of the one ctest is called with.
function(calvorda_test name)
  cmake_parse_arguments(ARG "SERIAL" "RESOURCES;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} calvorda_test_main GTest::gtest GTest::gmock)
  _calvorda_private_folders("${ARG_DEPS}" folders)
  target_include_directories(${name} PRIVATE ${folders})
  target_precompile_headers(${name} REUSE_FROM calvorda_test_main)
  # A suite's files are compiled a few at a time as one unit; a file that
  # cannot share a unit says so with SKIP_UNITY_BUILD_INCLUSION.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${CALVORDA_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE 8)
  # A fixture in a file's unnamed namespace is that file's own in a unit too.
  target_compile_options(${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  # Test programs link with lld or gold where the toolchain has one.
  if(CALVORDA_TEST_LINKER)
    target_link_options(${name} PRIVATE -fuse-ld=${CALVORDA_TEST_LINKER})
  endif()
  if(ARG_RESOURCES)
    calvorda_resources(${name} ${ARG_RESOURCES})
  endif()
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  set(timeout "")
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=UTC" RUN_SERIAL ${serial} ${timeout})
endfunction()

# calvorda_bench(<name> SOURCES <files>... DEPS <targets>...)
function(calvorda_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark_main)
endfunction()

set(_CALVORDA_RT_CURSOR 1)
set(_CALVORDA_RT_BITMAP 2)
set(_CALVORDA_RT_ICON 3)
set(_CALVORDA_RT_MENU 4)
set(_CALVORDA_RT_DIALOG 5)
set(_CALVORDA_RT_STRING 6)
set(_CALVORDA_RT_FONT 8)
set(_CALVORDA_RT_RCDATA 10)
set(_CALVORDA_RT_GROUP_CURSOR 12)
set(_CALVORDA_RT_GROUP_ICON 14)
set(_CALVORDA_RT_VERSION 16)
set(_CALVORDA_RT_MANIFEST 24)

# calvorda_resources(<target> <list file>)
# Embeds the resources named in <list file> into <target>. Each line of the
# list is "<type> <name> <file>": type RT_RCDATA, RT_ICON, ... or a quoted
# string type; name a string (stored upper-case) or an integer id; file
# relative to the list's folder, or ${CMAKE_BINARY_DIR}/... for generated
# files. Lines starting with # are comments.
function(calvorda_resources target list)
  get_filename_component(list ${list} ABSOLUTE)
  get_filename_component(list_dir ${list} DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} lines)
  set(asm "")
  set(table "")
  set(deps "")
  set(index 0)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^(\"[^\"]+\"|[^ \t]+)[ \t]+(\"[^\"]+\"|[^ \t]+)[ \t]+(.+)$")
      message(FATAL_ERROR "${list}: bad resource line: ${line}")
    endif()
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(file ${CMAKE_MATCH_3})
    string(REPLACE "\${CMAKE_BINARY_DIR}" "${CMAKE_BINARY_DIR}" file "${file}")
    if(NOT IS_ABSOLUTE ${file})
      set(file ${list_dir}/${file})
    endif()
    list(APPEND deps ${file})
    # Type: a named RT_ constant, a number, or a quoted string type.
    if(type MATCHES "^\"(.*)\"$")
      string(TOUPPER "${CMAKE_MATCH_1}" tname)
      set(tfield "0, \"${tname}\"")
    elseif(type MATCHES "^[0-9]+$")
      set(tfield "${type}, nullptr")
    elseif(DEFINED _CALVORDA_${type})
      set(tfield "${_CALVORDA_${type}}, nullptr")
    else()
      message(FATAL_ERROR "${list}: unknown resource type ${type}")
    endif()
    if(name MATCHES "^\"(.*)\"$")
      set(name ${CMAKE_MATCH_1})
    endif()
    if(name MATCHES "^[0-9]+$")
      set(nfield "${name}, nullptr")
    else()
      string(TOUPPER "${name}" uname)
      set(nfield "0, \"${uname}\"")
    endif()
    string(APPEND asm ".section .rodata.calvorda_res,\"a\"\n.balign 16\n.global calvorda_res_${index}\ncalvorda_res_${index}:\n.incbin \"${file}\"\n.global calvorda_res_${index}_end\ncalvorda_res_${index}_end:\n.byte 0\n")
    string(APPEND table "  { ${tfield}, ${nfield}, calvorda_res_${index}, calvorda_res_${index}_end },\n")
    string(APPEND decls "extern \"C\" const unsigned char calvorda_res_${index}[], calvorda_res_${index}_end[];\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND asm ".section .note.GNU-stack,\"\",@progbits\n")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  file(GENERATE OUTPUT ${out}.S CONTENT "${asm}")
  file(GENERATE OUTPUT ${out}.cpp CONTENT
"// Generated from ${list}.
#include <windows.h>
#include <platform/resources.h>
${decls}
extern \"C\" const PlatformResourceEntry calvorda_resource_table[] = {
${table}  { 0, nullptr, 0, nullptr, nullptr, nullptr }
};
")
  set_source_files_properties(${out}.S PROPERTIES OBJECT_DEPENDS "${deps};${list}")
  target_sources(${target} PRIVATE ${out}.S ${out}.cpp)
  # Files of a generated folder wait for the target that writes them.
  get_property(generated GLOBAL PROPERTY CALVORDA_GENERATED_FOLDERS)
  foreach(entry IN LISTS generated)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 folder)
    list(GET entry 1 maker)
    foreach(file IN LISTS deps)
      if(file MATCHES "^${folder}/")
        add_dependencies(${target} ${maker})
        break()
      endif()
    endforeach()
  endforeach()
endfunction()

# calvorda_generated_folder(<folder> <target>)
# Declares that <target> writes the files of <folder>: resource lists read
# later that name such files make their targets wait for it.
function(calvorda_generated_folder folder target)
  set_property(GLOBAL APPEND PROPERTY CALVORDA_GENERATED_FOLDERS "${folder}=${target}")
endfunction()

# calvorda_link_folders(<target> <folder>...)
# Links <target> with every static library defined in the given source
# folders and their subfolders, as far as they exist yet.
function(_calvorda_folder_libraries dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(candidate ${targets})
    get_target_property(type ${candidate} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${candidate})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _calvorda_folder_libraries(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A library marked CALVORDA_LINK_WHOLE is linked whole, so the program really
# carries all of it and a missing definition fails the program's link.
function(calvorda_link_folders target)
  foreach(folder ${ARGN})
    if(EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt)
      _calvorda_folder_libraries(${PROJECT_SOURCE_DIR}/${folder} libraries)
      foreach(library ${libraries})
        get_target_property(whole ${library} CALVORDA_LINK_WHOLE)
        if(whole)
          target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
        else()
          target_link_libraries(${target} PRIVATE ${library})
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()
