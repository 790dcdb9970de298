/*
 * Keeps a cancel flag pointer per thread, swapped in and put back by scopes.
 */
#include "eval/cancel_flag.h"

namespace brumo {
namespace {

thread_local const CancelFlag* t_flag = nullptr;

}  // namespace

const CancelFlag* current_cancel_flag() { return t_flag; }

CancelScope::CancelScope(const CancelFlag* flag) : outer_(t_flag) { t_flag = flag; }

// Nested scopes must end innermost first, on their own thread.
CancelScope::~CancelScope() { t_flag = outer_; }

BrumoErr cancelled_err() { return BrumoErr::EvalErr("evaluation cancelled"); }

}  // namespace brumo
