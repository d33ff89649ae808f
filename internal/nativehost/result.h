// Result<T, E>: a function's value or its error, never both. The host uses no
// exceptions in its design; every operation that can fail returns one of these
// (or Result<void, E> when there is no value).
#pragma once

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace ostrel {

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  // Whether the result holds a value; the one way to ask.
  bool ok() const { return v_.index() == 0; }

  // The value; only when ok().
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }

  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// Success carries nothing; `return {};` is success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return !error_.has_value(); }
  const E& error() const& {
    assert(!ok());
    return *error_;
  }
  E&& error() && {
    assert(!ok());
    return *std::move(error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace ostrel

// The one way to pass an error up. Both take a Result-valued expression; on
// an error they return that error, unchanged, from the enclosing function.
//
//   RETURN_IF_ERROR(windowsNoReparse(directory));
//   ASSIGN_OR_RETURN(std::string sid, currentSID());
//
// ASSIGN_OR_RETURN expands to several statements (a declaration of its own
// result, a test, the assignment), so it cannot be the body of an if or a
// loop without braces; each use gets a result name of its own (__COUNTER__),
// so several uses may share a line or a scope.
#define RETURN_IF_ERROR(expr)                                 \
  do {                                                        \
    if (auto ostrel_result_ = (expr); !ostrel_result_.ok()) { \
      return std::move(ostrel_result_).error();               \
    }                                                         \
  } while (false)

#define OSTREL_CONCAT_INNER(a, b) a##b
#define OSTREL_CONCAT(a, b) OSTREL_CONCAT_INNER(a, b)
#define ASSIGN_OR_RETURN(lhs, expr) OSTREL_ASSIGN_OR_RETURN_IMPL(OSTREL_CONCAT(ostrel_result_, __COUNTER__), lhs, expr)
#define OSTREL_ASSIGN_OR_RETURN_IMPL(result, lhs, expr) \
  auto result = (expr);                                 \
  if (!result.ok()) return std::move(result).error();   \
  lhs = std::move(result).value()
