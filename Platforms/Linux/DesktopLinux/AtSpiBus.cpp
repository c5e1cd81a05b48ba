#include "Platforms/Linux/DesktopLinux/AtSpiBus.h"

#include <atspi/atspi.h>

#include <chrono>
#include <cmath>
#include <mutex>

namespace quorvan::platform {
namespace {

// The names the live elements answer, in the order they are offered.
const std::vector<std::string>& liveAttributeNames() {
  static const std::vector<std::string> names{"AXRole",     "AXRoleDescription", "AXTitle",    "AXDescription",
                                              "AXIdentifier", "AXValue",         "AXFocused",  "AXSelected",
                                              "AXEnabled",  "AXPosition",        "AXSize",     "AXFrame",
                                              "AXURL",      "AXChildren",        "AXParent"};
  return names;
}

std::optional<std::string> taken(gchar* text, GError* error) {
  std::optional<std::string> out;
  if (!error && text) out = std::string(text);
  g_free(text);
  if (error) g_error_free(error);
  return out;
}

class Element final : public AccessibleElement {
 public:
  // Takes the reference. What the library cached of the element on an earlier visit
  // (its name, states, children) is dropped: it learns of their changes only through
  // events this process does not listen to, and a frame read before its page loaded
  // kept no page for good.
  explicit Element(AtspiAccessible* a) : a_(a) {
    if (a_) atspi_accessible_clear_cache(a_);
  }
  ~Element() override {
    if (a_) g_object_unref(a_);
  }
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;

  std::optional<std::vector<std::string>> attributeNames() override { return liveAttributeNames(); }

  std::optional<std::vector<AXValue>> values(const std::vector<std::string>& names) override {
    std::vector<AXValue> out;
    out.reserve(names.size());
    for (const auto& n : names) out.push_back(value(n));
    return out;
  }

  std::string role() override {
    GError* error = nullptr;
    auto name = taken(atspi_accessible_get_role_name(a_, &error), error);
    return name ? AccessibleRoles::name(*name) : std::string();
  }

  std::optional<std::vector<std::shared_ptr<AccessibleElement>>> elements(std::string_view) override {
    GError* error = nullptr;
    gint count = atspi_accessible_get_child_count(a_, &error);
    if (error) {
      g_error_free(error);
      return std::nullopt;
    }
    std::vector<std::shared_ptr<AccessibleElement>> out;
    for (gint i = 0; i < count; ++i) {
      GError* e = nullptr;
      AtspiAccessible* child = atspi_accessible_get_child_at_index(a_, i, &e);
      if (e) g_error_free(e);
      if (child) out.push_back(std::make_shared<Element>(child));
    }
    return out;
  }

  std::shared_ptr<AccessibleElement> focusedWindow() override {
    auto windows = elements("AXWindows");
    if (!windows) return nullptr;
    for (auto& w : *windows)
      if (static_cast<Element&>(*w).has(ATSPI_STATE_ACTIVE)) return w;
    return nullptr;
  }

  std::optional<std::string> documentURL() override {
    AtspiDocument* doc = atspi_accessible_get_document_iface(a_);
    if (!doc) return std::nullopt;
    std::optional<std::string> out;
    for (const char* key : {"DocURL", "URI"}) {
      GError* error = nullptr;
      gchar* name = g_strdup(key);
      out = taken(atspi_document_get_document_attribute_value(doc, name, &error), error);
      g_free(name);
      if (out && !out->empty()) break;
      out.reset();
    }
    g_object_unref(doc);
    return out;
  }

  std::optional<AXRect> frame() override {
    AtspiComponent* component = atspi_accessible_get_component_iface(a_);
    if (!component) return std::nullopt;
    GError* error = nullptr;
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
    g_object_unref(component);
    std::optional<AXRect> out;
    if (!error && r) out = AXRect{double(r->x), double(r->y), double(r->width), double(r->height)};
    if (r) g_boxed_free(ATSPI_TYPE_RECT, r);
    if (error) g_error_free(error);
    return out;
  }

  std::optional<std::string> title() override {
    GError* error = nullptr;
    return taken(atspi_accessible_get_name(a_, &error), error);
  }

  bool isActive() override { return has(ATSPI_STATE_ACTIVE); }
  bool isShowing() override { return has(ATSPI_STATE_SHOWING); }
  bool isBusy() override { return has(ATSPI_STATE_BUSY); }

  // The documents inside one, in one ask of the application (a page's tree is read
  // element by element otherwise, a round trip each). An application without the
  // Collection interface is walked as any element is.
  std::optional<std::vector<std::shared_ptr<AccessibleElement>>> webAreasWithin(int maxDepth) override {
    AtspiCollection* collection = atspi_accessible_get_collection_iface(a_);
    if (!collection) return AccessibleElement::webAreasWithin(maxDepth);
    GArray* roles = g_array_new(FALSE, FALSE, sizeof(AtspiRole));
    AtspiRole document = ATSPI_ROLE_DOCUMENT_WEB;
    g_array_append_val(roles, document);
    AtspiMatchRule* rule = atspi_match_rule_new(nullptr, ATSPI_Collection_MATCH_NONE, nullptr, ATSPI_Collection_MATCH_NONE,
                                                roles, ATSPI_Collection_MATCH_ANY, nullptr, ATSPI_Collection_MATCH_NONE,
                                                FALSE);
    g_array_unref(roles);
    GError* error = nullptr;
    GArray* found = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, framesAsked,
                                                 TRUE, &error);
    g_object_unref(rule);
    g_object_unref(collection);
    if (error) {
      g_error_free(error);
      if (found) g_array_unref(found);
      return std::nullopt;
    }
    std::vector<std::shared_ptr<AccessibleElement>> out;
    if (found) {
      for (guint i = 0; i < found->len; ++i)
        if (auto* area = g_array_index(found, AtspiAccessible*, i)) out.push_back(std::make_shared<Element>(area));
      g_array_unref(found);
    }
    // As many as were asked for: there may be more, which cannot be judged.
    if (out.size() >= static_cast<std::size_t>(framesAsked)) return std::nullopt;
    return out;
  }
  static constexpr gint framesAsked = 64;

