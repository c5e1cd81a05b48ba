#include "Platforms/Linux/DesktopLinux/PrivateTitles.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "QuorvanEngine/Privacy/BrowserResources.h"

namespace quorvan::platform::PrivateTitles {
namespace {

using engine::PrivateTitleMark;

bool equalsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
           return lower(x) == lower(y);
         });
}

constexpr std::array<std::string_view, 4> firefoxFamily = {"firefox", "firefox-esr", "org.mozilla.firefox", "librewolf"};

std::vector<PrivateTitleMark> marksOf(std::initializer_list<std::string_view> formats) {
  std::vector<PrivateTitleMark> out;
  for (auto f : formats)
    if (auto m = PrivateTitleMark::fromFormat(f)) out.push_back(*m);
  return out;
}

const std::vector<PrivateTitleMark>& chromiumMarks() {
  static const auto marks = marksOf({"%@ (Incognito)", "%@ (Navigation privée)", "%@ (anonym)", "%@（シークレット モード）",
                                     "%@（无痕）", "%@ (التصفح المتخفي)", "%@ (โหมดไม่ระบุตัวตน)"});
  return marks;
}

const std::vector<PrivateTitleMark>& firefoxMarks() {
  static const std::vector<PrivateTitleMark> marks = {{"", "Private Browsing"}};
  return marks;
}

}  // namespace

bool isFirefoxFamily(std::string_view bundleID) {
  return std::any_of(firefoxFamily.begin(), firefoxFamily.end(), [&](auto f) { return equalsFolded(f, bundleID); });
}

bool isPrivate(std::string_view bundleID, std::string_view title) {
  if (isFirefoxFamily(bundleID)) return engine::judgePrivate(firefoxMarks(), title);
  if (equalsFolded(bundleID, "Microsoft-edge")) return engine::judgePrivate({{"", " (InPrivate)"}}, title);
  if (equalsFolded(bundleID, "Brave-browser"))
    return engine::judgePrivate({{"", " (Private)"}}, title) || engine::judgePrivate(chromiumMarks(), title);
  return engine::judgePrivate(chromiumMarks(), title);
}

}  // namespace quorvan::platform::PrivateTitles
