#include "Platforms/Linux/GrantsLinux/LiveGrantReading.h"

#include <gio/gio.h>
#include <pulse/pulseaudio.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvan::grants::linux_live {
namespace {

GrantState readScreen() {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
  if (c == nullptr || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return GrantState::unknown;
  }
  GrantState state = GrantState::unknown;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
  if (it.rem) {
    auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, it.data->root, 0, 0, 1, 1, ~0u);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, &error);
    if (reply) state = GrantState::granted;
    std::free(reply);
    std::free(error);
  }
  xcb_disconnect(c);
  return state;
}

GDBusConnection* sessionBus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return nullptr;
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

// Toolkits expose their trees while either switch of the accessibility bus is on: the
// general one (IsEnabled, which follows GNOME's toolkit-accessibility key) or the screen
// reader's (ScreenReaderEnabled, which follows GNOME's screen-reader-enabled key and is
// what KDE's screen reader toggle sets). Turning the screen reader on turns the general
// switch on too, but turning the general one off afterwards leaves the screen reader's
// on, and applications still register their trees then: both are read, in one call.
GrantState readAccessibility() {
  GDBusConnection* bus = sessionBus();
  if (!bus) return GrantState::unknown;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                                "GetAll", g_variant_new("(s)", "org.a11y.Status"),
                                                G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
                                                nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return GrantState::unknown;
  GVariant* properties = g_variant_get_child_value(reply, 0);
  bool enabled = false;
  for (const char* name : {"IsEnabled", "ScreenReaderEnabled"}) {
    gboolean on = FALSE;
    if (g_variant_lookup(properties, name, "b", &on) && on) enabled = true;
  }
  g_variant_unref(properties);
  g_variant_unref(reply);
  return enabled ? GrantState::granted : GrantState::unknown;
}

struct PulseProbe {
  bool done = false;
  bool refused = false;
  bool connected = false;
  bool anyInput = false;
};

GrantState readMicrophone() {
  std::unique_ptr<pa_mainloop, decltype(&pa_mainloop_free)> loop(pa_mainloop_new(), pa_mainloop_free);
  if (!loop) return GrantState::unknown;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop.get()), "quorvan-grant-reading");
  if (!context) return GrantState::unknown;
  PulseProbe probe;
  pa_context_set_state_callback(
      context,
      [](pa_context* c, void* user) {
        auto* p = static_cast<PulseProbe*>(user);
        switch (pa_context_get_state(c)) {
          case PA_CONTEXT_READY:
            p->connected = true;
            pa_operation_unref(pa_context_get_source_info_list(
                c,
                [](pa_context*, const pa_source_info* info, int eol, void* u) {
                  auto* q = static_cast<PulseProbe*>(u);
                  if (eol != 0) {
                    q->done = true;
                    return;
                  }
                  if (info && info->monitor_of_sink == PA_INVALID_INDEX) q->anyInput = true;
                },
                p));
            break;
          case PA_CONTEXT_FAILED:
            p->refused = pa_context_errno(c) == PA_ERR_ACCESS || pa_context_errno(c) == PA_ERR_AUTHKEY;
            p->done = true;
            break;
          case PA_CONTEXT_TERMINATED: p->done = true; break;
          default: break;
        }
      },
      &probe);
  // Never start a server of our own.
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    pa_context_unref(context);
    return GrantState::unknown;
  }
  // Each turn sleeps in poll() until the server says something or what is left of the
  // two seconds runs out: the wait never spins the processor.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!probe.done) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pa_mainloop_prepare(loop.get(), static_cast<int>(left.count())) < 0) break;
    if (pa_mainloop_poll(loop.get()) < 0) break;
    if (pa_mainloop_dispatch(loop.get()) < 0) break;
  }
  if (!probe.done) pa_mainloop_iterate(loop.get(), 0, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  if (probe.refused) return GrantState::denied;
  if (!probe.connected || !probe.done) return GrantState::unknown;
  return probe.anyInput ? GrantState::granted : GrantState::unknown;
}

}  // namespace

GrantState LiveGrantReading::read(GrantKind kind) {
  switch (kind) {
    case GrantKind::screenRecording: return readScreen();
    case GrantKind::accessibility: return readAccessibility();
    case GrantKind::microphone: return readMicrophone();
  }
  return GrantState::unknown;
}

void LiveGrantAsking::ask(GrantKind kind) {
  if (reading_.holds(kind)) return;
  if (kind != GrantKind::accessibility) return;  // cannot be asked on Linux
  GDBusConnection* bus = sessionBus();
  if (!bus) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

}  // namespace quorvan::grants::linux_live
