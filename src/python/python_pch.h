// Precompiled header of the Python-facing modules: Python.h must come first.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <arrow/api.h>
#include <arrow/compute/api.h>
