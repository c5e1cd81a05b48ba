# SQLCipher 4 compiled from the amalgamation that scripts/fetch-sqlcipher verified.
# Debian's sqlcipher package is SQLCipher 3 without FTS5, so it is never used.
# Runs scripts/<script> to fill <dir> when <file> is missing from it; configuring fails
# when it cannot.
function(quorvan_fetch_missing file script dir what)
  if(EXISTS "${file}")
    return()
  endif()
  message(STATUS "${what} missing; fetching it into ${dir}")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/${script}" "${dir}" RESULT_VARIABLE _fetch_rc)
  if(NOT _fetch_rc EQUAL 0)
    message(FATAL_ERROR "Could not fetch the ${what} (run scripts/install-deps)")
  endif()
endfunction()

set(_sqlcipher_c "${QUORVAN_SQLCIPHER_DIR}/sqlite3.c")
quorvan_fetch_missing("${_sqlcipher_c}" fetch-sqlcipher "${QUORVAN_SQLCIPHER_DIR}" "SQLCipher amalgamation")

# SQLite's recovery extension (sqlite3_recover over the sqlite_dbdata tables), which the
# amalgamation does not carry: a store whose pages are damaged has every readable row
# brought into a fresh store with it.
set(_recover_dir "${QUORVAN_SQLCIPHER_DIR}/../sqlite-recover")
quorvan_fetch_missing("${_recover_dir}/sqlite3recover.c" fetch-sqlite-recover "${_recover_dir}"
                      "SQLite recovery extension")

add_library(sqlcipher STATIC "${_sqlcipher_c}" "${_recover_dir}/dbdata.c" "${_recover_dir}/sqlite3recover.c")
target_include_directories(sqlcipher SYSTEM PUBLIC "${_recover_dir}")
target_include_directories(sqlcipher SYSTEM PUBLIC "${QUORVAN_SQLCIPHER_DIR}")
target_compile_definitions(sqlcipher
  PUBLIC  SQLITE_HAS_CODEC
  PRIVATE _GNU_SOURCE
          SQLCIPHER_CRYPTO_OPENSSL
          SQLITE_EXTRA_INIT=sqlcipher_extra_init
          SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
          SQLITE_TEMP_STORE=2
          SQLITE_THREADSAFE=1
          SQLITE_ENABLE_FTS5
          SQLITE_ENABLE_RTREE
          SQLITE_ENABLE_SNAPSHOT
          SQLITE_ENABLE_DBSTAT_VTAB
          SQLITE_ENABLE_DBPAGE_VTAB
          SQLITE_DEFAULT_FOREIGN_KEYS=0
          SQLITE_OMIT_LOAD_EXTENSION)
# Third-party code: optimise it even in debug builds and keep its warnings out of ours.
# The amalgamation uses uint64_t before including <stdint.h> on Linux.
target_compile_options(sqlcipher PRIVATE -O2 -w -include stdint.h)
set_source_files_properties("${_sqlcipher_c}" "${_recover_dir}/dbdata.c" "${_recover_dir}/sqlite3recover.c"
                            PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
target_link_libraries(sqlcipher PUBLIC ${QUORVAN_CRYPTO} Threads::Threads ${CMAKE_DL_LIBS} m)
