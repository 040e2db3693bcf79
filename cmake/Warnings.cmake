# One place for the warning flags and sanitizers every project target uses.
add_library(plumox_warnings INTERFACE)
target_compile_options(plumox_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  $<$<BOOL:${PLUMOX_WERROR}>:-Werror>)

if(PLUMOX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(PLUMOX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PLUMOX_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PLUMOX_SANITIZE must be empty, address or thread")
endif()
