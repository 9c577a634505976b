#pragma once

namespace vantor::test {

// How long a test waits for something it expects to happen. A passing test
// never waits this long; the cap only bounds a failing one, so it is set for
// a sanitizer build on a heavily loaded machine, not for the usual case.
inline constexpr int patienceMs = 120000;

}  // namespace vantor::test
