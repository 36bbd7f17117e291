# Checked builds.
#
# CALVORDA_SANITIZE builds the whole tree with AddressSanitizer and
# UndefinedBehaviorSanitizer (gcc or clang); scripts/test-sanitize uses it.
# CALVORDA_SANITIZE_THREAD builds it with ThreadSanitizer instead, for the
# code that runs threads of its own (scripts/test-sanitize --thread).
# With clang, CALVORDA_FUZZ (on by default) also adds the coverage the fuzz
# targets of tests/fuzz need, and builds those targets.
option(CALVORDA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(CALVORDA_SANITIZE)
  set(_calvorda_sanitize -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${_calvorda_sanitize}>")
  add_link_options(-fsanitize=address,undefined)
endif()
option(CALVORDA_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(CALVORDA_SANITIZE_THREAD)
  if(CALVORDA_SANITIZE)
    message(FATAL_ERROR "CALVORDA_SANITIZE_THREAD and CALVORDA_SANITIZE cannot be combined")
  endif()
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=thread;-fno-omit-frame-pointer>")
  add_link_options(-fsanitize=thread)
endif()

if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  option(CALVORDA_FUZZ "Build the libFuzzer targets of tests/fuzz" ON)
else()
  set(CALVORDA_FUZZ OFF)
endif()
if(CALVORDA_FUZZ)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-fsanitize=fuzzer-no-link>")
endif()
