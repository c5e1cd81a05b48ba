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
# A debug build at -Og (the ci preset) runs GCC's flow analysis, which then guesses at
# values "maybe used uninitialized", with false alarms inside the standard library (GCC 12:
# std::stop_source's constructor inlined into a test). At -O0 GCC never raises that
# warning, so leaving it off keeps the -Og build as strict as the -O0 one was.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_FLAGS_DEBUG MATCHES "(^| )-Og( |$)")
  target_compile_options(quorvan_warnings INTERFACE $<$<CONFIG:Debug>:-Wno-maybe-uninitialized>)
endif()
