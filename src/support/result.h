// The project's result type: a value or an error, never both.
//
// C++20 has no std::expected. Errors that callers are meant to handle travel as
// values of this type; it has no implicit conversion to bool, so a call site
// has to say `ok()` (or `has_error()`) and cannot mistake a value for success.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvelle {

// Wraps an error so that Result<T, E> can be built from it even when T and E
// are the same type.
template <class E>
struct Err {
  E error;
};

template <class E>
Err<std::decay_t<E>> make_error(E&& error) {
  return Err<std::decay_t<E>>{std::forward<E>(error)};
}

// Result<T, E>: holds a T (success) or an E (failure).
template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(const T& value) : storage_(std::in_place_index<0>, value) {}
  Result(T&& value) : storage_(std::in_place_index<0>, std::move(value)) {}
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Err<G>&& err) : storage_(std::in_place_index<1>, std::move(err.error)) {}
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, const G&>>>
  Result(const Err<G>& err) : storage_(std::in_place_index<1>, err.error) {}

  bool ok() const { return storage_.index() == 0; }
  bool has_error() const { return storage_.index() == 1; }

  T& value() & {
    assert(ok());
    return std::get<0>(storage_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(storage_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(storage_));
  }
  const E& error() const& {
    assert(has_error());
    return std::get<1>(storage_);
  }
  E&& error() && {
    assert(has_error());
    return std::get<1>(std::move(storage_));
  }

  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? std::get<0>(storage_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> storage_;
};

// Success with no value.
struct Ok {};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(Ok) {}
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
  Result(Err<G>&& err) : error_(std::move(err.error)) {}
  template <class G, class = std::enable_if_t<std::is_constructible_v<E, const G&>>>
  Result(const Err<G>& err) : error_(err.error) {}

  bool ok() const { return !error_.has_value(); }
  bool has_error() const { return error_.has_value(); }
  const E& error() const& {
    assert(has_error());
    return *error_;
  }
  E&& error() && {
    assert(has_error());
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace corvelle
