// TableArray: the storage of one array of a lookup table. It either owns its
// elements (a table built in memory, which may grow while it is built) or is
// a read-only view of elements that something else keeps alive: a compiled
// vocabulary mapped from disk (src/compiled), whose pages every process using
// it shares.
//
// Either way the read paths see one pointer and one size, kept in the object
// itself: operator[] is a load from data_, exactly what a std::vector's is,
// so encoding costs the same whichever storage the tables have.
//
// Invariants: data_/size_ describe the owned vector whenever the array is
// owned; a view is never written. Only a table being built calls the
// mutating members (a non-const operator[] among them), and a table is only
// built in owned arrays; code that reads a loaded table does so through a
// const reference.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillex {

template <class T, class Allocator = std::allocator<T>>
class TableArray {
  static_assert(std::is_trivially_copyable_v<T>, "a table's elements are stored as their bytes");

 public:
  using value_type = T;
  using Owned = std::vector<T, Allocator>;

  TableArray() = default;
  TableArray(std::size_t size, const T& value) : owned_(size, value) { sync(); }
  // A view of `size` elements at `data`, which must outlive the array.
  static TableArray view(const T* data, std::size_t size) {
    TableArray array;
    array.data_ = data;
    array.size_ = size;
    array.is_view_ = true;
    return array;
  }

  TableArray(const TableArray& other)
      : owned_(other.owned_), data_(other.data_), size_(other.size_), is_view_(other.is_view_) {
    if (!is_view_) sync();
  }
  TableArray(TableArray&& other) noexcept
      : owned_(std::move(other.owned_)), data_(other.data_), size_(other.size_), is_view_(other.is_view_) {
    if (!is_view_) sync();
    other.release();
  }
  TableArray& operator=(TableArray other) noexcept {
    swap(other);
    return *this;
  }
  void swap(TableArray& other) noexcept {
    owned_.swap(other.owned_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(is_view_, other.is_view_);
  }

  const T* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T& operator[](std::size_t index) const { return data_[index]; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  const T& back() const { return data_[size_ - 1]; }
  bool is_view() const { return is_view_; }

  // --- building (owned arrays only) ------------------------------------------
  // A view is never written: these throw std::logic_error on one, rather
  // than copy it behind the caller's back.
  T& operator[](std::size_t index) { return mutable_data()[index]; }
  T* mutable_data() {
    refuse_view();
    return owned_.data();
  }
  void assign(std::size_t size, const T& value) {
    is_view_ = false;
    owned_.assign(size, value);
    sync();
  }
  void resize(std::size_t size) {
    edit([&] { owned_.resize(size); });
  }
  void resize(std::size_t size, const T& value) {
    edit([&] { owned_.resize(size, value); });
  }
  void reserve(std::size_t size) {
    edit([&] { owned_.reserve(size); });
  }
  void push_back(const T& value) {
    edit([&] { owned_.push_back(value); });
  }
  void append(const T* first, std::size_t count) {
    edit([&] { owned_.insert(owned_.end(), first, first + count); });
  }
  void append(std::size_t count, const T& value) {
    edit([&] { owned_.insert(owned_.end(), count, value); });
  }
  void clear() {
    edit([&] { owned_.clear(); });
  }
  void shrink_to_fit() {
    edit([&] { owned_.shrink_to_fit(); });
  }
  // Frees the elements, owned or viewed.
  void release() {
    Owned().swap(owned_);
    is_view_ = false;
    sync();
  }

 private:
  void refuse_view() const {
    if (is_view_) throw std::logic_error("a table read from a compiled vocabulary is read-only");
  }
  template <class Edit>
  void edit(Edit&& edit) {
    refuse_view();
    edit();
    sync();
  }
  void sync() {
    data_ = owned_.data();
    size_ = owned_.size();
  }

  Owned owned_;
  const T* data_ = nullptr;
  std::size_t size_ = 0;
  bool is_view_ = false;
};

}  // namespace quillex
