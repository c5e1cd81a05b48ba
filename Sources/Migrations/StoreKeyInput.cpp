#include "Migrations/StoreKeyInput.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "QuorvanFoundations/Text.h"
#include "QuorvanFoundations/Concat.h"

namespace quorvan::migrations {

namespace {
std::string refusalText(const StoreKeyInput::Refusal::Case& c) {
  if (const auto* u = std::get_if<StoreKeyInput::Refusal::Unreadable>(&c)) {
    return text::concat({"REFUSING: --key-from-stdin was given and fd 0 could not be READ — ", u->detail,
           ". This is NOT an\n"
           "empty key and not a missing one: something is on the other end of that descriptor and the\n"
           "read failed, so look at the pipe the caller handed over rather than at the key it meant to\n"
           "send. Nothing was opened."});
  }
  if (const auto* k = std::get_if<StoreKeyInput::Refusal::KeyringRefused>(&c)) {
    return text::concat({"REFUSING: --key-from-keyring was given and the login keyring could not give the store key — ",
           k->detail,
           ".\n"
           "Nothing here asks for the keyring's password: if it is locked, unlock it (log in to the desktop)\n"
           "and run again. Nothing was opened."});
  }
  if (std::holds_alternative<StoreKeyInput::Refusal::NoKeyInKeyring>(c)) {
    return text::concat({"REFUSING: --key-from-keyring was given and the login keyring holds no Quorvan store key\n"
           "(service \"", keyring::StoreKeyItem::service, "\", account \"", keyring::StoreKeyItem::account,
           "\"). A store made on this computer has its key there; without it the store\n"
           "cannot be opened, and no key was made. Nothing was opened."});
  }
  if (std::holds_alternative<StoreKeyInput::Refusal::NotPiped>(c)) {
    return "REFUSING: --key-from-stdin was given and standard input is a TERMINAL — nothing is piping a\n"
           "key in. This flag takes no value on purpose (a key in argv is a key in every `ps` listing on\n"
           "this computer); the key arrives on fd 0, from the process that spawned this one. If you are running\n"
           "this by hand against a keyed store, pipe it:  printf '%s' \"$key\" | quorvan-migrator …";
  }
  return "REFUSING: --key-from-stdin was given and fd 0 held nothing. An EMPTY key is not \"no key\" —\n"
         "SQLCipher would take it as a real passphrase and the store would refuse to open, which reads\n"
         "like a corrupt store rather than like a missing key. Nothing was opened.";
}
}  // namespace

StoreKeyInput::Refusal::Refusal(Case c) : Error(refusalText(c)), case_(std::move(c)) {}

std::string StoreKeyInput::fromStandardInput(int fd) {
  if (::isatty(fd)) throw Refusal(Refusal::NotPiped{});
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Refusal(Refusal::Unreadable{std::strerror(errno)});
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > maximumBytes)
      throw Refusal(Refusal::Unreadable{"more than " + std::to_string(maximumBytes) + " bytes arrived"});
  }
  std::string key = text::wellFormed(bytes);
  if (!key.empty() && key.back() == '\n') {
    key.pop_back();
    if (!key.empty() && key.back() == '\r') key.pop_back();
  }
  if (key.empty()) throw Refusal(Refusal::Empty{});
  return key;
}

std::string StoreKeyInput::fromKeyring(keyring::KeychainIO& keychain) {
  std::optional<std::string> passphrase;
  try {
    passphrase = keyring::StoreKeyItem::readPassphrase(keychain);
  } catch (const keyring::StoreKeyError& e) {
    // The error's text names a status or a byte count, never key bytes.
    throw Refusal(Refusal::KeyringRefused{e.what()});
  }
  if (!passphrase) throw Refusal(Refusal::NoKeyInKeyring{});
  return std::move(*passphrase);
}

}  // namespace quorvan::migrations