  bool has(AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(a_);
    if (!set) return false;
    bool yes = atspi_state_set_contains(set, state);
    g_object_unref(set);
    return yes;
  }

 private:
  AXValue value(const std::string& name) {
    GError* error = nullptr;
    if (name == "AXRole") return role();
    if (name == "AXRoleDescription") {
      if (auto t = taken(atspi_accessible_get_localized_role_name(a_, &error), error)) return *t;
      return {};
    }
    if (name == "AXTitle") {
      if (auto t = title()) return *t;
      return {};
    }
    if (name == "AXDescription") {
      if (auto t = taken(atspi_accessible_get_description(a_, &error), error)) return *t;
      return {};
    }
    if (name == "AXIdentifier") {
      if (auto t = taken(atspi_accessible_get_accessible_id(a_, &error), error)) return *t;
      return {};
    }
    if (name == "AXValue") return textValue();
    if (name == "AXFocused") return AXNumber{has(ATSPI_STATE_FOCUSED) ? "1" : "0"};
    if (name == "AXSelected") return AXNumber{has(ATSPI_STATE_SELECTED) ? "1" : "0"};
    if (name == "AXEnabled") return AXNumber{has(ATSPI_STATE_ENABLED) ? "1" : "0"};
    if (name == "AXPosition" || name == "AXSize" || name == "AXFrame") {
      auto f = frame();
      if (!f) return {};
      if (name == "AXPosition") return AXPoint{f->x, f->y};
      if (name == "AXSize") return AXSize{f->width, f->height};
      return *f;
    }
    if (name == "AXURL") {
      if (auto u = documentURL()) return *u;
      return {};
    }
    return {};  // elements are never values
  }

  AXValue textValue() {
    if (AtspiText* text = atspi_accessible_get_text_iface(a_)) {
      GError* error = nullptr;
      gint count = atspi_text_get_character_count(text, &error);
      std::optional<std::string> out;
      if (!error && count > 0) out = taken(atspi_text_get_text(text, 0, std::min(count, 4096), &error), error);
      else if (error) g_error_free(error);
      g_object_unref(text);
      if (out) return *out;
    }
    if (AtspiValue* v = atspi_accessible_get_value_iface(a_)) {
      GError* error = nullptr;
      double current = atspi_value_get_current_value(v, &error);
      g_object_unref(v);
      if (!error && std::isfinite(current)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", current);
        return AXNumber{buf};
      }
      if (error) g_error_free(error);
    }
    return {};
  }

  AtspiAccessible* a_;
};

// libatspi holds one connection for the whole process and cannot be started again once
// stopped (after atspi_exit a new atspi_init lists no applications), so it is started
// once, by the first bus that needs it, and kept until the process ends. The buses of a
// process take turns with it through this lock.
std::mutex& atSpiLibraryLock() {
  static std::mutex lock;
  return lock;
}

bool atSpiLibraryStarted() {
  static const bool started = atspi_init() <= 1;  // 0: started, 1: already running here
  return started;
}

// The application of `pid` on the desktop, handed to `work`; false when none answers.
bool visitApplication(std::int32_t pid, const std::function<void(AccessibleElement&)>& work) {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return false;
  bool found = false;
  GError* error = nullptr;
  gint count = atspi_accessible_get_child_count(desktop, &error);
  if (error) g_error_free(error);
  for (gint i = 0; i < count && !found; ++i) {
    GError* e = nullptr;
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &e);
    if (e) g_error_free(e);
    if (!app) continue;
    GError* pe = nullptr;
    guint appPid = atspi_accessible_get_process_id(app, &pe);
    if (pe) g_error_free(pe);
    if (!pe && static_cast<std::int32_t>(appPid) == pid) {
      atspi_accessible_set_cache_mask(app, ATSPI_CACHE_DEFAULT);
      Element element(app);
      found = true;
      try {
        work(element);
      } catch (...) {
        // The caller's work failed; the desktop is still released below.
      }
    } else {
      g_object_unref(app);
    }
  }
  g_object_unref(desktop);
  return found;
}

}  // namespace

AtSpiBus::AtSpiBus(double callTimeoutSeconds)
    : callTimeoutSeconds_(callTimeoutSeconds),
      worker_("quorvan.atspi", {[this] {
                                  std::lock_guard guard(atSpiLibraryLock());
                                  ready_ = atSpiLibraryStarted();
                                },
                                {}}) {}

AtSpiBus::~AtSpiBus() = default;

bool AtSpiBus::withApplication(std::int32_t pid, double deadlineSeconds,
                               const std::function<void(AccessibleElement& app)>& work) {
  if (pid <= 0) return false;
  // The work is copied: a late piece runs on after this caller has gone.
  auto found = worker_.call(
      [this, pid, work]() {
        if (!ready_) return false;
        std::lock_guard guard(atSpiLibraryLock());
        // The timeouts are the library's, shared by every bus: each sets its own for its turn.
        const int timeoutMs = static_cast<int>(callTimeoutSeconds_ * 1000);
        atspi_set_timeout(timeoutMs, timeoutMs * 4);
        return visitApplication(pid, work);
      },
      deadlineSeconds);
  return found.value_or(false);
}

}  // namespace quorvan::platform
