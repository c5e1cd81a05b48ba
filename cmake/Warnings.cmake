# Warning flags for our own code (never for third-party sources). Clang has no
# -Wshadow=local (the fuzz build) and would warn about the flag in every file.
add_library(quorvan_warnings INTERFACE)
target_compile_options(quorvan_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Woverloaded-virtual -Wnon-virtual-dtor)
if(QUORVAN_WERROR)
  target_compile_options(quorvan_warnings INTERFACE -Werror)
endif()
