// SharedRows: the rows of an answer, shared by every copy of it and by every shorter
// answer read from the same rows. A long list is handed from the store to the root, to
// the face and to what the face remembers it was fed, once per page the user scrolls
// in: a copy is a count and a shared pointer, a prefix of the rows read is the same
// rows with a smaller count, and two copies of the same rows compare equal without a
// look at any row.
//
// Rows are never changed while shared: every change (an append, an edit through
// `edit()`) first takes a list of its own when anyone else holds the rows, or when this
// one shows only a prefix of them; so a row read through one copy never changes under
// it through another. Reading is const only (no call detaches by accident). Not thread
// safe beyond what a shared_ptr is: one thread changes a copy at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quorvan::editor {

template <class T>
class SharedRows {
 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using const_reference = const T&;
  using reference = const T&;
  using const_iterator = const T*;
  using iterator = const T*;

  SharedRows() = default;
  SharedRows(std::vector<T> rows)  // NOLINT: a vector is rows of its own
      : all_(rows.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(rows))) {}
  SharedRows(std::initializer_list<T> rows) : SharedRows(std::vector<T>(rows)) {}
  template <class It>
  SharedRows(It first, It last) : SharedRows(std::vector<T>(first, last)) {}

  std::size_t size() const { return all_ ? std::min(count_, all_->size()) : 0; }
  bool empty() const { return size() == 0; }
  const T* data() const { return all_ ? all_->data() : nullptr; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  const T& operator[](std::size_t i) const { return (*all_)[i]; }
  const T& at(std::size_t i) const {
    if (i >= size()) throw std::out_of_range("SharedRows::at");
    return (*all_)[i];
  }
  const T& front() const { return (*all_)[0]; }
  const T& back() const { return (*all_)[size() - 1]; }
  operator std::span<const T>() const { return {data(), size()}; }  // NOLINT: a view, never a copy
  std::vector<T> toVector() const { return std::vector<T>(begin(), end()); }

  // The first n rows (all of them when there are fewer), the same rows shared.
  SharedRows prefix(std::size_t n) const {
    SharedRows out = *this;
    out.count_ = std::min(n, size());
    return out;
  }
  // How many leading rows this and `other` read from the same rows, unchanged since:
  // the shorter one's count when both are views of one list, else none.
  std::size_t sharedWith(const SharedRows& other) const {
    return all_ && all_ == other.all_ ? std::min(size(), other.size()) : 0;
  }

  // The rows to change, this copy's own from now on.
  std::vector<T>& edit() {
    if (!all_) {
      all_ = std::make_shared<std::vector<T>>();
    } else if (all_.use_count() > 1) {
      all_ = std::make_shared<std::vector<T>>(begin(), end());
    } else if (count_ < all_->size()) {
      all_->erase(all_->begin() + static_cast<std::ptrdiff_t>(count_), all_->end());
    }
    count_ = whole;
    return *all_;
  }
  void push_back(T row) { edit().push_back(std::move(row)); }
  template <class... A>
  T& emplace_back(A&&... args) {
    return edit().emplace_back(std::forward<A>(args)...);
  }
  // The rows of `more` after these: moved when nobody else holds them, else copied.
  void append(SharedRows more) {
    if (more.empty()) return;
    if (empty()) {
      *this = std::move(more);
      return;
    }
    auto& rows = edit();
    if (more.all_.use_count() == 1 && more.count_ >= more.all_->size()) {
      rows.insert(rows.end(), std::make_move_iterator(more.all_->begin()), std::make_move_iterator(more.all_->end()));
    } else {
      rows.insert(rows.end(), more.begin(), more.end());
    }
  }
  // Cut to n rows: a view shortened when shared, the rows freed when this copy's own.
  void truncate(std::size_t n) {
    if (n >= size()) return;
    if (n == 0) {
      clear();
    } else if (all_.use_count() > 1) {
      count_ = n;
    } else {
      all_->erase(all_->begin() + static_cast<std::ptrdiff_t>(n), all_->end());
      count_ = whole;
    }
  }
  void clear() {
    all_.reset();
    count_ = whole;
  }
  void reserve(std::size_t n) { edit().reserve(n); }

  friend bool operator==(const SharedRows& a, const SharedRows& b) {
    if (a.size() != b.size()) return false;
    return a.all_ == b.all_ || std::equal(a.begin(), a.end(), b.begin());
  }
  friend bool operator==(const SharedRows& a, const std::vector<T>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static constexpr std::size_t whole = static_cast<std::size_t>(-1);
  std::shared_ptr<std::vector<T>> all_;
  std::size_t count_ = whole;  // how many of all_'s rows this copy shows (whole: every one)
};

}  // namespace quorvan::editor
