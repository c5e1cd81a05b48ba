# Build-time levers, each a cache option so that a preset (or a developer) picks it:
#
#   QUORVAN_DEBUG_INFO  full | lines | none   how much debug info -g gives. "lines" (-g1)
#                       keeps file:line in backtraces and sanitizer reports, and makes
#                       objects several times smaller and links faster; "full" is for a
#                       debugger session.
#   QUORVAN_LINKER      auto | mold | lld | default   auto takes mold, then lld, when the
#                       compiler accepts them.
#   QUORVAN_UNITY       compile each module and test executable in batches of sources
#                       (CMAKE_UNITY_BUILD): the headers and the templates they share are
#                       compiled once a batch instead of once a file, about a third of the
#                       compile time. On in the CI and sanitizer presets; off in dev, where
#                       a touched file would recompile its whole batch. A batch is one file
#                       to the compiler, so two sources of one target may not give file-local
#                       helpers the same name (the CI build says so when they do).
include(CheckLinkerFlag)

set(QUORVAN_DEBUG_INFO "full" CACHE STRING "Debug info: full (-g), lines (-g1) or none")
set_property(CACHE QUORVAN_DEBUG_INFO PROPERTY STRINGS full lines none)
set(QUORVAN_LINKER "auto" CACHE STRING "Linker: auto, mold, lld or default")
set_property(CACHE QUORVAN_LINKER PROPERTY STRINGS auto mold lld default)
option(QUORVAN_UNITY "Compile sources in batches (unity build)" OFF)
set(QUORVAN_UNITY_BATCH 8 CACHE STRING "Sources per unity batch")
set(QUORVAN_UNITY_TEST_BATCH 16 CACHE STRING "Sources per unity batch of a test executable")
# The ci preset batches twice as many (16 and 32): a larger batch reads the shared header
# and the templates its sources share fewer times, about a sixth less compile time for a
# module. These test executables keep file-local helpers of the same name in several
# sources, which a larger batch would put into one file; they keep batches of at most 16,
# the size they are known to compile at, until those helpers are renamed. (A module listed
# here would keep batches of at most 8.)
set(QUORVAN_UNITY_SMALL_BATCH MigrationsTests QuorvanDaemonTests)

if(NOT QUORVAN_DEBUG_INFO STREQUAL "full")
  if(QUORVAN_DEBUG_INFO STREQUAL "lines")
    set(_g "-g1")
  else()
    set(_g "-g0")
  endif()
  foreach(_lang C CXX)
    foreach(_cfg DEBUG RELWITHDEBINFO)
      string(REGEX REPLACE "(^| )-g[0-9]*( |$)" "\\1${_g}\\2" CMAKE_${_lang}_FLAGS_${_cfg} "${CMAKE_${_lang}_FLAGS_${_cfg}}")
    endforeach()
  endforeach()
endif()

set(_linkers)
if(QUORVAN_LINKER STREQUAL "auto")
  set(_linkers mold lld)
elseif(NOT QUORVAN_LINKER STREQUAL "default")
  set(_linkers ${QUORVAN_LINKER})
endif()
foreach(_ld ${_linkers})
  check_linker_flag(CXX "-fuse-ld=${_ld}" QUORVAN_HAS_LD_${_ld})
  if(QUORVAN_HAS_LD_${_ld})
    add_link_options("-fuse-ld=${_ld}")
    message(STATUS "Linking with ${_ld}")
    break()
  elseif(NOT QUORVAN_LINKER STREQUAL "auto")
    message(FATAL_ERROR "QUORVAN_LINKER=${QUORVAN_LINKER}, but the compiler cannot link with it")
  endif()
endforeach()

if(QUORVAN_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QUORVAN_UNITY_BATCH})
endif()

# Thin archives: a module's .a lists its objects instead of copying them, which halves
# what the build tree holds on disk. Nothing installs or ships these archives.
option(QUORVAN_THIN_ARCHIVES "Link modules as thin static archives" ON)
if(QUORVAN_THIN_ARCHIVES)
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${_lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()

# Compressed debug sections in the linked programs: the test executables each carry the
# modules' line tables and names, and compressed they take a fraction of the disk. Off by
# default (a debugger reads them either way, but linking takes a little longer).
option(QUORVAN_COMPRESS_DEBUG "Compress debug sections when linking" OFF)
if(QUORVAN_COMPRESS_DEBUG)
  add_link_options("-Wl,--compress-debug-sections=zlib")
endif()
