// Runbooks: the short Markdown procedures shipped in the engine's resource bundle and
// handed to AI agents. Each is one ".md" file of the bundle's "Runbooks" folder that
// opens with two strict header lines:
//     <!-- runbook: NAME · rev N -->
//     <!-- when: WHEN -->
// then an empty line and the body. Loading is all or nothing: one bad file fails the
// folder. Pure apart from reading the folder; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvan::engine {

struct Runbooks {
  static constexpr std::string_view bundleName = "Quorvan_QuorvanEngine";
  static constexpr std::string_view directoryName = "Runbooks";

  struct Book {
    std::string name;  // the file name without ".md"
    std::int64_t rev = 1;
    std::string when;
    std::string body;
    friend bool operator==(const Book&, const Book&) = default;
  };

  struct Fault {
    enum class Case { malformed, notInstalled };
    Case kind = Case::notInstalled;
    std::string file;  // for malformed: the file name without extension
    std::string message() const;
    friend bool operator==(const Fault&, const Fault&) = default;
  };

  // The "Runbooks" folder of the engine's resource bundle, given where the bundle
  // lookup found the bundle (absent: not found).
  static std::optional<std::string> directory(const std::optional<std::string>& bundle);
  static std::variant<std::vector<Book>, Fault> books(const std::string& folder);
  static std::optional<Book> parse(std::string_view text, std::string_view stem);
  static std::optional<std::string> headerValue(std::string_view line, std::string_view key);
  static std::optional<std::pair<std::string, std::int64_t>> nameAndRev(std::string_view value);
  static std::string file(const Book& book);
  static std::string fileName(const Book& book) { return book.name + ".md"; }
};

}  // namespace quorvan::engine
