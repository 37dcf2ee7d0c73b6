// The home of these tests: their preferences, cache file and logs live in a
// temporary folder that a second run of the program (a new process) shares.
#pragma once

#include "tests/support/TestHome.h"

#include <string>

namespace netstore {

const testpeers::TestHome& Home();

}  // namespace netstore
