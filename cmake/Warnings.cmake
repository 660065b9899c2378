# Pedantic warnings everywhere; the test command turns them into errors.
add_library(tirvel_warnings INTERFACE)
target_compile_options(tirvel_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
if(TIRVEL_WARNINGS_AS_ERRORS)
  target_compile_options(tirvel_warnings INTERFACE -Werror)
endif()

if(TIRVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# GCC 12 with -O3 (the Release build) warns -Wrestrict inside libstdc++'s own std::string code, where
# operator+ is inlined into basic_string::_M_replace: "accessing 9223372036854775810 or more bytes ...
# may overlap". That is a known false positive of that release (GCC bug 105329), not a fault of the
# code, so that one warning is off for that one compiler; every other compiler and warning stays.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tirvel_warnings INTERFACE -Wno-restrict)
endif()
