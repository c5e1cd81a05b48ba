# The BIP-39 English word list, fetched and verified by scripts/fetch-bip39, compiled
# into a generated source file: quorvan_bip39_source is that file's path.
set(QUORVAN_BIP39_WORDS "${CMAKE_BINARY_DIR}/_deps/bip39/english.txt" CACHE FILEPATH
    "The verified BIP-39 English word list (scripts/fetch-bip39)")
set(_bip39_pinned "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda")
set(_bip39_ok FALSE)
if(EXISTS "${QUORVAN_BIP39_WORDS}")
  file(SHA256 "${QUORVAN_BIP39_WORDS}" _bip39_hash)
  if(_bip39_hash STREQUAL _bip39_pinned)
    set(_bip39_ok TRUE)
  endif()
endif()
if(NOT _bip39_ok)
  message(STATUS "BIP-39 word list missing; fetching it into ${QUORVAN_BIP39_WORDS}")
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-bip39" "${QUORVAN_BIP39_WORDS}"
                  RESULT_VARIABLE _fetch_rc)
  if(NOT _fetch_rc EQUAL 0)
    message(FATAL_ERROR "Could not fetch the BIP-39 word list (run scripts/install-deps)")
  endif()
  file(SHA256 "${QUORVAN_BIP39_WORDS}" _bip39_hash)
  if(NOT _bip39_hash STREQUAL _bip39_pinned)
    message(FATAL_ERROR "The BIP-39 word list does not match its pinned hash")
  endif()
endif()
file(STRINGS "${QUORVAN_BIP39_WORDS}" _bip39_words)
list(LENGTH _bip39_words _bip39_count)
if(NOT _bip39_count EQUAL 2048)
  message(FATAL_ERROR "The BIP-39 word list holds ${_bip39_count} words, not 2048")
endif()
list(JOIN _bip39_words "\",\n  \"" _bip39_body)
set(quorvan_bip39_source "${CMAKE_BINARY_DIR}/generated/Bip39English.cpp")
file(CONFIGURE OUTPUT "${quorvan_bip39_source}" CONTENT
"// Generated at configure time from the verified BIP-39 English word list.
#include <array>
#include <string_view>
namespace quorvan::daemon::bip39 {
extern const std::array<std::string_view, 2048> english;
const std::array<std::string_view, 2048> english = {
  \"${_bip39_body}\"};
}  // namespace quorvan::daemon::bip39
" @ONLY)
