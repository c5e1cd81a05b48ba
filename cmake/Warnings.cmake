# Warning flags for our own code (never for third-party sources).
add_library(quorvan_warnings INTERFACE)
target_compile_options(quorvan_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  -Wshadow=local -Woverloaded-virtual -Wnon-virtual-dtor)
if(QUORVAN_WERROR)
  target_compile_options(quorvan_warnings INTERFACE -Werror)
endif()
