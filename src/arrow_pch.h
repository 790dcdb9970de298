// Precompiled header: the heavy Arrow headers most translation units include.
#pragma once
#include <arrow/api.h>
#include <arrow/compute/api.h>
