// Keeps a process-wide variable's value and puts it back when it goes: a
// fixture member for each global its tests write, so the next test finds
// the value as it was.
#ifndef TESTS_RESTORE_VALUE_H
#define TESTS_RESTORE_VALUE_H

#include <atomic>

template <typename T>
class RestoreValue {
 public:
  explicit RestoreValue(T& variable) : variable_(variable), saved_(variable) {}
  ~RestoreValue() { variable_ = saved_; }
  RestoreValue(const RestoreValue&) = delete;
  RestoreValue& operator=(const RestoreValue&) = delete;

 private:
  T& variable_;
  T saved_;
};

template <typename T>
class RestoreValue<std::atomic<T>> {
 public:
  explicit RestoreValue(std::atomic<T>& variable) : variable_(variable), saved_(variable.load()) {}
  ~RestoreValue() { variable_.store(saved_); }
  RestoreValue(const RestoreValue&) = delete;
  RestoreValue& operator=(const RestoreValue&) = delete;

 private:
  std::atomic<T>& variable_;
  T saved_;
};

#endif  // TESTS_RESTORE_VALUE_H
