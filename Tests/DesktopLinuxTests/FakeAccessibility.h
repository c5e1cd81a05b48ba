// Accessibility trees made in tests: elements with fixed roles, values and children,
// served by a bus that runs the work at once.
#pragma once

#include <chrono>
#include <map>
#include <thread>

#include "Platforms/Linux/DesktopLinux/Accessibility.h"

namespace quorvan::platform::testing {

struct FakeElement : AccessibleElement {
  std::string roleName;
  std::map<std::string, AXValue> attributes;  // "AXRole" is added from roleName when set
  std::vector<std::shared_ptr<FakeElement>> children;
  std::optional<std::string> url;
  std::optional<AXRect> box;
  bool active = false;
  bool showing = true;
  bool busy = false;
  bool unreadable = false;
  int wakes = 0;
  double delaySeconds = 0;

  static std::shared_ptr<FakeElement> make(std::string role, std::map<std::string, AXValue> attributes = {},
                                           std::vector<std::shared_ptr<FakeElement>> children = {}) {
    auto e = std::make_shared<FakeElement>();
    e->roleName = std::move(role);
    e->attributes = std::move(attributes);
    e->children = std::move(children);
    return e;
  }

  std::optional<std::vector<std::string>> attributeNames() override {
    if (unreadable) return std::nullopt;
    std::vector<std::string> names;
    if (!roleName.empty() || attributes.count("AXRole")) names.push_back("AXRole");
    for (const auto& [k, v] : attributes)
      if (k != "AXRole") names.push_back(k);
    names.push_back("AXChildren");
    return names;
  }
  std::optional<std::vector<AXValue>> values(const std::vector<std::string>& names) override {
    if (unreadable) return std::nullopt;
    if (delaySeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delaySeconds));
    std::vector<AXValue> out;
    for (const auto& n : names) {
      if (n == "AXRole" && !attributes.count("AXRole")) out.push_back(roleName);
      else if (auto it = attributes.find(n); it != attributes.end()) out.push_back(it->second);
      else out.push_back(std::monostate{});
    }
    return out;
  }
  std::string role() override { return roleName; }
  std::optional<std::vector<std::shared_ptr<AccessibleElement>>> elements(std::string_view) override {
    if (unreadable) return std::nullopt;
    return std::vector<std::shared_ptr<AccessibleElement>>(children.begin(), children.end());
  }
  std::shared_ptr<AccessibleElement> focusedWindow() override {
    for (auto& c : children)
      if (c->active) return c;
    return nullptr;
  }
  std::optional<std::string> documentURL() override { return url; }
  std::optional<AXRect> frame() override { return box; }
  std::optional<std::string> title() override {
    if (auto it = attributes.find("AXTitle"); it != attributes.end())
      if (auto s = std::get_if<std::string>(&it->second)) return *s;
    return std::nullopt;
  }
  bool isActive() override { return active; }
  bool isShowing() override { return showing; }
  bool isBusy() override { return busy; }
  void wake() override { ++wakes; }
};

struct FakeBus : AccessibilityBus {
  std::map<std::int32_t, std::shared_ptr<FakeElement>> apps;
  bool withApplication(std::int32_t pid, double, const std::function<void(AccessibleElement&)>& work) override {
    auto it = apps.find(pid);
    if (it == apps.end()) return false;
    work(*it->second);
    return true;
  }
};

}  // namespace quorvan::platform::testing
