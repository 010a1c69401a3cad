// FunctionRef: a non-owning reference to a callable, for the callbacks that
// pass words down a pipeline's steps: one indirect call, no allocation, where
// std::function would allocate for a capturing lambda. The callable must
// outlive the reference.
#pragma once

#include <utility>

namespace quillex {

// A non-owning reference to a callable, for the callbacks that pass words
// down the steps.
template <class Signature>
class FunctionRef;
template <class Result, class... Args>
class FunctionRef<Result(Args...)> {
 public:
  template <class Callable>
  FunctionRef(Callable& callable)  // NOLINT: implicit by design
      : object_(const_cast<void*>(static_cast<const void*>(&callable))),
        call_([](void* object, Args... args) -> Result {
          return (*static_cast<Callable*>(object))(std::forward<Args>(args)...);
        }) {}
  Result operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  Result (*call_)(void*, Args...);
};

}  // namespace quillex
