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
