#include "Platforms/Linux/KeyringEraseLinux/StoreKeyEraser.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "Platforms/Linux/KeyringLinux/StoreKeySchema.h"
#include "QuorvanKeyring/StoreKeyItem.h"

namespace quorvan::keyring::linux_live {

std::optional<std::string> eraseStoreKeyItems() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return "no session bus reaches the login keyring";
  void* lib = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) return "the Secret Service library (libsecret) could not be opened";
  using Clear = gboolean (*)(const SecretSchema*, GHashTable*, GCancellable*, GError**);
  using Lookup = gchar* (*)(const SecretSchema*, GHashTable*, GCancellable*, GError**);
  using NewTable = GHashTable* (*)(GHashFunc, GEqualFunc);
  using Insert = gboolean (*)(GHashTable*, gpointer, gpointer);
  using Unref = void (*)(GHashTable*);
  using ErrorFree = void (*)(GError*);
  using Free = void (*)(gpointer);
  const auto clear = reinterpret_cast<Clear>(::dlsym(lib, "secret_password_clearv_sync"));
  const auto lookup = reinterpret_cast<Lookup>(::dlsym(lib, "secret_password_lookupv_sync"));
  const auto newTable = reinterpret_cast<NewTable>(::dlsym(lib, "g_hash_table_new"));
  const auto insert = reinterpret_cast<Insert>(::dlsym(lib, "g_hash_table_insert"));
  const auto unref = reinterpret_cast<Unref>(::dlsym(lib, "g_hash_table_unref"));
  const auto errorFree = reinterpret_cast<ErrorFree>(::dlsym(lib, "g_error_free"));
  const auto strHash = reinterpret_cast<GHashFunc>(::dlsym(lib, "g_str_hash"));
  const auto strEqual = reinterpret_cast<GEqualFunc>(::dlsym(lib, "g_str_equal"));
  const auto freeText = reinterpret_cast<Free>(::dlsym(lib, "g_free"));
  if (!clear || !lookup || !newTable || !insert || !unref || !errorFree || !strHash || !strEqual || !freeText) {
    ::dlclose(lib);
    return "the Secret Service library (libsecret) lacks what is needed to remove an item";
  }
  static std::string serviceKey = "service";
  static std::string serviceValue = StoreKeyItem::service;
  GHashTable* attributes = newTable(strHash, strEqual);
  insert(attributes, serviceKey.data(), serviceValue.data());
  std::optional<std::string> out;
  GError* error = nullptr;
  clear(storeKeySchema(), attributes, nullptr, &error);
  if (error != nullptr) {
    out = std::string("the login keyring refused: ") + (error->message ? error->message : "no reason given");
    errorFree(error);
    error = nullptr;
  } else if (gchar* left = lookup(storeKeySchema(), attributes, nullptr, &error); left != nullptr) {
    freeText(left);
    out = "an item is still there (the login keyring may be locked: unlock it and remove it again)";
  } else if (error != nullptr) {
    errorFree(error);
  }
  unref(attributes);
  // libsecret keeps a connection to the service and a GLib type system once opened: it
  // stays loaded for the rest of this short-lived task.
  return out;
}

}  // namespace quorvan::keyring::linux_live
