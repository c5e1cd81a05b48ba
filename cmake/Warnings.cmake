# Warning flags for our own code (never for third-party sources). Clang has no
# -Wshadow=local (the fuzz build) and would warn about the flag in every file.
add_library(quorvan_warnings INTERFACE)
target_compile_options(quorvan_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Woverloaded-virtual -Wnon-virtual-dtor)
if(QUORVAN_WERROR)
  target_compile_options(quorvan_warnings INTERFACE -Werror)
endif()
# In a batch build each source is included into the batch file, so GCC takes the types a
# source keeps in its unnamed namespace for a header's, and warns that a type "uses the
# anonymous namespace" where nothing is shared between files.
if(QUORVAN_UNITY)
  target_compile_options(quorvan_warnings INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()
