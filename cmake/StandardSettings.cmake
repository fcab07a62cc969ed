# Settings for our own targets only: link vantrix_settings into every
# target we build; third-party code keeps its own flags.
add_library(vantrix_settings INTERFACE)
target_compile_options(vantrix_settings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor)
target_compile_definitions(vantrix_settings INTERFACE
  OPENSSL_NO_DEPRECATED OPENSSL_API_COMPAT=30000
  $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)

# Sanitizers apply to the whole build so that every object agrees.
if(VANTRIX_SANITIZER STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VANTRIX_SANITIZER STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT VANTRIX_SANITIZER STREQUAL "")
  message(FATAL_ERROR "VANTRIX_SANITIZER must be empty, 'address' or 'thread'")
endif()

# vantrix_test(NAME SOURCES... LIBS... LABELS label): one GoogleTest
# executable whose cases ctest lists one by one.
# "tsan_tests" builds just the suites labelled tsan, for the thread
# sanitizer run.
add_custom_target(tsan_tests)

function(vantrix_test name)
  cmake_parse_arguments(T "" "LABELS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vantrix_settings GTest::gtest GTest::gtest_main)
  # One label per executable: the discovered tests' properties lose a
  # list's separators on the way. "tsan" marks the threaded suites that CI
  # also runs under thread sanitizer.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}")
  if(T_LABELS STREQUAL "tsan")
    add_dependencies(tsan_tests ${name})
  endif()
endfunction()
