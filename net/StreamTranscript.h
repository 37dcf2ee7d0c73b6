// The network code writes to the one transcript of the program.
#pragma once

#include "core/Transcript.h"
