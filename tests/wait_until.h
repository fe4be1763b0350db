// Waiting in tests for what another thread or a helper process brings
// about. The wait ends as soon as the condition holds; its bound is
// generous (60 s), so that only a fault, never a loaded machine, makes it
// run out. How fast something happens is measured in benchmarks.
#ifndef TESTS_WAIT_UNTIL_H
#define TESTS_WAIT_UNTIL_H

#include <chrono>
#include <thread>

constexpr std::chrono::seconds kGenerousWait{60};

// Polls done() every few milliseconds until it returns true or the bound
// has passed; returns its last answer.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds bound = kGenerousWait) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Polls done() every few milliseconds until it returns true, for as long as
// progress() keeps changing: the bound runs from its last change, so a long
// run that moves on is waited for however slowly a loaded machine runs it,
// and only one that stands still for the whole bound ends the wait.
// progress() is asked after done(), so it may read what done() gathered.
template <class Predicate, class Progress>
bool WaitUntilWhileProgressing(Predicate done, Progress progress, std::chrono::milliseconds bound = kGenerousWait) {
  auto last = progress();
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    const auto current = progress();
    if (current != last) {
      last = current;
      deadline = now + bound;
    } else if (now >= deadline) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

#endif  // TESTS_WAIT_UNTIL_H
