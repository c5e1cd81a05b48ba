#pragma once

#include <libsecret/secret.h>

namespace quorvan::testing {

// The login keyring's store-key item as the daemon files it: the tests clear a key they
// added with it.
inline const SecretSchema* storeKeySchema() {
  static const SecretSchema s = {"dev.quorvan.StoreKey",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

}  // namespace quorvan::testing
