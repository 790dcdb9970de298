// The engine's one parse entry: source text into evaluation statements
// (see syntax/parse_source.h).
#pragma once

#include "syntax/parse_source.h"
